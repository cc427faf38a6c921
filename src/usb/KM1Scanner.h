#pragma once

// The KM1 fingerprint scanner (some units named GX1) driven directly over its bulk pipes: listing,
// open, versions, control bytes, status LEDs, raw frames into caller BMP memory, and the EEPROM
// with the calibration data stored there.

#include "platform/Platform.h"
#include "usb/KM1USBProtocol.h"
#include "usb/UsbDeviceEntry.h"
#include "usb/WinUSBInterface.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class ClKM1Scanner
{
public:
    static constexpr std::uint8_t kInPipe = 0x82;
    static constexpr std::uint8_t kOutPipe = 0x01;
    static constexpr std::uint32_t kChunkSize = 512;
    static constexpr std::uint32_t kCalibrationHeaderBytes = 1408;
    static constexpr std::uint32_t kCalibrationStretch = 1024;
    // Product filters of EnumerateScanners; any other value lists the class unfiltered.
    static constexpr std::uint32_t kAllKM1 = 0, kFirstGeneration = 0x13, kSecondGeneration = 0x27;

    // The device-interface class the scanner's driver exposes.
    static const DeviceGuid& InterfaceClass() { return kGuidDevInterfaceKmScanner; }

    explicit ClKM1Scanner(const Platform& platform);
    // Switches the LEDs off when the scanner has them; nothing it does can fail.
    virtual ~ClKM1Scanner();

    ClKM1Scanner(const ClKM1Scanner&) = delete;
    ClKM1Scanner& operator=(const ClKM1Scanner&) = delete;

    // Lists the scanners of the class, keeps those of the filter with their serials rewritten into
    // display names, and sorts them by serial. Uses (and closes) this driver's interface.
    void EnumerateScanners(std::list<STUSBDeviceEntry>& list, std::uint32_t productFilter, bool bAcceptLegacy,
                           bool bLooseGen2);
    // An entry listed under the sensor vendor's ids that is the maker's second-generation unit is
    // rewritten to look like a native one.
    static bool IsKM1Gen2(STUSBDeviceEntry& entry);

    void Open(const STUSBDeviceEntry& entry, std::uint32_t timeoutMs);

    void GetVersion(int selector, KM1Version& version) const;
    void GetHardwareVersion(KM1Version& version) const { GetVersion(0, version); }
    void GetFirmwareVersion(KM1Version& version) const { GetVersion(1, version); }
    void GetImageSize(std::int32_t& width, std::int32_t& height) const;
    void GetSerialNumber(std::string& serial);
    const STKM1DeviceInfo& GetDeviceInfo() const { return m_DeviceInfo; }
    int GetFlipFlag() const;
    bool IsRevision1() const { return m_DeviceInfo.ModelCode() == kModelRevision1; }
    bool IsRevision2() const { return m_DeviceInfo.ModelCode() == kModelRevision2; }
    bool IsRevision3() const { return m_DeviceInfo.ModelCode() == kModelRevision3; }
    // A third-revision scanner whose first control byte was not 0xFF at the last Open.
    bool IsControlDetected() const { return m_bControlDetected; }

    void ReadControlBytes(std::vector<std::uint8_t>& bytes);
    // One full frame into the BMP block of `size` bytes (optional file header, information header,
    // colour table, rows), which must have the scanner's width and height. kind 0: the dose given,
    // 1: dose 0. Rows longer than the width get the frame row by row in the order sent.
    void CaptureImage(void* memory, std::size_t size, std::uint8_t dose, int kind);
    // The same through the window command; third-revision scanners only.
    void CaptureImageOfSpecificSize(void* memory, std::size_t size, std::uint8_t dose, int kind);
    // mode 0 off, 1 first LED, 2 second LED, 3 both; brightness 0 means 255.
    void SetStatusLED(int mode, std::uint8_t brightness);

    // Grows the vector to the EEPROM size when it is smaller; bytes beyond the EEPROM stay.
    void ReadEEPROM(std::vector<std::uint8_t>& bytes);
    // The geometric calibration record and the info block (empty when the EEPROM holds no valid one).
    void ReadCalibrationData(std::vector<std::uint8_t>& calibration, std::vector<std::uint8_t>& info);

private:
    static constexpr std::uint8_t kModelRevision1 = 1, kModelRevision2 = 4, kModelRevision3 = 13;

    ClKM1USBProtocol& Protocol() const;
    // Reads and discards what the IN pipe still holds, a bounded number of blocks.
    static void DrainInPipe(ClWinUSBInterface& usb);
    // Opens the entry and prepares both pipes with the time-out.
    static void OpenPipes(ClWinUSBInterface& usb, const STUSBDeviceEntry& entry, std::uint32_t timeoutMs);
    static std::shared_ptr<ClKM1USBInterface> NewTransport(ClWinUSBInterface& usb);

    struct STBitmapTarget;
    STBitmapTarget AttachTarget(void* memory, std::size_t size, int kind, std::int32_t xPelsPerMeter,
                                std::int32_t yPelsPerMeter) const;
    template <class Request>
    void Capture(const STBitmapTarget& target, Request request);
    template <class Command>
    void Retried(Command command);

    bool CheckGen1Entry(STUSBDeviceEntry& entry);

    std::shared_ptr<IClock> m_pClock;
    std::unique_ptr<ClWinUSBInterface> m_pUSB;
    std::unique_ptr<ClKM1USBProtocol> m_pProtocol; // null until Open
    STKM1DeviceInfo m_DeviceInfo;
    STUSBDeviceEntry m_Entry;
    std::uint32_t m_nEepromSize = 0;
    std::int32_t m_nWidth = -1;
    std::int32_t m_nHeight = -1;
    std::int64_t m_nImageSize = 0;
    int m_nLEDMode = 0;
    bool m_bControlDetected = false;
};
