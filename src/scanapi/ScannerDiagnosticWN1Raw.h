#pragma once

// Tests every WN1 scanner present straight over HID with the project's own driver: opens it, reports
// its serial, product, firmware, LED brightness and memory information, captures one raw frame and
// saves it as "RAW_<name>_Raw.bmp" in the run folder.

#include "devicetest/ScannerDiagnosticBase.h"
#include "platform/Platform.h"
#include "usb/UsbDeviceEntry.h"

#include <filesystem>
#include <list>
#include <memory>
#include <string>

class ClWN1Scanner;

class ClScannerDiagnosticWN1Raw : public ClScannerDiagnosticBase
{
public:
    // pReport is borrowed; the platform's HID services reach the scanners.
    ClScannerDiagnosticWN1Raw(ClDiagLogger* pReport, const ClRunFolder& outputFolder, const Platform& platform);
    ~ClScannerDiagnosticWN1Raw() override;

    // Every listed scanner in turn; a failing scanner is an error line and status 1, and the next one is
    // still tested. A failing HID listing leaves Run. Nothing listed: 0 and nothing reported.
    EDiagResult Run() override;

    void Initialize() override {}
    void Enumerate() override;
    unsigned GetDeviceCount() override;
    // Opens the listed scanner nIndex; a scanner that cannot be opened, identified or armed is -101
    // "Failed to open Zelmorix WN Scanner [<enumeration index>]".
    std::string Open(unsigned nIndex) override;
    void Close() override;
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;

    // "RAW_<name>_Raw.bmp", the name made safe for one file name.
    std::string GetRawFileName(const std::string& strDeviceName) const;

private:
    void TestScanner(unsigned nIndex);
    void ReportBrightness(unsigned nBrightness);

    const Platform& m_Platform;
    std::list<STHIDDeviceInfo> m_Devices;
    std::unique_ptr<ClWN1Scanner> m_pScanner;
};
