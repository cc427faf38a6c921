#pragma once

// The PR10 scanner's device test through the maker's PR scan API: the calibration files read from
// the scanner, the setup calibration prepared from them, and one image captured with the gains
// and shutter width that calibration gives.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devicetest/MakersEntry.h"
#include "devicetest/ScannerDiagnosticBase.h"
#include "sdk/PRScanAPIWrapper.h"

class ClPR10SetupCalibrationDataR2;

class ClScannerDiagnosticPR10 : public ClScannerDiagnosticBase
{
public:
    static constexpr std::uint32_t kMaxDevices = 127;

    // strSearchList: the folders the scan API is looked for in (tests point it at a variant).
    ClScannerDiagnosticPR10(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                            std::string strSearchList = ClZelmorixPRScanAPIWrapper::kSearchList);
    ~ClScannerDiagnosticPR10() override;

    void Initialize() override;
    void Enumerate() override;
    unsigned GetDeviceCount() override { return m_nDeviceCount; }
    std::string Open(unsigned nIndex) override;
    // Reports a refused close as an error line and a failed status; throws only when the close was
    // given up (ClExLibraryCallHung, the run's interrupt).
    void Close() override;
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;
    EDiagResult CheckDevice() override;

    // The setup calibration of the last check, or null.
    const ClPR10SetupCalibrationDataR2* GetSetupCalibration() const { return m_pSetupCalibration.get(); }

protected:
    // The serial of each scanner the test has opened.
    STLibraryDeviceId GetLibraryDeviceId(unsigned nIndex) const override;

private:
    struct STCalibrationFiles;

    void ThrowOnFailure(std::int32_t nResult, const char* szText) const;
    // Destroys the open handle; returns the library's answer.
    std::int32_t DestroyHandle();
    // A text call fn(hDevice, pBuffer, pnLength) into *pnLength bytes at pBuffer (null: a size query),
    // made on a copy the call owns and copied back once it returned.
    template <class TFn>
    std::int32_t ReadText(const char* szCall, TFn* pfn, char* pBuffer, std::uint32_t* pnLength) const
    {
        return m_pWrapper->CallWithRecords(
            szCall, pBuffer, pnLength,
            [pfn = MakersEntry(pfn), hDevice = m_hDevice](char* pOwned, std::uint32_t* pnOwned) {
                return pfn(hDevice, pOwned, pnOwned);
            });
    }
    STCalibrationFiles ListCalibrationFiles();
    bool IsUsbPowered();
    std::string ReadSerial();
    void CaptureInto(ClBitmap& bitmap, std::int32_t nWidth, std::int32_t nHeight);
    void SetCaptureSequence(std::uint8_t nStep);

    std::string m_strSearchList;
    std::unique_ptr<ClPR10SetupCalibrationDataR2> m_pSetupCalibration;
    std::unique_ptr<ClZelmorixPRScanAPIWrapper> m_pWrapper;
    PRScanHandle m_hDevice = 0;
    std::uint32_t m_nDeviceCount = 0;
    std::array<std::uint32_t, kMaxDevices> m_DeviceIds{};
    std::array<std::string, kMaxDevices> m_Serials{};
};
