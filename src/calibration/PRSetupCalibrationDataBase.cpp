/*
 * Reads a scanner's revision from its serial at construction and then hands out the calibration
 * state that derived classes fill in. A malformed serial throws from the constructor, so no object
 * exists without a revision read from its serial. The file dump writes the geometric bytes as
 * received, whereas GetGeometricBlock serialises the stored record anew.
 */
#include "calibration/PRSetupCalibrationDataBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <cctype>
#include <fstream>

namespace {

[[noreturn]] void ThrowInvalidSerial(const char* text)
{
    throw ClException(text, QRK_ERROR_INVALID_PARAMETER, false);
}

int LetterIndex(char c)
{
    // The cast matters because toupper is undefined for negative char values. Lower case counts as
    // upper case, so 'b' gives 1.
    const int upper = std::toupper(static_cast<unsigned char>(c));
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' : -1;
}

} // namespace

ClPRSetupCalibrationDataBase::ClPRSetupCalibrationDataBase(const char* serial, bool usbPowered)
    : m_strSerial(serial != nullptr ? serial : ""), m_bUsbPowered(usbPowered)
{
    const std::size_t blank = m_strSerial.find(' ');
    // Only the first blank counts, so a second one right after it is taken as the first letter and
    // rejected below.
    if (blank == std::string::npos || blank + 1 == m_strSerial.size())
        ThrowInvalidSerial("invalid serial");
    const std::string letters = m_strSerial.substr(blank + 1);
    if (letters.size() < 2)
        ThrowInvalidSerial("serial number too short");
    const int first = LetterIndex(letters[0]);
    const int second = LetterIndex(letters[1]);
    if (first < 0 || second < 0)
        ThrowInvalidSerial("invalid serial");
    // Base 26 gives 0 to 675; "12 AC7" yields 0 * 26 + 2 = 2, and the text after the two letters
    // is ignored.
    m_nRevision = first * 26 + second;
}

void ClPRSetupCalibrationDataBase::DumpToFiles(const std::filesystem::path& directory) const
{
    WriteFile(directory / "geometric.calibrate", m_GeometricBlock);
}

void ClPRSetupCalibrationDataBase::WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw ClException(("cannot write " + path.string()).c_str(), QRK_ERROR_WRITE_FAIL, true);
}

void ClPRSetupCalibrationDataBase::GetGeometricBlock(Bytes& bytes)
{
    ClMemStream stream;
    m_StoredRecord.Save(stream);
    const std::uint8_t* data = stream.GetBuffer();
    bytes.assign(data, data + stream.GetSize());
}

const ClCalibrateGeometricData& ClPRSetupCalibrationDataBase::GetGeometricData(bool) const
{
    return m_StoredRecord;
}

const ClCalibrateGeometricData& ClPRSetupCalibrationDataBase::GetHalfGeometricData(bool) const
{
    return m_HalfRecord;
}

std::uint32_t ClPRSetupCalibrationDataBase::GetGain(std::uint8_t mode)
{
    return m_Gains[mode];
}

std::uint32_t ClPRSetupCalibrationDataBase::GetSecondTriple(std::uint8_t mode)
{
    return m_SecondTriples[mode];
}

std::vector<std::int32_t>& ClPRSetupCalibrationDataBase::GetModeList(std::uint8_t mode)
{
    // The reference stays valid when other modes are added, since map entries do not move.
    return m_ModeLists[mode];
}
