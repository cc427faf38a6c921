/*
 * Captures a finger image together with an optional raw image, after switching on extra scanner
 * features. Capture sets the mode, looks up the features, tries the optional settings, then resets
 * the state and hands it to RunCapture; the SDK's callback fills both bitmaps and sets m_bDone. A
 * refused optional setting costs a warning, whereas a failed mode, a recorded error or a hung call
 * ends the capture. The bitmaps are read after RunCapture has returned.
 */
#include "sdk/ScannerDiagnosticPR10Plugin.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "devicetest/MakersEntry.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "platform/SystemFacts.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"

namespace {

constexpr std::size_t kAccessCodeLength = 17;

// The command goes into a JSON text unescaped, so only the code's own alphabet is sent.
bool IsAccessCode(const std::string& strCode)
{
    return strCode.size() == kAccessCodeLength &&
           std::all_of(strCode.begin(), strCode.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// The payload is read through after the kind test has passed. Both image types go through
// TakeEventImage, so a raw image that fails to load also records an error and fails the capture;
// m_bHasRaw follows the last raw item.
void StoreImages(STPR10CaptureState& state, const STEventItem* pItems, std::uint64_t nItemCount) noexcept
{
    for (std::uint64_t n = 0; pItems != nullptr && n < nItemCount; ++n) {
        const auto* pImage = static_cast<const STEventImage*>(pItems[n].payload);
        if (pItems[n].kind != ZUC_ITEM_IMAGE || pImage == nullptr)
            continue;
        if (pImage->type == ZUC_IMAGE_FINGER)
            TakeEventImage(state, state.m_oBitmap, *pImage);
        else if (pImage->type == ZUC_IMAGE_FINGER_RAW)
            state.m_bHasRaw = TakeEventImage(state, state.m_oRawBitmap, *pImage);
    }
}

} // namespace

const STPluginFamily kPR10PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test PR10",
    .vFilters = FamilyPluginFilters(EDeviceFamily::ePR10),
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX PR10 scanner.",
    .pCallback = &OnPR10CaptureEvent,
};

void STPR10CaptureState::Reset()
{
    m_oRawBitmap.Release();
    m_bHasRaw = false;
    STCaptureState::Reset();
}

void StorePR10CaptureEvent(STPR10CaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                           std::uint64_t nItemCount) noexcept
{
    if (nEventId == ZUC_EVENT_FINGER_RESULT) {
        StoreImages(state, pItems, nItemCount);
        // Set after the bitmaps are stored: the release store pairs with the acquire load in
        // WaitForCapture, which makes them visible to the waiting thread. A result without a
        // usable image ends the wait as well.
        state.m_bDone.store(true, std::memory_order_release);
    } else if (nEventId == ZUC_EVENT_ERROR) {
        StoreErrorEvent(state, pItems, nItemCount);
    }
}

void OnPR10CaptureEvent(void* /*pFirst*/, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                        void* pUserData)
{
    // RunCapture registers the address as an STCaptureState pointer, so this cast needs
    // STCaptureState to stay at the start of the derived struct.
    if (pUserData != nullptr)
        StorePR10CaptureEvent(*static_cast<STPR10CaptureState*>(pUserData), nEventId, pItems, nItemCount);
}

std::string DevAccessCode(const ISystemFacts& facts)
{
    // A set value is returned unchecked; EnableInternalData tests its form before sending it.
    return facts.EnvironmentVariable(kDevAccessCodeVariable).value_or(std::string(kDefaultDevAccessCode));
}

// The static_cast holds because the state made here is the one the base keeps, and the base is
// built before the reference is bound.
ClScannerDiagnosticPR10Plugin::ClScannerDiagnosticPR10Plugin(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                             STPluginTestContext context, std::string strAccessCode)
    : ClScannerDiagnosticPlugin(kPR10PluginFamily, pLogger, outputFolder, std::move(context),
                                std::make_unique<STPR10CaptureState>()),
      m_strAccessCode(std::move(strAccessCode)), m_rPR10Capture(static_cast<STPR10CaptureState&>(CaptureState()))
{}

void ClScannerDiagnosticPR10Plugin::QuerySupportedFeatures()
{
    for (const STFeatureInfo& feature : GetSupportedFeatures(SDK(), GetHandle())) {
        if (feature.id == ZUC_FEAT_ID_FINGER_LIVENESS)
            m_bHasLiveness = true;
        else if (feature.id == ZUC_FEAT_ID_INTERNAL_DATA)
            m_bHasInternalData = true;
        else if (feature.id == ZUC_FEAT_ID_INTERNAL_CONFIGURATION)
            m_bHasInternalConfiguration = true;
    }
}

void ClScannerDiagnosticPR10Plugin::EnableInternalData()
{
    m_pLogger->LogInfo("SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1");
    ThrowOnZUCError(
        SDK().Call("ZUCSetFeatureInteger", [pfn = MakersEntry(SDK().ZUCSetFeatureInteger), h = GetHandle()] {
            return pfn(h, ZUC_FEAT_ID_INTERNAL_DATA, 1);
        }));
    // The message names the setting only: the code itself is written nowhere.
    if (!IsAccessCode(m_strAccessCode)) {
        throw ClException(
            (std::string(kDevAccessCodeVariable) + " must hold 17 upper-case letters or underscores.").c_str(),
            QRK_ERROR_INVALID_PARAMETER, true);
    }
    // With 17 characters of code the command is 32 bytes, sent without a terminating zero. The
    // lambda below holds its own copy of them.
    const std::string strCommand = "{\"auth_key\":\"" + m_strAccessCode + "\"}";
    const std::vector<std::uint8_t> vCommand(strCommand.begin(), strCommand.end());
    ThrowOnZUCError(SDK().Call("ZUCSetFeatureByteArray",
                               [pfn = MakersEntry(SDK().ZUCSetFeatureByteArray), h = GetHandle(), vCommand] {
                                   return pfn(h, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, vCommand.data(), vCommand.size());
                               }));
}

void ClScannerDiagnosticPR10Plugin::Capture(ClBitmap& bitmap)
{
    ThrowOnZUCError(SetCaptureMode());
    QuerySupportedFeatures();
    // Both are needed, because the switch goes to the data feature and the command to the
    // configuration feature.
    if (m_bHasInternalConfiguration && m_bHasInternalData) {
        try {
            EnableInternalData();
        } catch (const ClExLibraryCallHung&) {
            throw;
        } catch (const ClException& e) {
            m_pLogger->LogInfo(std::string("(Warning) Failed to set ZUC_FEAT_ID_INTERNAL_DATA: ") + e.what());
        }
    }
    if (m_bHasLiveness) {
        m_pLogger->LogInfo("SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1");
        const std::int32_t nCode =
            SDK().Call("ZUCSetFeatureInteger", [pfn = MakersEntry(SDK().ZUCSetFeatureInteger), h = GetHandle()] {
                return pfn(h, ZUC_FEAT_ID_FINGER_LIVENESS, 1);
            });
        // ClExZelmorix is built for its message and not thrown, so the capture goes on without
        // liveness.
        if (nCode != ZUC_OK)
            m_pLogger->LogInfo(std::string("(Warning) Failed to set ZUC_FEAT_ID_FINGER_LIVENESS: ") +
                               ClExZelmorix(nCode).what());
    }
    // Clears a previous device's images and m_bDone; with the flag still set, the wait would end
    // at once.
    m_rPR10Capture.Reset();
    RunCapture(&m_rPR10Capture, &OnPR10CaptureEvent);
    bitmap.Assign(m_rPR10Capture.m_oBitmap, true);
    if (m_rPR10Capture.m_bHasRaw)
        SaveRawImage();
}

void ClScannerDiagnosticPR10Plugin::SaveRawImage()
{
    // Capture comes here when m_bHasRaw is set, that is when the raw bitmap loaded, so its header
    // can be dereferenced. Prefix ZUC and name part PR10 give ZUC_PR10_Raw.bmp.
    const std::string strFile = m_strFilePrefix + "_" + SafeFileNamePart(m_strDeviceName) + "_Raw.bmp";
    const BITMAPINFOHEADER& header = *m_rPR10Capture.m_oRawBitmap.GetHeader();
    m_pLogger->LogInfo((boost::format("Raw image dimension %dx%d") % header.biWidth % header.biHeight).str());
    SaveImageFile(m_rPR10Capture.m_oRawBitmap, strFile, "Raw " + m_strDeviceName);
}
