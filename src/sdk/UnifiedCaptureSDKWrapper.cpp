/*
 * Loads the unified-capture library, binds its entry points into the wrapper's members, and turns
 * its buffer-filling calls into functions that return vectors. Each list function follows one
 * path: QueryWithResize decides how often to call and with what room, CallWithRecords makes the
 * call, and the innermost lambda adds the arguments particular to that entry point. SDK error
 * codes leave these functions as ClExZelmorix, so callers get either a complete vector or an
 * exception.
 */
#include "sdk/UnifiedCaptureSDKWrapper.h"

#include <utility>

#include "devicetest/MakersEntry.h"

ClZelmorixUnifiedCaptureSDKWrapper::ClZelmorixUnifiedCaptureSDKWrapper(const char* szSearchList, const char* szName,
                                                                       std::shared_ptr<IDynamicLibrary> pApi,
                                                                       std::shared_ptr<ClLibraryThread> pThread)
    : ClThreadedLibraryLoader(std::move(pApi), szName, std::move(pThread))
{
    // Must come before the bindings, which look their names up in the library opened here.
    Open(szSearchList, szName);
    // The SDK's binding order; a throw here releases the library through the base destructor.
    BindEntryPoint("ZUCInitialize", ZUCInitialize);
    BindEntryPoint("ZUCUninitialize", ZUCUninitialize);
    // Entry points typed ZUCUncalledFn are bound as well, so a library that lacks one is refused
    // at construction even though nothing calls it.
    BindEntryPoint("ZUCGetVersionA", ZUCGetVersionA);
    BindEntryPoint("ZUCGetErrorDescriptionA", ZUCGetErrorDescriptionA);
    BindEntryPoint("ZUCCreateDeviceHandle", ZUCCreateDeviceHandle);
    // The lookup order differs from the member order in the header, where ZUCDestroyHandle
    // precedes this one. It decides which name is reported: with ZUCExecute and ZUCSetMRZ both
    // missing, the error names ZUCExecute.
    BindEntryPoint("ZUCEnumerateDevices", ZUCEnumerateDevices);
    BindEntryPoint("ZUCDestroyHandle", ZUCDestroyHandle);
    BindEntryPoint("ZUCRegisterCallback", ZUCRegisterCallback);
    BindEntryPoint("ZUCExecute", ZUCExecute);
    BindEntryPoint("ZUCListAvailablePlugins", ZUCListAvailablePlugins);
    BindEntryPoint("ZUCListSupportedDevices", ZUCListSupportedDevices);
    BindEntryPoint("ZUCSetCaptureMode", ZUCSetCaptureMode);
    BindEntryPoint("ZUCStartCapture", ZUCStartCapture);
    BindEntryPoint("ZUCTriggerCapture", ZUCTriggerCapture);
    BindEntryPoint("ZUCStopCapture", ZUCStopCapture);
    BindEntryPoint("ZUCCancelCapture", ZUCCancelCapture);
    BindEntryPoint("ZUCGetSupportedFeatures", ZUCGetSupportedFeatures);
    BindEntryPoint("ZUCSetFeatureByteArray", ZUCSetFeatureByteArray);
    BindEntryPoint("ZUCGetFeatureByteArray", ZUCGetFeatureByteArray);
    BindEntryPoint("ZUCSetFeatureInteger", ZUCSetFeatureInteger);
    BindEntryPoint("ZUCGetFeatureInteger", ZUCGetFeatureInteger);
    BindEntryPoint("ZUCSetFeatureIntegerArray", ZUCSetFeatureIntegerArray);
    BindEntryPoint("ZUCGetFeatureIntegerArray", ZUCGetFeatureIntegerArray);
    BindEntryPoint("ZUCSetFeatureDimension", ZUCSetFeatureDimension);
    BindEntryPoint("ZUCGetFeatureDimension", ZUCGetFeatureDimension);
    BindEntryPoint("ZUCSetFeatureDouble", ZUCSetFeatureDouble);
    BindEntryPoint("ZUCGetFeatureDouble", ZUCGetFeatureDouble);
    BindEntryPoint("ZUCSetFeatureDoubleArray", ZUCSetFeatureDoubleArray);
    BindEntryPoint("ZUCGetFeatureDoubleArray", ZUCGetFeatureDoubleArray);
    BindEntryPoint("ZUCSetFeatureComplex", ZUCSetFeatureComplex);
    BindEntryPoint("ZUCGetFeatureComplex", ZUCGetFeatureComplex);
    BindEntryPoint("ZUCCreateMRZHandle", ZUCCreateMRZHandle);
    BindEntryPoint("ZUCSetMRZ", ZUCSetMRZ);
    BindEntryPoint("ZUCGetPropertyA", ZUCGetPropertyA);
    BindEntryPoint("ZUCGetPropertyLongA", ZUCGetPropertyLongA);
}

