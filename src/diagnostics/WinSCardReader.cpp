#include "diagnostics/WinSCardReader.h"

#include "foundation/SourceLocation.h"
#include <algorithm>
#include <cstdio>

#include "foundation/Exception.h"

namespace {

[[noreturn]] void ThrowCallFailed(const char* szCall, SCardCode nCode, std::int32_t nError,
                                  SourceLocation where = SourceLocation::current())
{
    char text[96];
    std::snprintf(text, sizeof text, "%s error: 0x%X", szCall, static_cast<unsigned>(nCode));
    throw ClException(text, nError, true, "WinSCardReader", static_cast<std::int32_t>(where.line()));
}

} // namespace

WinSCardReader::WinSCardReader(ISmartCard& service) : m_Service(service)
{
    const SCardCode code = m_Service.EstablishContext(m_hContext);
    if (code == kSCardErrorNoService) {
        m_hContext = 0;
        return;
    }
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardEstablishContext", code, QRK_ERROR_DEVICE_OPEN_FAIL);
    m_bContext = true;
}

WinSCardReader::~WinSCardReader()
{
    Disconnect();
    if (m_bContext)
        m_Service.ReleaseContext(m_hContext);
    m_bContext = false;
}

void WinSCardReader::SetReader(const std::string& strReader, std::uint32_t nShareMode)
{
    Disconnect();
    m_strReader = strReader;
    m_nShareMode = nShareMode;
}

void WinSCardReader::ListReaders(std::vector<std::string>& vReaders)
{
    vReaders.clear();
    if (!m_bContext)
        return;
    std::string names;
    const SCardCode code = m_Service.ListReaders(m_hContext, names);
    if (code == kSCardErrorNoReadersAvailable)
        return;
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardListReaders", code, QRK_ERROR_FROM_SYSTEM_FUNCTION);
    // Names ended by a zero byte each; an empty name (or the end of the text) ends the list.
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = names.find('\0', start);
        const std::size_t stop = end == std::string::npos ? names.size() : end;
        if (stop == start)
            break;
        vReaders.push_back(names.substr(start, stop - start));
        start = stop + 1;
    }
}

std::uint32_t WinSCardReader::GetStatus()
{
    std::uint32_t state = 0;
    const SCardCode code = m_Service.GetStatusChange(m_hContext, m_strReader, kSCardStateUnaware, 0, state);
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardGetStatusChange", code, QRK_ERROR_FROM_SYSTEM_FUNCTION);
    return state & ~kSCardStateChanged;
}

void WinSCardReader::Connect()
{
    Disconnect();
    constexpr std::uint32_t kProtocols = kSCardProtocolT0 | kSCardProtocolT1;
    SCardCode code = m_Service.Connect(m_hContext, m_strReader, m_nShareMode, kProtocols, m_hCard, m_nActiveProtocol);
    if (code == kSCardErrorSharingViolation) {
        m_nShareMode = kSCardShareShared;
        code = m_Service.Connect(m_hContext, m_strReader, m_nShareMode, kProtocols, m_hCard, m_nActiveProtocol);
    }
    if (code != kSCardSuccess) {
        m_hCard = 0;
        ThrowCallFailed("SCardConnect", code, QRK_ERROR_INTERNAL);
    }
}

void WinSCardReader::Disconnect()
{
    if (m_hCard != 0)
        m_Service.Disconnect(m_hCard, kSCardLeaveCard);
    m_hCard = 0;
}

std::string WinSCardReader::GetATR()
{
    std::uint32_t length = 0;
    SCardCode code = m_Service.GetAttrib(m_hCard, kSCardAttrAtrString, nullptr, length);
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardGetAttrib", code, QRK_ERROR_INTERNAL);
    // An ATR has at most 33 bytes; a larger length is the service's mistake and is bounded here.
    constexpr std::uint32_t kMaxAttribute = 1024;
    if (length > kMaxAttribute)
        length = kMaxAttribute;
    std::vector<std::uint8_t> atr(length);
    code = m_Service.GetAttrib(m_hCard, kSCardAttrAtrString, atr.data(), length);
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardGetAttrib", code, QRK_ERROR_INTERNAL);
    atr.resize(std::min<std::size_t>(length, atr.size()));

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : atr) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
        text += ' ';
    }
    return text;
}
