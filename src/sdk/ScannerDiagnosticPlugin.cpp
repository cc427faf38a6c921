/*
 * Drives a scanner through the unified-capture SDK, with an STPluginFamily record choosing the
 * filters, messages, features and trigger. Initialize comes before Enumerate and that before Open,
 * since each leaves what the next one uses: the wrapper, the device list, the handle. SDK calls
 * run as lambdas through the wrapper's Call and hold copies of their arguments. Events reach an
 * STCaptureState, whose m_bDone flag RunCapture polls. The destructor closes, uninitialises and
 * releases, and hands the state to the library thread if a call hung.
 */
#include "sdk/ScannerDiagnosticPlugin.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <boost/format.hpp>

#include "devicetest/MakersEntry.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"

namespace {

// Room of the first enumeration call of a member that does not start with a size query.
constexpr std::uint64_t kEnumerationRoom = 128;
// The error table's "The operation timed out.".
constexpr std::int32_t kCaptureTimedOut = QRK_ERROR_TIMEOUT;

// Returns the first match. nImageType counts for images alone; an error item is returned even with
// a null payload, so its caller tests that, while an image item comes back with a payload that may
// be dereferenced. A null pItems gives null whatever the count.
const STEventItem* FindItem(const STEventItem* pItems, std::uint64_t nItemCount, std::int32_t nKind,
                            std::int32_t nImageType)
{
    for (std::uint64_t n = 0; pItems != nullptr && n < nItemCount; ++n) {
        const STEventItem& item = pItems[n];
        if (item.kind != nKind)
            continue;
        if (nKind == ZUC_ITEM_ERROR)
            return &item;
        const auto* pImage = static_cast<const STEventImage*>(item.payload);
        if (pImage != nullptr && pImage->type == nImageType)
            return &item;
    }
    return nullptr;
}

void StoreImage(STCaptureState& state, const STEventItem* pItems, std::uint64_t nItemCount,
                std::int32_t nImageType) noexcept
{
    if (const STEventItem* pItem = FindItem(pItems, nItemCount, ZUC_ITEM_IMAGE, nImageType))
        TakeEventImage(state, state.m_oBitmap, *static_cast<const STEventImage*>(pItem->payload));
}

std::string VersionText(const STPluginInfo& plugin)
{
    std::string strVersion;
    for (const std::uint32_t nPart : plugin.version)
        strVersion += (strVersion.empty() ? "" : ".") + std::to_string(nPart);
    return strVersion;
}

// The text of a feature answer: its bytes without the terminating zero the SDK sends, and never past
// a zero inside them.
std::string FeatureText(const std::vector<std::uint8_t>& vBytes)
{
    // The search stops short of the last byte, which is taken as the terminator: A, B, 0 gives AB,
    // and A, 0, B, 0 gives A. An empty answer has no last byte to step back from.
    const auto itEnd = vBytes.empty() ? vBytes.end() : vBytes.end() - 1;
    return std::string(vBytes.begin(), std::find(vBytes.begin(), itEnd, 0));
}

// The id a device filter asks for.
STUsbId FilterId(std::uint32_t nFilter)
{
    // 0x12345678 splits into 0x1234 and 0x5678, the high half going into the first field.
    return {static_cast<std::uint16_t>(nFilter >> 16), static_cast<std::uint16_t>(nFilter & 0xFFFFu)};
}

} // namespace

// Call it while no callback can run: the mutex covers the error fields alone, and the bitmap is
// handed between threads by m_bDone.
void STCaptureState::Reset()
{
    {
        const std::lock_guard lock(m_ErrorMutex);
        m_nError = 0;
        m_sErrorText.clear();
    }
    m_oBitmap.Release();
    m_bDone.store(false, std::memory_order_release);
}

void STCaptureState::RecordError(std::int32_t nCode, const char* szText) noexcept
{
    const std::lock_guard lock(m_ErrorMutex);
    // An error reported with code ZUC_OK is stored as unspecified, so a recorded error cannot read
    // as success in RunCapture.
    m_nError = nCode != ZUC_OK ? nCode : QRK_ERROR_UNSPECIFIED_INTERNAL;
    if (szText == nullptr)
        return;
    // The code is stored before the text, and a failed string allocation is swallowed: an
    // exception must not leave a noexcept function reached from the SDK's callback, and the code
    // alone still fails the capture.
    try {
        m_sErrorText = szText;
    } catch (...) {
    }
}

