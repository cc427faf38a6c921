/*
 * Tests units that pair a thermal with a 3D camera by reading the calibration data in the thermal
 * camera's flash. A run initialises the camera SDK, lists both camera types, then opens each
 * thermal camera, interprets its flash and logs serial number and resolutions; 3D cameras are only
 * counted. Open takes the same reading path, but on the list that GetDeviceCount last stored, so
 * the count has to be asked first. A failed reading costs one camera, while a hung library is
 * passed on past the ordinary error handling, because it can take no further call.
 */
#include "sdk/ScannerDiagnosticQNS1.h"

#include <utility>

#include "foundation/Exception.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/QNS1CalibrationData.h"
#include "sdk/QNS1Flash.h"

namespace {

// More cameras than any unit has; a larger count from the SDK is corrupt, not a size to allocate.
constexpr std::uint64_t kMaxCameras = 1024;

// A camera's device handle, destroyed when the reading of the camera ends however it ends.
class ClDeviceHandle
{
public:
    explicit ClDeviceHandle(ClZelmorixCameraSDKWrapper& sdk) : m_Sdk(sdk) {}
    // The way out of a failed reading: never thrown, never into a library a call was left inside.
    ~ClDeviceHandle()
    {
        // After a regular Destroy the handle is already null, so only a reading that was left
        // early gets past this check.
        if (m_hDevice == nullptr || m_Sdk.Thread().IsHung())
            return;
        try {
            Destroy();
        } catch (const ClException&) {
        } catch (const ClRunInterruption::STInterrupted&) {
            // The destroy was given up and named; the run ends at its next step.
        }
    }
    ClDeviceHandle(const ClDeviceHandle&) = delete;
    ClDeviceHandle& operator=(const ClDeviceHandle&) = delete;

    void Create(const STZCMDeviceInfo& camera)
    {
        // The call works on its own copy of the camera and hands the new handle back by value. A
        // call that is given up can thus still finish inside the library without touching the
        // caller's stack.
        const auto [nStatus, hCreated] = m_Sdk.Call("ZCMCreateDeviceHandle", m_Sdk.ZCMCreateDeviceHandle,
                                                    [camera](const TMakersEntry<ZCMCreateDeviceHandleFn>& pfn) {
                                                        ZCMHandle hDevice = nullptr;
                                                        const std::int32_t nAnswer = pfn(&hDevice, &camera);
                                                        return std::pair{nAnswer, hDevice};
                                                    });
        // Stored before the status is checked, so that a handle delivered together with an error
        // is still destroyed.
        m_hDevice = hCreated;
        if (nStatus != ZCM_OK)
            throw ClExZelmorix(nStatus);
    }
    // The SDK's answer is no verdict on the camera.
    void Destroy()
    {
        // The exchange empties the member before the call is made. If the call throws, the
        // destructor finds null and does not destroy the same handle a second time.
        m_Sdk.Call("ZCMDestroyHandle", m_Sdk.ZCMDestroyHandle,
                   [hDevice = std::exchange(m_hDevice, nullptr)](const TMakersEntry<ZCMDestroyHandleFn>& pfn) mutable {
                       return pfn(&hDevice);
                   });
    }
    ZCMHandle Get() const { return m_hDevice; }

private:
    ClZelmorixCameraSDKWrapper& m_Sdk;
    ZCMHandle m_hDevice = nullptr;
};

} // namespace

// For messages only, since the text does not lead back to one value: 100 and 200 both give "3D
// Camera", 301 and 500 both "IP-Camera".
const char* GetCameraTypeName(std::uint32_t nType)
{
    switch (nType) {
        case 0:
            return "any";
        case 100:
        case 200:
            return "3D Camera";
        case 300:
            return "Webcam";
        case 301:
        case 500:
            return "IP-Camera";
        case 400:
            return "Thermal Camera";
        case 401:
            return "Thermal Camera Dummy";
        default:
            return "Unknown";
    }
}

// The library itself is loaded by Initialize, if the wrapper is not loaded by then. bLight picks
// the line Run logs when a single unit is connected.
ClScannerDiagnosticQNS1::ClScannerDiagnosticQNS1(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, bool bLight,
                                                 std::shared_ptr<IDynamicLibrary> pApi)
    : ClScannerDiagnosticBase(pLogger, outputFolder),
      m_pCameraSDK(std::make_shared<ClZelmorixCameraSDKWrapper>(std::move(pApi))), m_bLight(bLight)
{}

