#pragma once

// The maker's unified-capture SDK, loaded at run time. The wrapper binds every entry point in
// order; the device tests call them through its members and use the resize protocol below for
// the buffer-filling calls.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/ThreadedLibraryLoader.h"
#include "foundation/Exception.h"
#include "sdk/UnifiedCaptureAbi.h"

class ClZelmorixUnifiedCaptureSDKWrapper : public ClThreadedLibraryLoader
{
public:
    // Folders the device tests search, relative to the executable's folder.
    static constexpr const char* kSearchList =
        "../ZelmorixUnifiedCaptureSDK/Release MT/x64;../../ZelmorixUnifiedCaptureSDK/Release MT/x64;"
        "../../../ZelmorixUnifiedCaptureSDK/Release MT/x64;.";
    static constexpr const char* kLibraryName = "zelmorixunifiedcapturesdk.dll";

    // Loads the library (search list first, then by bare name) and binds the 35 entry points in
    // their fixed order. Not found: ClExDynamicLibraryLoadFail -200; the first missing entry point:
    // -206 naming it, the later ones not looked up, the library released again. Its calls are made on
    // pThread (null: a thread of its own).
    explicit ClZelmorixUnifiedCaptureSDKWrapper(const char* szSearchList = kSearchList,
                                                const char* szName = kLibraryName,
                                                std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi(),
                                                std::shared_ptr<ClLibraryThread> pThread = nullptr);
    ~ClZelmorixUnifiedCaptureSDKWrapper() override;

    ClZelmorixUnifiedCaptureSDKWrapper(const ClZelmorixUnifiedCaptureSDKWrapper&) = delete;
    ClZelmorixUnifiedCaptureSDKWrapper& operator=(const ClZelmorixUnifiedCaptureSDKWrapper&) = delete;

    // The entry points, never null after construction.
    ZUCInitializeFn* ZUCInitialize = nullptr;
    ZUCUninitializeFn* ZUCUninitialize = nullptr;
    ZUCUncalledFn* ZUCGetVersionA = nullptr;
    ZUCUncalledFn* ZUCGetErrorDescriptionA = nullptr;
    ZUCCreateDeviceHandleFn* ZUCCreateDeviceHandle = nullptr;
    ZUCDestroyHandleFn* ZUCDestroyHandle = nullptr;
    ZUCEnumerateDevicesFn* ZUCEnumerateDevices = nullptr;
    ZUCRegisterCallbackFn* ZUCRegisterCallback = nullptr;
    ZUCUncalledFn* ZUCExecute = nullptr;
    ZUCListAvailablePluginsFn* ZUCListAvailablePlugins = nullptr;
    ZUCUncalledFn* ZUCListSupportedDevices = nullptr;
    ZUCSetCaptureModeFn* ZUCSetCaptureMode = nullptr;
    ZUCStartCaptureFn* ZUCStartCapture = nullptr;
    ZUCTriggerCaptureFn* ZUCTriggerCapture = nullptr;
    ZUCStopCaptureFn* ZUCStopCapture = nullptr;
    ZUCUncalledFn* ZUCCancelCapture = nullptr;
    ZUCGetSupportedFeaturesFn* ZUCGetSupportedFeatures = nullptr;
    ZUCSetFeatureByteArrayFn* ZUCSetFeatureByteArray = nullptr;
    ZUCGetFeatureByteArrayFn* ZUCGetFeatureByteArray = nullptr;
    ZUCSetFeatureIntegerFn* ZUCSetFeatureInteger = nullptr;
    ZUCUncalledFn* ZUCGetFeatureInteger = nullptr;
    ZUCUncalledFn* ZUCSetFeatureIntegerArray = nullptr;
    ZUCUncalledFn* ZUCGetFeatureIntegerArray = nullptr;
    ZUCUncalledFn* ZUCSetFeatureDimension = nullptr;
    ZUCUncalledFn* ZUCGetFeatureDimension = nullptr;
    ZUCUncalledFn* ZUCSetFeatureDouble = nullptr;
    ZUCUncalledFn* ZUCGetFeatureDouble = nullptr;
    ZUCUncalledFn* ZUCSetFeatureDoubleArray = nullptr;
    ZUCUncalledFn* ZUCGetFeatureDoubleArray = nullptr;
    ZUCUncalledFn* ZUCSetFeatureComplex = nullptr;
    ZUCUncalledFn* ZUCGetFeatureComplex = nullptr;
    ZUCUncalledFn* ZUCCreateMRZHandle = nullptr;
    ZUCUncalledFn* ZUCSetMRZ = nullptr;
    ZUCUncalledFn* ZUCGetPropertyA = nullptr;
    ZUCUncalledFn* ZUCGetPropertyLongA = nullptr;
};