std::int32_t STCaptureState::GetError() const
{
    const std::lock_guard lock(m_ErrorMutex);
    return m_nError;
}

std::string STCaptureState::GetErrorText() const
{
    const std::lock_guard lock(m_ErrorMutex);
    return m_sErrorText;
}

// Turns a load failure into a recorded error, which RunCapture later throws on its own thread. The
// target is released so that no earlier image remains in it; a null data pointer takes the same
// path by throwing inside the try.
bool TakeEventImage(STCaptureState& state, ClBitmap& target, const STEventImage& image) noexcept
{
    try {
        if (image.image == nullptr)
            throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
        target.LoadFromMemory(const_cast<void*>(image.image), true);
        return true;
    } catch (const ClException& e) {
        target.Release();
        state.RecordError(e.GetErrorCode(), e.what());
    } catch (const std::exception& e) {
        target.Release();
        state.RecordError(QRK_ERROR_UNSPECIFIED_INTERNAL, e.what());
    }
    return false;
}

// Takes the first error item. An event without one, or with a null payload, is recorded as
// unspecified, so the wait ends with an error code in either case.
void StoreErrorEvent(STCaptureState& state, const STEventItem* pItems, std::uint64_t nItemCount) noexcept
{
    const STEventItem* pItem = FindItem(pItems, nItemCount, ZUC_ITEM_ERROR, 0);
    const auto* pError = pItem != nullptr ? static_cast<const STEventError*>(pItem->payload) : nullptr;
    if (pError != nullptr)
        state.RecordError(pError->code, pError->text);
    else
        state.RecordError(QRK_ERROR_UNSPECIFIED_INTERNAL, nullptr);
    state.m_bDone.store(true, std::memory_order_release);
}

void StoreCaptureEvent(STCaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                       std::uint64_t nItemCount, std::int32_t nResultEvent, std::int32_t nImageType) noexcept
{
    if (nEventId == ZUC_EVENT_ERROR) {
        StoreErrorEvent(state, pItems, nItemCount);
    } else if (nEventId == nResultEvent) {
        // The image is stored before the flag, because the waiting thread reads it once it sees
        // m_bDone. Events other than the error and the result event are ignored.
        StoreImage(state, pItems, nItemCount, nImageType);
        state.m_bDone.store(true, std::memory_order_release);
    }
}

ClScannerDiagnosticPlugin::ClScannerDiagnosticPlugin(const STPluginFamily& family, ClDiagLogger* pLogger,
                                                     const ClRunFolder& outputFolder, STPluginTestContext context)
    : ClScannerDiagnosticPlugin(family, pLogger, outputFolder, std::move(context), std::make_unique<STCaptureState>())
{}

ClScannerDiagnosticPlugin::ClScannerDiagnosticPlugin(const STPluginFamily& family, ClDiagLogger* pLogger,
                                                     const ClRunFolder& outputFolder, STPluginTestContext context,
                                                     std::unique_ptr<STCaptureState> pCaptureState)
    : ClScannerDiagnosticBase(pLogger, outputFolder), m_Family(family), m_Context(std::move(context)),
      m_pCapture(std::move(pCaptureState))
{
    if (!m_pCapture)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    m_strFilePrefix = "ZUC";
    if (!m_Context.pClock)
        m_Context.pClock = CreateSystemClock();
    if (!m_Context.pDynamicLibrary)
        m_Context.pDynamicLibrary = DefaultDynamicLibraryApi();
}