// Makes no ZUCUninitialize call, so whoever called ZUCInitialize has to balance it while the
// wrapper still exists.
ClZelmorixUnifiedCaptureSDKWrapper::~ClZelmorixUnifiedCaptureSDKWrapper() = default;

void ThrowOnZUCError(std::int32_t nCode)
{
    // Positive codes throw too, and so does -702; a caller that wants to retry with more room must
    // test for -702 first.
    if (nCode != ZUC_OK)
        throw ClExZelmorix(nCode);
}

std::vector<STPluginInfo> ListAvailablePlugins(const ClZelmorixUnifiedCaptureSDKWrapper& sdk)
{
    // 128 records of 344 bytes take 44,032 bytes, so one call is enough unless more plug-ins are
    // loaded; then -702 leads to a second call with the count the SDK wrote back.
    std::vector<STPluginInfo> vPlugins(128, STPluginInfo{});
    QueryWithResize(vPlugins, [&sdk](STPluginInfo* pPlugins, std::uint64_t* pnCount) {
        // The inner lambda captures the entry point by value and uses only the pointers handed to
        // it, not pPlugins or pnCount of this frame. Keep it that way in the other queries too.
        return sdk.CallWithRecords("ZUCListAvailablePlugins", pPlugins, pnCount,
                                   [pfn = MakersEntry(sdk.ZUCListAvailablePlugins)](
                                       STPluginInfo* pOwned, std::uint64_t* pnOwned) { return pfn(pOwned, pnOwned); });
    });
    return vPlugins;
}

std::vector<STDeviceInfo> EnumerateDevices(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, std::uint32_t nFilter,
                                           std::uint64_t nRoom, EZUCFirstAnswer eFirst)
{
    // Checked before the vector is allocated: at 40 bytes a record the limit is 1,677,721 records.
    // Too much room is the caller's mistake and gets the parameter error, not the corrupt-data
    // error used for a bad SDK count.
    if (nRoom > kZUCMaxAnswerBytes / sizeof(STDeviceInfo))
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    std::vector<STDeviceInfo> vDevices(static_cast<std::size_t>(nRoom), STDeviceInfo{});
    // With nRoom 0 and three devices, the first call passes null and gets -702 with count 3, and
    // the second fills three records. Use eOnlyTooSmallCounts only with nRoom 0, because it
    // empties the list even when the first call succeeds.
    QueryWithResize(
        vDevices,
        [&sdk, nFilter](STDeviceInfo* pDevices, std::uint64_t* pnCount) {
            return sdk.CallWithRecords(
                "ZUCEnumerateDevices", pDevices, pnCount,
                [pfn = MakersEntry(sdk.ZUCEnumerateDevices), nFilter](STDeviceInfo* pOwned, std::uint64_t* pnOwned) {
                    return pfn(pOwned, pnOwned, nFilter);
                });
        },
        eFirst);
    return vDevices;
}

std::vector<STFeatureInfo> GetSupportedFeatures(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, ZUCHandle hDevice)
{
    std::vector<STFeatureInfo> vFeatures;
    // If the list grows between the size query and the second call, the second -702 throws rather
    // than starting another round.
    QueryWithResize(vFeatures, [&sdk, hDevice](STFeatureInfo* pFeatures, std::uint64_t* pnCount) {
        return sdk.CallWithRecords(
            "ZUCGetSupportedFeatures", pFeatures, pnCount,
            [pfn = MakersEntry(sdk.ZUCGetSupportedFeatures), hDevice](STFeatureInfo* pOwned, std::uint64_t* pnOwned) {
                return pfn(hDevice, pOwned, pnOwned);
            });
    });
    return vFeatures;
}

std::vector<std::uint8_t> GetFeatureByteArray(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, ZUCHandle hDevice,
                                              std::int32_t nFeature)
{
    std::vector<std::uint8_t> vBytes;
    // Records are single bytes here, so the count is a byte size and the cap is the full 64 MiB. A
    // feature that answers success with size 0 gives an empty vector, not an error.
    QueryWithResize(vBytes, [&sdk, hDevice, nFeature](std::uint8_t* pBytes, std::uint64_t* pnSize) {
        return sdk.CallWithRecords("ZUCGetFeatureByteArray", pBytes, pnSize,
                                   [pfn = MakersEntry(sdk.ZUCGetFeatureByteArray), hDevice,
                                    nFeature](std::uint8_t* pOwned, std::uint64_t* pnOwned) {
                                       return pfn(hDevice, nFeature, pOwned, pnOwned);
                                   });
    });
    return vBytes;
}
