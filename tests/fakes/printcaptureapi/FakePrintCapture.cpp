/*
 * Builds read-back JSON with a Base64 image in it and forwards scenario calls to the ZqvFake*
 * functions bound from the fake library. The log, scripts and holds go through m_Shared, opened on
 * the same file. Texts are sent with a pointer and a size, so the bytes of a version or read-back
 * reach the fake exactly as given, zeros included.
 */
#include "fakes/printcaptureapi/FakePrintCapture.h"

#include <algorithm>

std::string Base64Encode(const std::vector<std::uint8_t>& vBytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strText;
    for (std::size_t n = 0; n < vBytes.size(); n += 3) {
        // The last group may be short: 4 input bytes give one group of 3 and one with nLeft 1.
        const std::size_t nLeft = std::min<std::size_t>(3, vBytes.size() - n);
        std::uint32_t nGroup = 0;
        for (std::size_t k = 0; k < 3; ++k)
            nGroup = (nGroup << 8) | (k < nLeft ? vBytes[n + k] : 0u);
        // A group of nLeft bytes yields nLeft + 1 characters and is filled up with '='. The single
        // byte 0x4D becomes the group 0x4D0000, whose first two 6-bit values are 19 and 16, giving
        // "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            strText += k <= nLeft ? kAlphabet[(nGroup >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return strText;
}

std::string RawImageJson(std::string_view family, const std::vector<std::uint8_t>& vFile)
{
    // The family is inserted without JSON escaping, so it must not contain quotes or backslashes.
    return "{\"" + std::string(family) + "\":{\"PAD\":{\"RAWIMAGE\":\"" + Base64Encode(vFile) + "\"}}}";
}

ClFakePrintCapture::ClFakePrintCapture(const std::filesystem::path& file) : m_File(file), m_Shared(file)
{
    m_Library.Open(file.string().c_str());
    m_Library.BindEntryPoint("ZqvFakeResetScenario", m_pResetScenario);
    m_Library.BindEntryPoint("ZqvFakeAddScanner", m_pAddScanner);
    m_Library.BindEntryPoint("ZqvFakeShrinkScanners", m_pShrinkScanners);
    m_Library.BindEntryPoint("ZqvFakeSetVersion", m_pSetVersion);
    m_Library.BindEntryPoint("ZqvFakeSetImageSize", m_pSetImageSize);
    m_Library.BindEntryPoint("ZqvFakeAddPollResult", m_pAddPollResult);
    m_Library.BindEntryPoint("ZqvFakeSetReadBack", m_pSetReadBack);
    m_pResetScenario();
}

ClFakePrintCapture::~ClFakePrintCapture()
{
    // A held call left behind goes on into the scenario it was made in, before that is reset.
    m_Shared.ReleaseHolds();
    m_pResetScenario();
}

void ClFakePrintCapture::Reset()
{
    m_Shared.Reset();
    m_pResetScenario();
}

void ClFakePrintCapture::AddScanner(std::string_view family, std::string_view record)
{
    // Only the family needs a terminating zero; the record travels with its size.
    m_pAddScanner(std::string(family).c_str(), record.data(), record.size());
}

void ClFakePrintCapture::ShrinkScanners(std::int64_t nCount)
{
    m_pShrinkScanners(nCount);
}

void ClFakePrintCapture::SetVersion(std::int32_t nKind, std::string_view text)
{
    // The zero is counted in the size, so "1.2" is sent as 4 bytes.
    const std::string strBytes = std::string(text) + '\0';
    m_pSetVersion(nKind, strBytes.data(), strBytes.size());
}

void ClFakePrintCapture::SetVersionBytes(std::int32_t nKind, std::string_view bytes)
{
    m_pSetVersion(nKind, bytes.data(), bytes.size());
}

void ClFakePrintCapture::SetImageSize(std::int32_t nWidth, std::int32_t nHeight)
{
    m_pSetImageSize(nWidth, nHeight);
}

void ClFakePrintCapture::AddPollResult(double dScore, std::int32_t nLdError, std::int32_t nFingerDetect)
{
    m_pAddPollResult(dScore, nLdError, nFingerDetect);
}

void ClFakePrintCapture::SetReadBack(std::string_view text)
{
    const std::string strBytes = std::string(text) + '\0';
    m_pSetReadBack(strBytes.data(), strBytes.size());
}

std::vector<std::string> ClFakePrintCapture::Calls(std::string_view prefix) const
{
    std::vector<std::string> vCalls;
    for (const std::string& strLine : CallLog()) {
        // An empty prefix keeps the whole log, in its order.
        if (strLine.starts_with(prefix))
            vCalls.push_back(strLine);
    }
    return vCalls;
}