ClScannerDiagnosticPlugin::~ClScannerDiagnosticPlugin()
{
    // The handle goes before the library is uninitialised, and the state outlives both: as a
    // member it is freed after this body, unless it moves to the library thread below.
    try {
        Close();
    } catch (const ClExLibraryCallHung&) {
        // Named where the call was given up.
    } catch (const std::exception& e) {
        try {
            m_pLogger->LogError(e.what());
        } catch (...) {
        }
    } catch (const ClRunInterruption::STInterrupted&) {
        // The run ends at its next step; the close is given up and named.
    }
    if (!m_pSDK)
        return;
    // A hung thread gets no further call. The flag is read again further down because
    // ZUCUninitialize itself may hang.
    if (!m_pSDK->Thread().IsHung()) {
        try {
            m_pSDK->Call("ZUCUninitialize", [pfn = MakersEntry(m_pSDK->ZUCUninitialize)] { return pfn(); });
        } catch (const ClException&) {
        } catch (const ClRunInterruption::STInterrupted&) {
        }
    }
    // A library that a call was left inside may still call back into the capture state.
    if (m_pSDK->Thread().IsHung())
        m_pSDK->Thread().KeepAlive(std::shared_ptr<STCaptureState>(std::move(m_pCapture)));
    m_pSDK.reset();
}

ClZelmorixUnifiedCaptureSDKWrapper& ClScannerDiagnosticPlugin::SDK() const
{
    if (!m_pSDK)
        throw ClExZelmorix(QRK_ERROR_NOT_INITIALIZED);
    return *m_pSDK;
}

void ClScannerDiagnosticPlugin::Initialize()
{
    std::shared_ptr<ClLibraryThread> pThread = LibraryThread(ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName);
    m_pSDK = LoadNotingFailure(ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName, [this, &pThread] {
        return std::make_unique<ClZelmorixUnifiedCaptureSDKWrapper>(ClZelmorixUnifiedCaptureSDKWrapper::kSearchList,
                                                                    ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName,
                                                                    m_Context.pDynamicLibrary, std::move(pThread));
    });
    m_pLogger->LogInfo("ZelmorixUnifiedCaptureSDK loaded");
    try {
        ThrowOnZUCError(m_pSDK->Call("ZUCInitialize", [pfn = MakersEntry(m_pSDK->ZUCInitialize)] { return pfn(0); }));
        m_pLogger->LogInfo("ZelmorixUnifiedCaptureSDK initialized");
        const std::vector<STPluginInfo> vPlugins = ListAvailablePlugins(*m_pSDK);
        m_pLogger->LogInfo((boost::format("Found %d plugins.") % vPlugins.size()).str());
        if (vPlugins.empty()) {
            m_pLogger->LogWarning("No plugins found");
            SetExtraStatus(eDiagWarning);
        }
        for (const STPluginInfo& plugin : vPlugins) {
            m_pLogger->LogInfo((boost::format(" - %s  Version: %s  Description: %s") % FieldText(plugin.name) %
                                VersionText(plugin) % FieldText(plugin.description))
                                   .str());
        }
    } catch (const ClExLibraryCallHung&) {
        // Kept, so that the test's end leaves it loaded.
        throw;
    } catch (const ClException& e) {
        // The library is released without being uninitialised.
        m_pLogger->LogError(e.what());
        // With m_pSDK empty, SDK() throws from here on and the destructor returns before its
        // uninitialise step.
        m_pSDK.reset();
        throw;
    }
}

void ClScannerDiagnosticPlugin::Enumerate()
{
    // A family marked eRoomFirst offers space for 128 devices on the first call; the others pass
    // 0, which asks for the size first.
    const bool bRoomFirst = m_Family.eEnumeration == EPluginEnumeration::eRoomFirst;
    const EZUCFirstAnswer eFirst = m_Family.eEnumeration == EPluginEnumeration::eSizeFirstLenient
                                       ? EZUCFirstAnswer::eOnlyTooSmallCounts
                                       : EZUCFirstAnswer::eChecked;
    // The three lists share one index, so they are cleared and refilled together. Two devices from
    // the first filter and one from the second give ids A, A, B, so index 2 belongs to the second
    // filter. Serials stay empty until ReadInformation fills them.
    m_oDevices.clear();
    m_vFoundIds.clear();
    m_vSerials.clear();
    for (const std::uint32_t nFilter : m_Family.vFilters) {
        const std::vector<STDeviceInfo> vFound =
            EnumerateDevices(SDK(), nFilter, bRoomFirst ? kEnumerationRoom : 0, eFirst);
        m_oDevices.insert(m_oDevices.end(), vFound.begin(), vFound.end());
        m_vFoundIds.insert(m_vFoundIds.end(), vFound.size(), FilterId(nFilter));
    }
    m_vSerials.resize(m_oDevices.size());
    if (m_oDevices.empty())
        throw ClException(m_Family.szNotFound, QRK_ERROR_INTERNAL, false, "Unknown", -1);

    m_pLogger->LogInfo((boost::format(m_Family.szCountLine) % m_oDevices.size()).str());
    for (const STDeviceInfo& device : m_oDevices)
        m_pLogger->LogInfo((boost::format(m_Family.szDeviceLine) % FieldText(device.name)).str());
}

