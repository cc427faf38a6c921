#pragma once

// What a QNS1 camera keeps in its flash: serial number, identity texts, one set of seven
// coefficients per calibrated resolution and, from format version 3 on, three tables; and the
// interpreter that reads and checks the flash layout into it.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ClStream;

namespace zelmorix::qns1 {

struct STResolutionKey
{
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    auto operator<=>(const STResolutionKey&) const = default;
};

struct STResolutionCalibration
{
    std::array<double, 7> m_adCoefficients{1, 0, 0, 1, 0, 0, 1};
};

struct STCalibrationTables
{
    std::uint32_t m_nValue = 0;
    std::uint16_t m_nShortValue = 8192;
    std::vector<std::uint32_t> m_aTable1;
    std::vector<std::uint32_t> m_aTable2;
    std::vector<std::uint32_t> m_aTable3;
};

class ClCalibrationData
{
public:
    static constexpr const char* kDefaultDeviceName = "ZELMORIX Face PR Thermal";
    static constexpr std::uint16_t kDefaultInfoValue = 256;

    ClCalibrationData() = default;
    virtual ~ClCalibrationData() = default;

    // Every member back to its default; the tables are dropped.
    void Clear();

    // (width, height) in key order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> GetResolutions() const;
    void SetResolutionData(STResolutionKey key, const STResolutionCalibration& calibration);
    // Tables present and both 640 x 480 and 1920 x 1080 calibrated.
    bool HasRequiredResolutions() const;
    // Versions 1 and 2 need the required resolutions; version 3 also three non-empty tables.
    bool IsValid() const;

    void SetSerialNumber(std::string strSerial) { m_strSerialNumber = std::move(strSerial); }
    void SetDeviceName(std::string strName) { m_strDeviceName = std::move(strName); }
    void SetInfoValue(std::uint16_t nValue) { m_nInfoValue = nValue; }
    void SetInfoText(std::string strText) { m_strInfoText = std::move(strText); }
    void SetVersion(std::int32_t nVersion) { m_nVersion = nVersion; }
    void SetTables(std::unique_ptr<STCalibrationTables> pTables) { m_pTables = std::move(pTables); }

    const std::string& GetSerialNumber() const { return m_strSerialNumber; }
    const std::string& GetDeviceName() const { return m_strDeviceName; }
    std::uint16_t GetInfoValue() const { return m_nInfoValue; }
    const std::string& GetInfoText() const { return m_strInfoText; }
    std::int32_t GetVersion() const { return m_nVersion; }
    const STCalibrationTables* GetTables() const { return m_pTables.get(); }
    const std::map<STResolutionKey, STResolutionCalibration>& GetResolutionData() const { return m_mapResolutions; }

private:
    std::map<STResolutionKey, STResolutionCalibration> m_mapResolutions;
    std::unique_ptr<STCalibrationTables> m_pTables;
    std::string m_strSerialNumber;
    std::string m_strDeviceName = kDefaultDeviceName;
    std::uint16_t m_nInfoValue = kDefaultInfoValue;
    std::string m_strInfoText;
    std::int32_t m_nVersion = 0;
};

class ClCalibrationDataInterpreter
{
public:
    // Byte offsets of the flash layout.
    static constexpr std::uint32_t kSerialOffset = 0;
    static constexpr std::uint32_t kHeaderOffset = 32;
    static constexpr std::uint32_t kBodyOffset = 64;
    static constexpr std::uint32_t kDeviceNameOffset = 0x1FF80;
    static constexpr std::uint32_t kInfoValueOffset = 0x1FFC0;
    static constexpr std::uint32_t kInfoTextOffset = 0x1FFE0;
    // The most body the region holds after its offset.
    static constexpr std::uint64_t kMaxBodyLength = 0x20000 - kBodyOffset;

    ClCalibrationDataInterpreter() { m_aHeader.fill(0xFF); }

    // Reads the flash into data (cleared first) and answers whether it is valid. Header and body
    // errors go to the SDK log and leave what was read so far; the stream's byte order and
    // short-read settings are restored on every path. A read the stream's library never returned
    // from (ClExLibraryCallHung) leaves.
    bool Interpret(ClCalibrationData& data, ClStream& stream);

private:
    void ReadIdentity(ClStream& stream);
    void CheckHeader() const;
    void SetCalibrationDataVersion();
    void ReadCalibrationRecords(ClStream& stream);

    ClCalibrationData* m_pTarget = nullptr;
    std::array<std::uint8_t, 32> m_aHeader{};
};

} // namespace zelmorix::qns1
