#pragma once

// The KM10 scanner over the scan library: three scan modes, status LEDs, buzzer and button on the
// pin word, captures with a dose that adapts to the image, and beeping from a thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "scanapi/RDKMScanAPIWrapper.h"

class ClBitmap;

class ClRDKM10ScanAPIWrapper : public ClRDKMScanAPIWrapper
{
public:
    // Bit of the pin word that switches the buzzer (and reads back button 0).
    static constexpr std::uint32_t kBeepBit = 0x100000;

    explicit ClRDKM10ScanAPIWrapper(bool bOption);
    // Stops and joins the beep thread, then closes the device.
    ~ClRDKM10ScanAPIWrapper() override;

    bool Open(std::int32_t nDeviceIndex, STScannerDescription* pDescription) override;
    bool OpenOnInterface(std::int32_t nInterface) override;
    void CheckDevice() override;
    // 2: 500 dpi, 1: half resolution, 8: the third option set.
    bool SetScanMode(std::int32_t nMode) override;
    bool SetStatusLED(std::uint32_t nState) override;
    bool Beep(bool bOn);
    // Button 0 or 1; pressed = 1 while its bit of the read-back word is clear.
    void GetButtonState(std::int32_t nButton, std::int32_t* pnPressed);
    // count beeps of nPeriodMs, each followed by a pause as long; a running beep thread is
    // stopped and joined first. A count of 0 starts nothing.
    void StartBeep(std::uint32_t nPeriodMs, std::uint32_t nCount) override;
    // Kind 0: dose image, 1: dark, 2: backlight, 3: dose image at the adapted dose.
    bool CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind) override;

    std::uint8_t Dose() const { return m_nDose; }

    // The scan library's KM10 devices that hold calibration data.
    static void QueryScanners(std::vector<STKMScannerRecord>& scanners);
    // Appends the KM10 devices of the WinUSB device class ("KM10 " and the serial text from its
    // third character, the listing index); nProductId must be 38 (else -103). A serial text
    // shorter than two characters leaves the device out.
    static void QueryScanners(std::vector<STKMScannerRecord>& scanners, std::int32_t nProductId);
    static void QueryScanners(const Platform& platform, std::vector<STKMScannerRecord>& scanners,
                              std::int32_t nProductId);

protected:
    // Moves the dose by the mean of the darker half of the smoothed image.
    void AdaptDose(const ClBitmap& bitmap);

    std::uint8_t m_nDose = 55;

private:
    void SendPinWord(const char* szWhat, std::uint32_t& nWord);
    void BeepWorker(const std::stop_token& stop, std::uint32_t nPeriodMs, std::uint32_t nCount);
    void StopBeepThread();

    bool m_bOption = false;
    std::atomic<std::uint32_t> m_nLEDWord{0};
    std::atomic<bool> m_bBeep{false};
    std::int32_t m_nXResolution = 19685;
    std::int32_t m_nYResolution = 19685;
    std::mutex m_BeepMutex;
    std::condition_variable_any m_BeepWake;
    std::jthread m_BeepThread;
};