std::optional<STUsbId> ClScannerDiagnosticPlugin::GetFoundDeviceId(unsigned nIndex) const
{
    if (nIndex >= m_vFoundIds.size())
        return std::nullopt;
    return m_vFoundIds[nIndex];
}

STLibraryDeviceId ClScannerDiagnosticPlugin::GetLibraryDeviceId(unsigned nIndex) const
{
    if (nIndex >= m_oDevices.size() || nIndex >= m_vSerials.size())
        return {};
    return {m_vSerials[nIndex], FieldText(m_oDevices[nIndex].name)};
}

unsigned ClScannerDiagnosticPlugin::GetDeviceCount()
{
    return static_cast<unsigned>(m_oDevices.size());
}

std::string ClScannerDiagnosticPlugin::Open(unsigned nIndex)
{
    // at() throws on a bad index before the SDK is called. The lambda holds the device record by
    // value and returns the new handle in the pair, so a call given up on has no pointer into this
    // object.
    const auto [nCode, hDevice] = SDK().Call(
        "ZUCCreateDeviceHandle", [pfn = MakersEntry(SDK().ZUCCreateDeviceHandle), device = m_oDevices.at(nIndex)] {
            ZUCHandle hCreated = nullptr;
            const std::int32_t nAnswer = pfn(&hCreated, &device);
            return std::pair{nAnswer, hCreated};
        });
    // Stored before the code is checked, so that Close also destroys a handle the SDK delivered
    // along with an error.
    m_hDevice = hDevice;
    m_nOpened = nIndex;
    ThrowOnZUCError(nCode);
    const STDeviceInfo& device = m_oDevices.at(nIndex);
    if (m_Family.bListRfidReaders)
        ListRfidReaders();
    return FieldText(device.name);
}

void ClScannerDiagnosticPlugin::ListRfidReaders()
{
    try {
        const std::vector<std::uint8_t> vNames = GetFeatureByteArray(SDK(), m_hDevice, ZUC_FEAT_ID_RFID_READER_NAMES);
        m_pLogger->LogInfo("RFID Reader: ");
        // The answer is read as zero-terminated names ended by an empty one: R1, 0, R2, 0, 0 lists
        // R1 and R2. A last name without a terminator is taken up to the end of the vector, and
        // the step over the zero is then left out.
        for (auto it = vNames.begin(); it != vNames.end() && *it != 0;) {
            const auto itEnd = std::find(it, vNames.end(), 0);
            m_pLogger->LogInfo(" - " + std::string(it, itEnd));
            it = itEnd == vNames.end() ? itEnd : itEnd + 1;
        }
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException&) {
        m_pLogger->LogError("Error getting RFID reader names");
        SetExtraStatus(eDiagFailed);
    }
}

void ClScannerDiagnosticPlugin::Close()
{
    if (m_hDevice == nullptr)
        return;
    const auto [nCode, hLeft] =
        SDK().Call("ZUCDestroyHandle", [pfn = MakersEntry(SDK().ZUCDestroyHandle), hDevice = m_hDevice] {
            ZUCHandle hDestroyed = hDevice;
            const std::int32_t nAnswer = pfn(&hDestroyed);
            return std::pair{nAnswer, hDestroyed};
        });
    // On failure the handle the SDK left is kept, so a later Close can try again; on success it is
    // cleared whatever the SDK left.
    m_hDevice = hLeft;
    if (nCode != ZUC_OK)
        throw ClException(("Failed to close the scanner: " + std::to_string(nCode)).c_str(), nCode, true);
    m_hDevice = nullptr;
    m_pLogger->LogInfo("Successful closed scanner.");
}

