#pragma once

// The QNS1 camera unit test: exactly one unit with at least one thermal and one 3D camera, and from
// every thermal camera's flash the unit's serial number and calibrated resolutions. No image.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "foundation/DynamicLibraryLoader.h"
#include "sdk/CameraSdkAbi.h"

class ClZelmorixCameraSDKWrapper;

// The camera types of the SDK that the test uses.
inline constexpr std::uint32_t kCameraTypeThermal = 400;
inline constexpr std::uint32_t kCameraType3D = 100;

// The name of a camera type in messages ("Unknown" for types the SDK does not name).
const char* GetCameraTypeName(std::uint32_t nType);

class ClScannerDiagnosticQNS1 : public ClScannerDiagnosticBase
{
public:
    // The camera SDK is loaded by Initialize, once the run's notes are handed over, so that a load
    // failure is noted.
    ClScannerDiagnosticQNS1(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, bool bLight,
                            std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Uninitialises the SDK when it was initialised and no call was left inside it; a failure is an
    // error line.
    ~ClScannerDiagnosticQNS1() override;

    // The test's own run: counts the cameras by type and reads every thermal camera's flash. A
    // camera that fails is an error line and result 1; the others are still read. A call into the
    // SDK that never returned fails its camera and ends the test there, the later cameras untested.
    EDiagResult Run() override;

    // Loads the camera SDK from its folder when it is not loaded (a failure is noted and leaves; a
    // library a call was left inside earlier in the run is refused with ClExLibraryCallHung), its calls
    // on the run's thread of the library, then initialises it once.
    void Initialize() override;
    void Enumerate() override {}
    unsigned GetDeviceCount() override;
    // The serial number of thermal camera nIndex of the last count, or empty when it cannot be read.
    std::string Open(unsigned nIndex) override;
    void Close() override {}
    void ReadVersions() override {}
    void Capture(ClBitmap& /*bitmap*/) override {}

    // Lists the cameras of a type into vCameras, cut to the count the SDK answered last, and
    // returns their number. A failing SDK throws ClException -101 naming the type.
    std::size_t EnumerateCameras(std::uint32_t nType, std::vector<STZCMDeviceInfo>& vCameras);

private:
    void TestCamera(const STZCMDeviceInfo& camera);
    // Reads the camera's calibration data; false when it is not valid.
    bool ReadCalibration(const STZCMDeviceInfo& camera, std::string& strSerial,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>>& vResolutions);
    ClZelmorixCameraSDKWrapper& Sdk() const;

    std::vector<STZCMDeviceInfo> m_aCameras;
    std::shared_ptr<ClZelmorixCameraSDKWrapper> m_pCameraSDK;
    bool m_bInitialized = false;
    bool m_bLight;
};