ClScannerDiagnosticQNS1::~ClScannerDiagnosticQNS1()
{
    // A library that a call was left inside takes no further call; that call was named already.
    if (!m_bInitialized || !m_pCameraSDK || m_pCameraSDK->ZCMUninitialize == nullptr || m_pCameraSDK->Thread().IsHung())
        return;
    try {
        if (m_pCameraSDK->Call("ZCMUninitialize", m_pCameraSDK->ZCMUninitialize,
                               [](const TMakersEntry<ZCMUninitializeFn>& pfn) { return pfn(); }) != ZCM_OK)
            m_pLogger->LogError("Failed to uninitialize ZelmorixCameraSDK");
    } catch (const ClException& e) {
        // Whatever the logger throws is dropped, because an exception leaving a destructor would
        // terminate the program.
        try {
            m_pLogger->LogError(e.what());
        } catch (...) {
        }
    } catch (const ClRunInterruption::STInterrupted&) {
        // The uninitialisation was given up and named; the run ends at its next step.
    }
}

// Turns a missing wrapper into an exception. The destructor tests the pointer itself instead, as
// it must not throw.
ClZelmorixCameraSDKWrapper& ClScannerDiagnosticQNS1::Sdk() const
{
    if (!m_pCameraSDK)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    return *m_pCameraSDK;
}

void ClScannerDiagnosticQNS1::Initialize()
{
    ClZelmorixCameraSDKWrapper& sdk = Sdk();
    // Repeated calls do nothing, so Run may call this on a test that was initialised before.
    if (m_bInitialized)
        return;
    if (!sdk.IsLoaded()) {
        std::shared_ptr<ClLibraryThread> pThread = LibraryThread(ClZelmorixCameraSDKWrapper::kLibraryName);
        LoadNotingFailure(ClZelmorixCameraSDKWrapper::kLibraryName, [&sdk, &pThread] {
            sdk.Load(ClZelmorixCameraSDKWrapper::kSearchList, ClZelmorixCameraSDKWrapper::kLibraryName,
                     std::move(pThread));
        });
    }
    if (sdk.Call("ZCMInitialize", sdk.ZCMInitialize,
                 [](const TMakersEntry<ZCMInitializeFn>& pfn) { return pfn(""); }) != ZCM_OK)
        throw ClException("Failed to initialize ZelmorixCameraSDK", QRK_ERROR_INTERNAL, true, "Unknown", -1);
    // Set only after the SDK has accepted, so the destructor never uninitialises what was not
    // initialised. After a refusal a further call tries again and skips the load if the library is
    // loaded.
    m_bInitialized = true;
    m_pLogger->LogInfo("Successfully initialized ZelmorixCameraSDK");
}

// Asks for the size first, then for the records. With two cameras the first call gets no buffer
// and answers "too small" with count 2; the second fills two records. If one camera disappears in
// between, the count falls to 1 and the list is cut to one.
std::size_t ClScannerDiagnosticQNS1::EnumerateCameras(std::uint32_t nType, std::vector<STZCMDeviceInfo>& vCameras)
{
    ClZelmorixCameraSDKWrapper& sdk = Sdk();
    vCameras.clear();
    const auto enumerate = [&sdk, nType](STZCMDeviceInfo* pCameras, std::uint64_t* pnCount) {
        return sdk.CallWithRecords("ZCMEnumerateDevices", sdk.ZCMEnumerateDevices, pCameras, pnCount,
                                   [nType](const TMakersEntry<ZCMEnumerateDevicesFn>& pfn, STZCMDeviceInfo* pOwned,
                                           std::uint64_t* pnOwned) { return pfn(pOwned, pnOwned, nType); });
    };
    std::uint64_t nCount = 0;
    std::int32_t nStatus = enumerate(nullptr, &nCount);
    if (nStatus == QRK_ERROR_SIZE_TOO_SMALL) {
        if (nCount > kMaxCameras)
            throw ClException("invalid camera count", QRK_ERROR_CORRUPT_DATA, true);
        vCameras.resize(nCount);
        nStatus = enumerate(vCameras.data(), &nCount);
    }
    // Also judges a first answer that was no size request. ZCM_OK with count 0 means no camera of
    // this type; ZCM_OK with a higher count is refused below, since no record was filled.
    if (nStatus != ZCM_OK) {
        const std::string strText = std::string("Failed to enumerate Cameras of type ") + GetCameraTypeName(nType);
        throw ClException(strText.c_str(), QRK_ERROR_INTERNAL, true, "Unknown", -1);
    }
    // Only the records the last answer counted were filled: never keep a zero-filled one.
    if (nCount > vCameras.size())
        throw ClException("invalid camera count", QRK_ERROR_CORRUPT_DATA, true);
    vCameras.resize(nCount);
    return vCameras.size();
}