// ---- Calling the SDK ---------------------------------------------------------------------------

// A non-zero SDK answer becomes ClExZelmorix with that code.
void ThrowOnZUCError(std::int32_t nCode);

// What the first call of a resizing query may answer.
enum class EZUCFirstAnswer
{
    // Any non-zero answer other than -702 throws.
    eChecked,
    // Any answer other than -702 means "nothing": the records come back empty and nothing throws
    // (the WN10 enumeration, whose size queries may fail for a filter it does not serve).
    eOnlyTooSmallCounts,
};

// Upper bound of the bytes a resizing query may ask the caller to hold; a larger count is corrupt.
inline constexpr std::uint64_t kZUCMaxAnswerBytes = 64ull << 20;

// The resize protocol of the buffer-filling calls. call(pRecords, &nCount) is made with the room
// that records holds (an empty vector passes null and room 0: a size query). On -702 the records
// are resized to the count written back (new records zero-filled) and the call is made exactly once
// more; any further non-zero answer, -702 included, throws ClExZelmorix with it. The records are
// cut to the count of the last answer, so a count that shrinks between the calls leaves no stale
// records. A count above the room of a successful answer, or one that needs more than
// kZUCMaxAnswerBytes, throws ClExZelmorix -39.
template <class TRecord, class TCall>
void QueryWithResize(std::vector<TRecord>& records, TCall call, EZUCFirstAnswer eFirst = EZUCFirstAnswer::eChecked);

// The plug-ins the SDK has loaded; room for 128 records first.
std::vector<STPluginInfo> ListAvailablePlugins(const ClZelmorixUnifiedCaptureSDKWrapper& sdk);
// The devices of one filter. nRoom 0 starts with a size query, otherwise with room for nRoom records.
std::vector<STDeviceInfo> EnumerateDevices(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, std::uint32_t nFilter,
                                           std::uint64_t nRoom, EZUCFirstAnswer eFirst = EZUCFirstAnswer::eChecked);
// The features a device supports; size query first.
std::vector<STFeatureInfo> GetSupportedFeatures(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, ZUCHandle hDevice);
// The bytes of a feature, exactly as many as the SDK answered; size query first.
std::vector<std::uint8_t> GetFeatureByteArray(const ClZelmorixUnifiedCaptureSDKWrapper& sdk, ZUCHandle hDevice,
                                              std::int32_t nFeature);

// The text of a fixed-size record field, up to its first zero byte or the field's end.
template <std::size_t N>
std::string FieldText(const char (&field)[N])
{
    const char* pEnd = std::find(field, field + N, '\0');
    return std::string(field, pEnd);
}

template <class TRecord, class TCall>
void QueryWithResize(std::vector<TRecord>& records, TCall call, EZUCFirstAnswer eFirst)
{
    const auto fitCount = [](std::uint64_t nCount) {
        if (nCount > kZUCMaxAnswerBytes / sizeof(TRecord))
            throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
        return static_cast<std::size_t>(nCount);
    };
    std::uint64_t nCount = records.size();
    std::int32_t nCode = call(records.empty() ? nullptr : records.data(), &nCount);
    if (nCode == QRK_ERROR_SIZE_TOO_SMALL) {
        records.resize(fitCount(nCount), TRecord{});
        nCount = records.size();
        nCode = call(records.empty() ? nullptr : records.data(), &nCount);
    } else if (eFirst == EZUCFirstAnswer::eOnlyTooSmallCounts) {
        records.clear();
        return;
    }
    ThrowOnZUCError(nCode);
    if (nCount > records.size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    records.resize(fitCount(nCount));
}
