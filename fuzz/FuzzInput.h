#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The framing of a fuzz input that feeds several pieces to a reader: single bytes, and pieces with
// a 16-bit little-endian length in front (cut to what is left). The seed writer lays its inputs
// out with FuzzOutput, so a seed and the target read the same frames.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_pData(data), m_nSize(size) {}

    bool Empty() const { return m_nAt >= m_nSize; }
    std::uint8_t Byte() { return Empty() ? 0 : m_pData[m_nAt++]; }
    std::vector<std::uint8_t> Piece()
    {
        std::size_t length = Byte();
        length |= static_cast<std::size_t>(Byte()) << 8;
        return Take(length);
    }
    std::string Text()
    {
        const std::vector<std::uint8_t> bytes = Piece();
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> Rest() { return Take(m_nSize - std::min(m_nAt, m_nSize)); }

private:
    std::vector<std::uint8_t> Take(std::size_t length)
    {
        length = std::min(length, m_nSize - std::min(m_nAt, m_nSize));
        std::vector<std::uint8_t> bytes(m_pData + m_nAt, m_pData + m_nAt + length);
        m_nAt += length;
        return bytes;
    }

    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nAt = 0;
};

class FuzzOutput
{
public:
    FuzzOutput& Byte(std::uint8_t value)
    {
        m_Bytes.push_back(value);
        return *this;
    }
    FuzzOutput& Piece(const std::vector<std::uint8_t>& bytes)
    {
        const std::size_t length = std::min<std::size_t>(bytes.size(), 0xFFFF);
        Byte(static_cast<std::uint8_t>(length)).Byte(static_cast<std::uint8_t>(length >> 8));
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        return *this;
    }
    FuzzOutput& Text(const std::string& text) { return Piece(std::vector<std::uint8_t>(text.begin(), text.end())); }
    FuzzOutput& Rest(const std::vector<std::uint8_t>& bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};
