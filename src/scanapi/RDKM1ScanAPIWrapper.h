#pragma once

// The KM1 scanner over the scan library: captures by model, and the calibration data stored in
// the device memory (the geometric calibration record and the information block behind it).

#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "scanapi/RDKMScanAPIWrapper.h"

class ClRDKM1ScanAPIWrapper : public ClRDKMScanAPIWrapper
{
public:
    explicit ClRDKM1ScanAPIWrapper(bool bOption);
    ~ClRDKM1ScanAPIWrapper() override;

    void CheckDevice() override;
    // Kind 0: dose image, 1: dose 0, 2: backlight image.
    bool CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind) override;

    // Whether the device memory begins with a calibration record; throws only when a call is given up.
    static bool HasCalibrationData(KMScanHandle hDevice);
    // The calibration record (starting with its signature) and the information block (empty when
    // the memory holds none or its header does not check out).
    void ReadCalibrationData(std::vector<std::uint8_t>& calibration, std::vector<std::uint8_t>& information);
    // Decodes an information block: its text and the time stamp.
    static void ParseInfoBlock(const std::vector<std::uint8_t>& information, std::string& strText,
                               boost::posix_time::ptime& time);

private:
    bool m_bOption = false;
    bool m_bFlag = false;
};
