#pragma once

// A KM1 device memory as the calibration reader expects it: version "001", a name, the
// calibration record with its length, then the information header (length and its CRC-16) and
// the information block. Fields can be overwritten afterwards to make faulty memories.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CRC32.h"
#include "support/SimKM1Device.h"

struct STKM1MemoryLayout
{
    std::size_t nSize = 1408;
    std::string strName = "unit";
    std::size_t nRecordBytes = 100;        // including the 8-byte signature
    std::vector<std::uint8_t> information; // empty: no information header written
};

inline void PutU16(std::vector<std::uint8_t>& memory, std::size_t nAt, std::uint16_t nValue)
{
    memory[nAt] = static_cast<std::uint8_t>(nValue);
    memory[nAt + 1] = static_cast<std::uint8_t>(nValue >> 8);
}

inline void PutU32(std::vector<std::uint8_t>& memory, std::size_t nAt, std::uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        memory[nAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nValue >> (8 * i));
}

// Where the record starts and ends in a memory of this layout.
inline std::size_t RecordStart(const STKM1MemoryLayout& layout)
{
    return layout.strName.size() + 25;
}

inline std::size_t RecordEnd(const STKM1MemoryLayout& layout)
{
    return RecordStart(layout) + layout.nRecordBytes;
}

inline std::vector<std::uint8_t> KM1Memory(const STKM1MemoryLayout& layout)
{
    std::vector<std::uint8_t> memory(layout.nSize, 0);
    const char szVersion[] = "001";
    std::copy(szVersion, szVersion + 3, memory.begin() + 4);
    memory[20] = static_cast<std::uint8_t>(layout.strName.size());
    std::copy(layout.strName.begin(), layout.strName.end(), memory.begin() + 21);
    PutU32(memory, layout.strName.size() + 21, static_cast<std::uint32_t>(layout.nRecordBytes));
    const std::size_t nStart = RecordStart(layout);
    const std::uint8_t kSignature[] = {'C', 'A', 'L', 0, 'G', 'E', 'O', 0};
    std::copy(std::begin(kSignature), std::end(kSignature), memory.begin() + static_cast<std::ptrdiff_t>(nStart));
    for (std::size_t i = nStart + 8; i < RecordEnd(layout); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7);
    if (layout.information.empty())
        return memory;
    const std::size_t nEnd = RecordEnd(layout);
    PutU16(memory, nEnd, static_cast<std::uint16_t>(layout.information.size()));
    std::uint16_t nCrc = 0xFFFF;
    UpdateCrc16(nCrc, memory.data() + nEnd, 2);
    PutU16(memory, nEnd + 2, nCrc);
    std::copy(layout.information.begin(), layout.information.end(),
              memory.begin() + static_cast<std::ptrdiff_t>(nEnd + 4));
    return memory;
}

// An information block: signature, date and time, text.
inline std::vector<std::uint8_t> InfoBlock(std::uint16_t nYear, std::uint8_t nMonth, std::uint8_t nDay,
                                           std::uint8_t nHour, std::uint8_t nMinute, std::uint8_t nSecond,
                                           const std::string& strText)
{
    return Km1DatedInfoBlock(nYear, nMonth, nDay, nHour, nMinute, nSecond, strText);
}
