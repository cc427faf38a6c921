#include "sdk/ScannerDiagnosticQNS1.h"

#include "foundation/Exception.h"
#include "sdk/CallEntry.h"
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
    ~ClDeviceHandle()
    {
        if (m_hDevice != nullptr && m_Sdk.ZCMDestroyHandle != nullptr)
            m_Sdk.ZCMDestroyHandle(&m_hDevice);
    }
    ClDeviceHandle(const ClDeviceHandle&) = delete;
    ClDeviceHandle& operator=(const ClDeviceHandle&) = delete;

    void Create(const STZCMDeviceInfo& camera)
    {
        const std::int32_t nStatus =
            CallEntry(m_Sdk.ZCMCreateDeviceHandle, "ZCMCreateDeviceHandle", &m_hDevice, &camera);
        if (nStatus != ZCM_OK)
            throw ClExZelmorix(nStatus);
    }
    ZCMHandle Get() const { return m_hDevice; }

private:
    ClZelmorixCameraSDKWrapper& m_Sdk;
    ZCMHandle m_hDevice = nullptr;
};

} // namespace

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

ClScannerDiagnosticQNS1::ClScannerDiagnosticQNS1(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, bool bLight,
                                                 std::shared_ptr<IDynamicLibrary> pApi)
    : ClScannerDiagnosticBase(pLogger, outputFolder),
      m_pCameraSDK(std::make_shared<ClZelmorixCameraSDKWrapper>(std::move(pApi))), m_bLight(bLight)
{}

ClScannerDiagnosticQNS1::~ClScannerDiagnosticQNS1()
{
    if (m_bInitialized && m_pCameraSDK && m_pCameraSDK->ZCMUninitialize != nullptr &&
        m_pCameraSDK->ZCMUninitialize() != ZCM_OK)
        m_pLogger->LogError("Failed to uninitialize ZelmorixCameraSDK");
}

ClZelmorixCameraSDKWrapper& ClScannerDiagnosticQNS1::Sdk() const
{
    if (!m_pCameraSDK)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    return *m_pCameraSDK;
}

void ClScannerDiagnosticQNS1::Initialize()
{
    ClZelmorixCameraSDKWrapper& sdk = Sdk();
    if (m_bInitialized)
        return;
    if (!sdk.IsLoaded()) {
        LoadNotingFailure(ClZelmorixCameraSDKWrapper::kLibraryName, [&sdk] {
            sdk.Load(ClZelmorixCameraSDKWrapper::kSearchList, ClZelmorixCameraSDKWrapper::kLibraryName);
        });
    }
    if (CallEntry(sdk.ZCMInitialize, "ZCMInitialize", "") != ZCM_OK)
        throw ClException("Failed to initialize ZelmorixCameraSDK", QRK_ERROR_INTERNAL, true, "Unknown", -1);
    m_bInitialized = true;
    m_pLogger->LogInfo("Successfully initialized ZelmorixCameraSDK");
}

std::size_t ClScannerDiagnosticQNS1::EnumerateCameras(std::uint32_t nType, std::vector<STZCMDeviceInfo>& vCameras)
{
    ClZelmorixCameraSDKWrapper& sdk = Sdk();
    vCameras.clear();
    std::uint64_t nCount = 0;
    std::int32_t nStatus = CallEntry(sdk.ZCMEnumerateDevices, "ZCMEnumerateDevices", nullptr, &nCount, nType);
    if (nStatus == QRK_ERROR_SIZE_TOO_SMALL) {
        if (nCount > kMaxCameras)
            throw ClException("invalid camera count", QRK_ERROR_CORRUPT_DATA, true);
        vCameras.resize(nCount);
        nStatus = CallEntry(sdk.ZCMEnumerateDevices, "ZCMEnumerateDevices", vCameras.data(), &nCount, nType);
    }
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

unsigned ClScannerDiagnosticQNS1::GetDeviceCount()
{
    return static_cast<unsigned>(EnumerateCameras(kCameraTypeThermal, m_aCameras));
}

std::string ClScannerDiagnosticQNS1::Open(unsigned nIndex)
{
    Sdk();
    if (nIndex >= m_aCameras.size())
        return {};
    try {
        std::string strSerial;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> vResolutions;
        return ReadCalibration(m_aCameras[nIndex], strSerial, vResolutions) ? strSerial : std::string();
    } catch (const ClException&) {
        return {};
    }
}

bool ClScannerDiagnosticQNS1::ReadCalibration(const STZCMDeviceInfo& camera, std::string& strSerial,
                                              std::vector<std::pair<std::uint32_t, std::uint32_t>>& vResolutions)
{
    ClDeviceHandle handle(Sdk());
    handle.Create(camera);
    zelmorix::qns1::ClQNS1Flash flash(Sdk(), handle.Get());
    zelmorix::qns1::ClCalibrationData data;
    if (!zelmorix::qns1::ClCalibrationDataInterpreter().Interpret(data, flash))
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
        if (!ReadCalibration(camera, strSerial, vResolutions))
            throw ClException("No calibration data found on camera", QRK_ERROR_INTERNAL, true, "Unknown", -1);
        m_pLogger->LogInfo("Found SN " + strSerial + " ");
        for (const auto& [nWidth, nHeight] : vResolutions)
            m_pLogger->LogInfo("Found calibration data for resolution " + std::to_string(nWidth) + "x" +
                               std::to_string(nHeight));
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
        SetStatus(eDiagFailed);
    }
}

EDiagResult ClScannerDiagnosticQNS1::Run()
{
    m_nStatus = eDiagPassed;
    Initialize();
    std::vector<STZCMDeviceInfo> vThermal;
    std::vector<STZCMDeviceInfo> v3D;
    const std::size_t nThermal = EnumerateCameras(kCameraTypeThermal, vThermal);
    m_pLogger->LogInfo("Found " + std::to_string(nThermal) + " thermal camera(s)");
    const std::size_t n3D = EnumerateCameras(kCameraType3D, v3D);
    m_pLogger->LogInfo("Found " + std::to_string(n3D) + " 3d camera(s)");
    // A unit shows one thermal camera, and each is tested.
    NoteFoundDevices({{}, static_cast<unsigned>(nThermal)});
    if (nThermal == 0 || n3D == 0) {
        m_pLogger->LogError("Need at least 1 thermal and 1 3D camera to run QNS1 diagnostics");
        return eDiagFailed;
    }
    if (nThermal == 1 && n3D == 1)
        m_pLogger->LogInfo(m_bLight ? "QNS1 Light connected" : "QNS1 connected");
    else
        m_pLogger->LogWarning("Pls. connect only one QNS1 device to your computer to run the diagnostics");
    for (const STZCMDeviceInfo& camera : vThermal) {
        EndIfInterrupted();
        TestCamera(camera);
    }
    return m_nStatus;
}