// Lists the thermal cameras anew on each call and replaces the list Open indexes, so an index from
// an earlier count may mean another camera.
unsigned ClScannerDiagnosticQNS1::GetDeviceCount()
{
    return static_cast<unsigned>(EnumerateCameras(kCameraTypeThermal, m_aCameras));
}

std::string ClScannerDiagnosticQNS1::Open(unsigned nIndex)
{
    // Called for its check alone: a missing wrapper throws even when the index is out of range.
    Sdk();
    if (nIndex >= m_aCameras.size())
        return {};
    try {
        std::string strSerial;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> vResolutions;
        // An empty string stands for every ordinary failure: bad index, no valid calibration data
        // or an SDK error. No device stays open afterwards, because the handle lives only inside
        // ReadCalibration.
        return ReadCalibration(m_aCameras[nIndex], strSerial, vResolutions) ? strSerial : std::string();
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException&) {
        return {};
    }
}

// Returns false when the flash holds no valid calibration data and throws when the SDK fails; in
// both cases the two outputs are left untouched.
bool ClScannerDiagnosticQNS1::ReadCalibration(const STZCMDeviceInfo& camera, std::string& strSerial,
                                              std::vector<std::pair<std::uint32_t, std::uint32_t>>& vResolutions)
{
    ClDeviceHandle handle(Sdk());
    handle.Create(camera);
    zelmorix::qns1::ClQNS1Flash flash(Sdk(), handle.Get());
    zelmorix::qns1::ClCalibrationData data;
    const bool bValid = zelmorix::qns1::ClCalibrationDataInterpreter().Interpret(data, flash);
    // Destroyed explicitly so that a hang in this call reaches the caller; the destructor would
    // swallow it. The flash reader uses the handle, so this has to wait until Interpret is done.
    handle.Destroy();
    if (!bValid)
        return false;
    strSerial = data.GetSerialNumber();
    vResolutions = data.GetResolutions();
    return true;
}

void ClScannerDiagnosticQNS1::TestCamera(const STZCMDeviceInfo& camera)
{
    try {
        std::string strSerial;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> vResolutions;
        // Thrown to the handler below, so that missing data and SDK errors end alike: one error
        // line and a failed status, after which Run goes on with the next camera.
        if (!ReadCalibration(camera, strSerial, vResolutions))
            throw ClException("No calibration data found on camera", QRK_ERROR_INTERNAL, true, "Unknown", -1);
        m_pLogger->LogInfo("Found SN " + strSerial + " ");
        for (const auto& [nWidth, nHeight] : vResolutions)
            m_pLogger->LogInfo("Found calibration data for resolution " + std::to_string(nWidth) + "x" +
                               std::to_string(nHeight));
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
        SetStatus(eDiagFailed);
    }
}

EDiagResult ClScannerDiagnosticQNS1::Run()
{
    m_nStatus = eDiagPassed;
    std::vector<STZCMDeviceInfo> vThermal;
    std::vector<STZCMDeviceInfo> v3D;
    try {
        Initialize();
        m_pLogger->LogInfo("Found " + std::to_string(EnumerateCameras(kCameraTypeThermal, vThermal)) +
                           " thermal camera(s)");
        m_pLogger->LogInfo("Found " + std::to_string(EnumerateCameras(kCameraType3D, v3D)) + " 3d camera(s)");
    } catch (const ClExLibraryCallHung& e) {
        // No camera is being tested yet, so the hang is noted under index 0 and ends the run by
        // exception; a hang in the loop below returns the status instead.
        NoteLibraryHung(e, 0);
        throw;
    }
    // A unit shows one thermal camera, and each is tested.
    NoteFoundDevices({{}, static_cast<unsigned>(vThermal.size())});
    // Checked only after the count was noted, so a unit without its 3D camera is still recorded as
    // found.
    if (vThermal.empty() || v3D.empty()) {
        m_pLogger->LogError("Need at least 1 thermal and 1 3D camera to run QNS1 diagnostics");
        return eDiagFailed;
    }
    // Further units bring a warning, not a failure: with two thermal cameras and one 3D camera
    // both thermal cameras are still tested.
    if (vThermal.size() == 1 && v3D.size() == 1)
        m_pLogger->LogInfo(m_bLight ? "QNS1 Light connected" : "QNS1 connected");
    else
        m_pLogger->LogWarning("Pls. connect only one QNS1 device to your computer to run the diagnostics");
    for (unsigned nIndex = 0; nIndex < vThermal.size(); ++nIndex) {
        EndIfInterrupted();
        try {
            TestCamera(vThermal[nIndex]);
        } catch (const ClExLibraryCallHung& e) {
            // The library takes no further call: the cameras after this one stay untested.
            FailDeviceOfHungLibrary(e, nIndex);
            return m_nStatus;
        }
    }
    return m_nStatus;
}
