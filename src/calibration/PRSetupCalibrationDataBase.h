#pragma once

#include "calibration/CalibrateGeometricData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class ClImage;
class ClIpKM10MaskR2;

// What every PR scanner's setup calibration holds: the serial and the revision read from it, the
// geometric record as stored and the records derived for halved and quartered images, the
// calibration files as received, and the per-mode gain settings.
class ClPRSetupCalibrationDataBase
{
public:
    using Bytes = std::vector<std::uint8_t>;

    // The revision is read from the two letters after the serial's first blank (AA is 0, AB 1, BA
    // 26). -44 "invalid serial" without a blank, without text after it or without two letters
    // there; -44 "serial number too short" for one character after it.
    ClPRSetupCalibrationDataBase(const char* serial, bool usbPowered);
    ClPRSetupCalibrationDataBase(const ClPRSetupCalibrationDataBase&) = delete;
    ClPRSetupCalibrationDataBase& operator=(const ClPRSetupCalibrationDataBase&) = delete;
    virtual ~ClPRSetupCalibrationDataBase() = default;

    // Keeps and checks the geometric file and derives the records of every image size.
    virtual void LoadFromEeprom(const std::uint8_t* block, std::size_t size) = 0;
    virtual void PrepareCalibrators() {}
    // Writes the geometric file as received to <directory>/geometric.calibrate.
    virtual void DumpToFiles(const std::filesystem::path& directory) const;
    // The stored record in its stored form.
    virtual void GetGeometricBlock(Bytes& bytes);
    virtual std::int32_t GetShutterWidth() const = 0;
    virtual void CalibrateFull(ClImage* in, ClImage* out) = 0;
    virtual void CalibrateHalf(ClImage* in, ClImage* out) = 0;
    virtual const ClCalibrateGeometricData& GetGeometricData(bool halfWidth) const;
    virtual const ClCalibrateGeometricData& GetHalfGeometricData(bool quarterWidth) const;
    // A mode not present is added with 0.
    virtual std::uint32_t GetGain(std::uint8_t mode);
    virtual std::uint32_t GetSecondTriple(std::uint8_t mode);
    // Added empty when missing; nothing in this system fills these lists.
    virtual std::vector<std::int32_t>& GetModeList(std::uint8_t mode);

    const std::string& GetSerial() const { return m_strSerial; }
    std::int32_t GetRevision() const { return m_nRevision; }
    bool IsUsbPowered() const { return m_bUsbPowered; }
    const std::array<ClIpKM10MaskR2*, 3>& GetMasks() const { return m_apMasks; }

protected:
    static void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

    std::string m_strSerial;
    std::int32_t m_nRevision = 0;
    ClCalibrateGeometricData m_StoredRecord;
    ClCalibrateGeometricData m_HalfRecord;
    ClCalibrateGeometricData m_QuarterRecord;
    std::array<ClIpKM10MaskR2*, 3> m_apMasks{}; // borrowed from the scanner's own class
    Bytes m_GeometricBlock;
    std::map<std::uint8_t, std::uint32_t> m_Gains;
    std::map<std::uint8_t, std::uint32_t> m_SecondTriples;
    std::map<std::uint8_t, std::vector<std::int32_t>> m_ModeLists;
    bool m_bUsbPowered = false;
};
