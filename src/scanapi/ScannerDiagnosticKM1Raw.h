#pragma once

// Tests every KM1 (and GX1) scanner present straight over bulk USB with the project's own driver:
// finds a connection time-out the scanner answers within, opens it, reports its versions, judges
// its hardware revision, reports its control bytes, checks the calibration stored in its EEPROM,
// then captures a variable-dose and a dark frame and saves the raw, calibrated and masked images.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "foundation/Exception.h"
#include "platform/Platform.h"
#include "usb/KM1USBProtocol.h"
#include "usb/UsbDeviceEntry.h"

class ClIpCalibrateSensor2R2;
class ClKM1Scanner;

class ClScannerDiagnosticKM1Raw : public ClScannerDiagnosticBase
{
public:
    // A failed probe step: the caught exception with its message led by the step's name.
    class ClTestException : public ClException
    {
    public:
        ClTestException(const char* szStep, const ClException& caught);
    };

    // pReport is borrowed; the platform's bulk USB services reach the scanners.
    ClScannerDiagnosticKM1Raw(ClDiagLogger* pReport, const ClRunFolder& outputFolder, const Platform& platform);
    ~ClScannerDiagnosticKM1Raw() override;

    // Every listed scanner in turn; a failing scanner is an error line and status 1, and the next one
    // is still tested. A failing listing leaves Run. Nothing listed: 0 and nothing reported. An interrupt
    // leaves Run too, the scanner under test closed.
    EDiagResult Run() override;

    void Initialize() override {}
    void Enumerate() override;
    unsigned GetDeviceCount() override;
    // Probes the time-out and opens the scanner with it; returns the listed serial text.
    std::string Open(unsigned nIndex) override;
    // Drops the scanner and its calibration: "Successful closed KM Scanner.".
    void Close() override;
    void ReadVersions() override { ReportVersions(); }
    // The control bytes, then the stored calibration.
    EDiagResult CheckDevice() override;
    void Capture(ClBitmap& bitmap) override { CaptureCalibrated(bitmap); }

    // The first of 1000, 2000, ..., 10000 ms with which version, calibration and capture succeed; each
    // failing one is a warning. None: an error line, status 1 and 10000. The run's interrupt is asked
    // before each try.
    std::uint32_t FindConnectionTimeout(const STUSBDeviceEntry& entry);
    // Failure: -101 "Failed to open Zelmorix KM Scanner [<listing index>]".
    void OpenScanner(const STUSBDeviceEntry& entry, std::uint32_t nTimeoutMs);
    void ReportVersions();
    void CheckRevision();
    // bOlderFirmware: the firmware is older than 19. A serial that is not all digits is -38.
    void CheckRevisionBySerial(bool bOlderFirmware);
    void ReportControlBytes();
    EDiagResult CheckCalibration();
    // The control bytes an older firmware keeps at EEPROM offsets 2047 and 2048. An EEPROM without
    // offset 2047 is a warning; the driver's calibration read refuses every such EEPROM first, so
    // only a direct call reaches that case.
    void ReportStoredControlBytes(const std::vector<std::uint8_t>& eeprom);
    void CaptureCalibrated(ClBitmap& bitmap);

    const KM1Version& GetFirmwareVersion() const { return m_Firmware; }
    const KM1Version& GetHardwareVersion() const { return m_Hardware; }

private:
    void TestReadVersion();
    void TestReadCalibration();
    void TestCapture();
    void CaptureFrame(ClBitmap& bitmap, int nKind);
    void RaiseToWarning();
    std::string ImageFileName(const char* szKind) const;

    const Platform& m_Platform;
    std::list<STUSBDeviceEntry> m_Devices;
    std::unique_ptr<ClKM1Scanner> m_pScanner;
    std::unique_ptr<ClIpCalibrateSensor2R2> m_pCalibrator;
    KM1Version m_Firmware{};
    KM1Version m_Hardware{};
};