void ClScannerDiagnosticPlugin::ReadVersions()
{
    if (!m_Family.bReadVersions)
        return;
    try {
        m_pLogger->LogInfo(ReadInformation());
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException&) {
        m_pLogger->LogError("Error getting Scanner Info");
        SetExtraStatus(eDiagFailed);
    }
}

void ClScannerDiagnosticPlugin::ApplyFeature(const STPluginFeatureSetting& feature)
{
    // Feature 0 means the family has no feature to set. A refusal counts just where bChecked asks
    // for it; otherwise the capture goes on.
    if (feature.nFeature == 0)
        return;
    if (feature.szLine != nullptr)
        m_pLogger->LogInfo(feature.szLine);
    const std::int32_t nCode =
        SDK().Call("ZUCSetFeatureInteger", [pfn = MakersEntry(SDK().ZUCSetFeatureInteger), h = m_hDevice, feature] {
            return pfn(h, feature.nFeature, feature.nValue);
        });
    if (feature.bChecked)
        ThrowOnZUCError(nCode);
}

std::string ClScannerDiagnosticPlugin::ReadInformation()
{
    // The serial is stored under the index of the last Open, so it belongs to the device whose
    // handle is read here; GetLibraryDeviceId returns it later.
    std::string strInformation = FeatureText(GetFeatureByteArray(SDK(), m_hDevice, ZUC_FEAT_ID_INFO));
    // The SDK's information names the device's serial where it is a JSON object with one.
    if (m_nOpened < m_vSerials.size())
        m_vSerials[m_nOpened] = JsonTextMember(strInformation, "serial");
    return strInformation;
}

std::int32_t ClScannerDiagnosticPlugin::SetCaptureMode()
{
    m_pLogger->LogInfo(std::string("SetCaptureMode: ") + m_Family.szCaptureModeName);
    return SDK().Call("ZUCSetCaptureMode", [pfn = MakersEntry(SDK().ZUCSetCaptureMode), h = m_hDevice,
                                            nMode = m_Family.nCaptureMode] { return pfn(h, nMode); });
}

void ClScannerDiagnosticPlugin::Capture(ClBitmap& bitmap)
{
    ThrowOnZUCError(SetCaptureMode());
    ApplyFeature(m_Family.feature);
    // Without a callback nothing here would set m_bDone: RunCapture then starts and stops the
    // capture without waiting for a result, and bitmap stays as it was.
    if (m_Family.pCallback == nullptr) {
        RunCapture(nullptr, nullptr);
        return;
    }
    m_pCapture->Reset();
    RunCapture(m_pCapture.get(), m_Family.pCallback);
    bitmap.Assign(m_pCapture->m_oBitmap, true);
}

