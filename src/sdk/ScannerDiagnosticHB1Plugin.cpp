/*
 * Runs a face camera through the shared capture flow and copies what it learns into a JSON log.
 * Open resets the capture state and registers the callback; Capture sets the mode, dumps the
 * internal configuration and lets RunCapture wait on that state, which the callback fills. The
 * state is reset in Open and not in Capture, so a capture belongs to a preceding Open.
 */
#include "sdk/ScannerDiagnosticHB1Plugin.h"

#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "devicetest/MakersEntry.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"

namespace {

// A name as a JSON string, so that quotes, backslashes and control characters cannot break the array.
std::string JsonString(const std::string& strText)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(strText.data(), static_cast<rapidjson::SizeType>(strText.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The internal configuration is text; a final zero byte is dropped when there is one.
std::string ConfigurationText(std::vector<std::uint8_t> vBytes)
{
    if (!vBytes.empty() && vBytes.back() == 0)
        vBytes.pop_back();
    return std::string(vBytes.begin(), vBytes.end());
}

} // namespace

const STPluginFamily kHB1PluginFamily{
    .szTitle = "UnifiedCaptureSDK Test HB1",
    .vFilters = FamilyPluginFilters(EDeviceFamily::eHB1),
    .eEnumeration = EPluginEnumeration::eSizeFirst,
    .szCountLine = "Found %d supported ZELMORIX HB1.",
    .nCaptureMode = ZUC_CAPMODE_FACE_AUTO_DETECT,
    .szCaptureModeName = "ZUC_CAPMODE_FACE_AUTO_DETECT",
    .pCallback = &OnHB1CaptureEvent,
    .bTrigger = false,
};

// Unlike the family's StoreErrorEvent, an error event here leaves m_bDone alone, so the wait goes
// on. The recorded code still fails the capture: RunCapture checks it after a later face result,
// and without one the timeout is thrown first. Items with codes -3 and -7 leave -7; an error event
// without error items records nothing.
void StoreHB1CaptureEvent(STCaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                          std::uint64_t nItemCount) noexcept
{
    if (nEventId != ZUC_EVENT_ERROR) {
        StoreCaptureEvent(state, nEventId, pItems, nItemCount, ZUC_EVENT_FACE_RESULT, ZUC_IMAGE_FACE);
        return;
    }
    for (std::uint64_t n = 0; pItems != nullptr && n < nItemCount; ++n) {
        if (pItems[n].kind != ZUC_ITEM_ERROR)
            continue;
        const auto* pError = static_cast<const STEventError*>(pItems[n].payload);
        if (pError != nullptr)
            state.RecordError(pError->code, pError->text);
        else
            state.RecordError(QRK_ERROR_UNSPECIFIED_INTERNAL, nullptr);
    }
}

void OnHB1CaptureEvent(void* /*pFirst*/, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                       void* pUserData)
{
    // pUserData is the state that Open registered; it has to outlive the registration.
    if (pUserData != nullptr)
        StoreHB1CaptureEvent(*static_cast<STCaptureState*>(pUserData), nEventId, pItems, nItemCount);
}

ClScannerDiagnosticHB1Plugin::ClScannerDiagnosticHB1Plugin(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                                           STPluginTestContext context)
    : ClScannerDiagnosticPlugin(kHB1PluginFamily, pLogger, outputFolder, std::move(context))
{}

void ClScannerDiagnosticHB1Plugin::Enumerate()
{
    // The base throws when it finds no camera, so the array below has at least one name; cameras A
    // and B give ["A", "B"].
    ClScannerDiagnosticPlugin::Enumerate();
    std::string strNames;
    for (const STDeviceInfo& device : GetDevices())
        strNames += (strNames.empty() ? "" : ", ") + JsonString(FieldText(device.name));
    if (m_pJsonLogger != nullptr)
        m_pJsonLogger->AddJsonString("ZUC_CONNECTED_DEVICES", "[" + strNames + "]");
}

std::string ClScannerDiagnosticHB1Plugin::Open(unsigned nIndex)
{
    std::string strName = ClScannerDiagnosticPlugin::Open(nIndex);
    // No callback can reach the state here: the camera before this one has been closed.
    CaptureState().Reset();
    // Registered once per opened handle, as Capture passes RunCapture no callback. Errors raised
    // before the start call can then reach the state too.
    SDK().Call("ZUCRegisterCallback", [pfn = MakersEntry(SDK().ZUCRegisterCallback), h = GetHandle(),
                                       pState = &CaptureState()] { return pfn(h, &OnHB1CaptureEvent, pState); });
    return strName;
}

void ClScannerDiagnosticHB1Plugin::ReadVersions()
{
    // A failed read marks the extra status and lets the test go on, while a call the library did
    // not return from is passed up.
    try {
        const std::string strInformation = ReadInformation();
        m_pLogger->LogInfo(strInformation);
        if (m_pJsonLogger != nullptr)
            m_pJsonLogger->AddJsonString("ZUC_FEAT_ID_INFO", strInformation);
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException&) {
        m_pLogger->LogError("Error getting Scanner Info");
        SetExtraStatus(eDiagFailed);
    }
}

void ClScannerDiagnosticHB1Plugin::DumpInternalConfiguration()
{
    // Read before the header line is logged, and outside a try block: a failed read leaves no
    // empty frame in the log and ends Capture before the camera is started.
    const std::string strConfiguration =
        ConfigurationText(GetFeatureByteArray(SDK(), GetHandle(), ZUC_FEAT_ID_INTERNAL_CONFIGURATION));
    m_pLogger->LogInfo("HB1_INTERNAL_CONFIGURATION_HEADER");
    m_pLogger->LogInfo(strConfiguration);
    if (m_pJsonLogger != nullptr)
        m_pJsonLogger->AddJsonString("ZUC_FEAT_ID_INTERNAL_CONFIGURATION", strConfiguration);
    m_pLogger->LogInfo("HB1_INTERNAL_CONFIGURATION_FOOTER");
}

void ClScannerDiagnosticHB1Plugin::Capture(ClBitmap& /*bitmap*/)
{
    const std::int32_t nModeCode = SetCaptureMode();
    if (nModeCode != ZUC_OK) {
        // The callback is already registered, so an error event may explain the refusal; its text
        // is logged, but the thrown code is the one SetCaptureMode returned.
        if (CaptureState().GetError() != ZUC_OK) {
            m_pLogger->LogInfo("An error event occured");
            m_pLogger->LogError(CaptureState().GetErrorText());
        }
        throw ClExZelmorix(nModeCode);
    }
    DumpInternalConfiguration();
    // Registered by Open; the face image stays in the state, so nothing is saved for the camera.
    RunCapture(&CaptureState(), nullptr);
}