// A state with a null pRegister means the caller has registered the callback itself; a null state
// skips the wait and the final error check. A failed ZUCStartCapture throws before StopCapture is
// reached.
void ClScannerDiagnosticPlugin::RunCapture(STCaptureState* pState, ZUCEventCallback* pRegister)
{
    ClZelmorixUnifiedCaptureSDKWrapper& sdk = SDK();
    const ZUCHandle hDevice = m_hDevice;
    if (pState != nullptr && pRegister != nullptr)
        sdk.Call("ZUCRegisterCallback", [pfn = MakersEntry(sdk.ZUCRegisterCallback), hDevice, pRegister, pState] {
            return pfn(hDevice, pRegister, pState);
        });
    m_pLogger->LogInfo("StartCapture");
    ThrowOnZUCError(
        sdk.Call("ZUCStartCapture", [pfn = MakersEntry(sdk.ZUCStartCapture), hDevice] { return pfn(hDevice); }));
    std::int32_t nTriggerCode = ZUC_OK;
    bool bDone = false;
    try {
        if (m_Family.bSettleAfterStart)
            Settle();
        if (m_Family.bTrigger) {
            m_pLogger->LogInfo("TriggerCapture");
            nTriggerCode = sdk.Call("ZUCTriggerCapture",
                                    [pfn = MakersEntry(sdk.ZUCTriggerCapture), hDevice] { return pfn(hDevice); });
        }
        // Evaluated left to right: a refused trigger ends this without a wait, and bDone is then
        // true, so that the trigger's code and not a timeout is thrown below.
        bDone = nTriggerCode != ZUC_OK || pState == nullptr || WaitForCapture(pState->m_bDone);
    } catch (const ClRunInterruption::STInterrupted&) {
        StopInterruptedCapture();
        throw;
    }

    // A started capture is stopped also when its trigger was refused, its result never came or the run
    // was interrupted: left running, it would outlive the handle.
    const std::int32_t nStopCode = StopCapture();
    // The first failure in this order is the one reported: trigger, timeout, stop, then the error
    // from the events. A timeout followed by a refused stop is thus thrown as the timeout.
    ThrowOnZUCError(nTriggerCode);
    if (!bDone)
        throw ClExZelmorix(kCaptureTimedOut);
    ThrowOnZUCError(nStopCode);
    // An SDK error during the capture fails the device rather than passing it without an image.
    if (pState != nullptr)
        ThrowOnZUCError(pState->GetError());
}

std::int32_t ClScannerDiagnosticPlugin::StopCapture()
{
    m_pLogger->LogInfo("StopCapture");
    return SDK().Call("ZUCStopCapture", [pfn = MakersEntry(SDK().ZUCStopCapture), h = m_hDevice] { return pfn(h); });
}

void ClScannerDiagnosticPlugin::StopInterruptedCapture()
{
    // The interrupt goes on whatever the stop answers. A library that a call was left inside takes no
    // stop: that call was named already.
    if (SDK().Thread().IsHung())
        return;
    try {
        StopCapture();
    } catch (const ClExLibraryCallHung&) {
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
    }
}

bool ClScannerDiagnosticPlugin::WaitForCapture(const std::atomic<bool>& bDone)
{
    return PollUntil([&bDone] { return bDone.load(std::memory_order_acquire); }, m_Context.waitBound);
}

void ClScannerDiagnosticPlugin::Settle()
{
    // A condition that is never true makes this a plain wait for kPluginSettleTime, which the
    // operator can still interrupt.
    PollUntil([] { return false; }, kPluginSettleTime);
}

bool ClScannerDiagnosticPlugin::PollUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    IClock& clock = *m_Context.pClock;
    const IClock::TimePoint start = clock.Now();
    // The condition is tested before the time, so a result that arrives during the last sleep
    // still counts. With a 250 ms bound and a 100 ms interval it is tested at about 0, 100, 200
    // and 300 ms, and the wait gives up at 300.
    while (!done()) {
        // The operator's interrupt ends the wait within one poll; in the window it also lets paint and
        // close events through, so that the window answers while a device is waited for.
        EndIfInterrupted();
        if (clock.Now() - start >= bound)
            return false;
        clock.Sleep(m_Context.pollInterval);
    }
    return true;
}

void ClScannerDiagnosticPlugin::SetExtraStatus(EDiagResult nStatus)
{
    // GetStatusOfPassedRun reads by the same bStatusInBase switch, so the two have to change
    // together.
    if (m_Family.bStatusInBase)
        m_nStatus = nStatus;
    else
        m_nExtraStatus = nStatus;
}

EDiagResult ClScannerDiagnosticPlugin::GetStatusOfPassedRun() const
{
    return m_Family.bStatusInBase ? GetStatus() : m_nExtraStatus;
}

std::vector<std::uint32_t> FamilyPluginFilters(EDeviceFamily eFamily)
{
    std::vector<std::uint32_t> vFilters;
    // The order of the family's table is kept, and Enumerate lists devices in the order of these
    // filters.
    for (const STUsbId& id : GetDeviceFamily(eFamily).pluginFilter)
        vFilters.push_back(ZUCDeviceFilter(id.nVendorId, id.nProductId));
    return vFilters;
}
