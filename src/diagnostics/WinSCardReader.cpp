/*
 * Reaches the PC/SC smart-card service for one reader, with each service call made on a separate
 * library thread so that a service that stops answering cannot block the caller for ever. All
 * calls go through Ask, whose lambdas take copies of the handles and names they need and return
 * their results by value. The constructor obtains the context, SetReader stores a name and share
 * mode, Connect obtains the card handle, and GetATR reads from that card. The card and the context
 * are given back in the reverse order.
 */
#include "diagnostics/WinSCardReader.h"

#include "foundation/SourceLocation.h"
#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/Exception.h"

namespace {

// As a default argument, the location is taken where this function is called, so the exception
// carries the line of the failed step and not a line in here. The code is printed in upper-case
// hex without padding.
[[noreturn]] void ThrowCallFailed(const char* szCall, SCardCode nCode, std::int32_t nError,
                                  SourceLocation where = SourceLocation::current())
{
    char text[96];
    std::snprintf(text, sizeof text, "%s error: 0x%X", szCall, static_cast<unsigned>(nCode));
    throw ClException(text, nError, true, "WinSCardReader", static_cast<std::int32_t>(where.line()));
}

// %g drops needless zeros: a bound of 10000 ms reads "10" and one of 2500 ms reads "2.5".
std::string NotAnsweredText(const char* szCall, std::chrono::milliseconds bound)
{
    char szSeconds[32];
    std::snprintf(szSeconds, sizeof szSeconds, "%g", static_cast<double>(bound.count()) / 1000.0);
    return std::string(szCall) + ": the smart-card service did not answer within " + szSeconds + " s";
}

} // namespace

// The lambda holds its own share of the service and never touches this object, because a call
// given up on may still be running after the reader is destroyed.
template <class TFn>
auto WinSCardReader::Ask(const char* szCall, TFn fn)
{
    try {
        return m_pThread->Call(szCall, [pService = m_pService, fn = std::move(fn)]() mutable { return fn(*pService); });
    } catch (const ClExLibraryCallHung& e) {
        // Keeps the library name of the caught exception but replaces its text with one that names
        // the call and the bound.
        throw ClExLibraryCallHung(e.GetLibrary(), NotAnsweredText(szCall, m_pThread->GetBound()));
    }
}

WinSCardReader::WinSCardReader(std::shared_ptr<ISmartCard> pService, std::shared_ptr<ClLibraryThread> pThread)
    : m_pService(std::move(pService)), m_pThread(std::move(pThread))
{
    const auto [code, hContext] = Ask("SCardEstablishContext", [](ISmartCard& service) {
        SCardContextHandle hNew = 0;
        const SCardCode nCode = service.EstablishContext(hNew);
        return std::pair(nCode, hNew);
    });
    // Without a service m_bContext stays false, which ListReaders answers with an empty list and
    // Close with no release.
    if (code == kSCardErrorNoService)
        return;
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardEstablishContext", code, QRK_ERROR_DEVICE_OPEN_FAIL);
    // Set only after success: if the constructor throws, the destructor does not run, and there is
    // no context to give back.
    m_hContext = hContext;
    m_bContext = true;
}

WinSCardReader::~WinSCardReader()
{
    // A service that left a call unanswered takes none more; Close names a clean-up that hangs.
    if (m_pThread->IsHung())
        return;
    try {
        Close();
    } catch (...) {
        // Only on the way out of another failure, which is the one the section tells.
    }
}

void WinSCardReader::Close()
{
    // The card goes first, since its handle was obtained through the context released below.
    Disconnect();
    if (!m_bContext)
        return;
    // Cleared before the call, so that a release that throws is not tried again by a second Close
    // or the destructor.
    m_bContext = false;
    Ask("SCardReleaseContext", [hContext = m_hContext](ISmartCard& service) { service.ReleaseContext(hContext); });
}

void WinSCardReader::SetReader(const std::string& strReader, std::uint32_t nShareMode)
{
    // The old card is let go while the old name is still stored, so m_hCard never belongs to a
    // reader other than m_strReader.
    Disconnect();
    m_strReader = strReader;
    m_nShareMode = nShareMode;
}

void WinSCardReader::ListReaders(std::vector<std::string>& vReaders)
{
    vReaders.clear();
    if (!m_bContext)
        return;
    const auto [code, names] = Ask("SCardListReaders", [hContext = m_hContext](ISmartCard& service) {
        std::string strNames;
        const SCardCode nCode = service.ListReaders(hContext, strNames);
        return std::pair(nCode, std::move(strNames));
    });
    // Having no reader attached is an ordinary result: the list, already cleared, stays empty.
    if (code == kSCardErrorNoReadersAvailable)
        return;
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardListReaders", code, QRK_ERROR_FROM_SYSTEM_FUNCTION);
    // Names ended by a zero byte each; an empty name (or the end of the text) ends the list.
    for (std::size_t start = 0; start < names.size();) {
        // "A\0B\0\0" gives A from 0 to 1 and B from 2 to 3; at 4 the name is empty and the loop
        // ends. A last name without its zero byte runs to the end of the text.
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
    const auto [code, state] =
        Ask("SCardGetStatusChange", [hContext = m_hContext, strReader = m_strReader](ISmartCard& service) {
            std::uint32_t nState = 0;
            // The unaware state with a timeout of 0 makes the service report the present state at
            // once instead of waiting for a change.
            const SCardCode nCode = service.GetStatusChange(hContext, strReader, kSCardStateUnaware, 0, nState);
            return std::pair(nCode, nState);
        });
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardGetStatusChange", code, QRK_ERROR_FROM_SYSTEM_FUNCTION);
    return state & ~kSCardStateChanged;
}

SCardCode WinSCardReader::ConnectWith(std::uint32_t nShareMode)
{
    struct STConnected
    {
        SCardCode nCode = kSCardSuccess;
        SCardCardHandle hCard = 0;
        std::uint32_t nActiveProtocol = 0;
    };
    const STConnected connected =
        Ask("SCardConnect", [hContext = m_hContext, strReader = m_strReader, nShareMode](ISmartCard& service) {
            // Both protocols are offered; the service picks one and reports it in nActiveProtocol.
            constexpr std::uint32_t kProtocols = kSCardProtocolT0 | kSCardProtocolT1;
            STConnected result;
            result.nCode =
                service.Connect(hContext, strReader, nShareMode, kProtocols, result.hCard, result.nActiveProtocol);
            return result;
        });
    // Stored whatever the code says, so the caller must clear the handle on failure, as Connect
    // does.
    m_hCard = connected.hCard;
    m_nActiveProtocol = connected.nActiveProtocol;
    return connected.nCode;
}

void WinSCardReader::Connect()
{
    Disconnect();
    SCardCode code = ConnectWith(m_nShareMode);
    if (code == kSCardErrorSharingViolation) {
        // The fallback is remembered: later connects begin with shared mode until SetReader stores
        // another.
        m_nShareMode = kSCardShareShared;
        code = ConnectWith(m_nShareMode);
    }
    if (code != kSCardSuccess) {
        // Keeps Disconnect from handing the service a handle of a failed connect.
        m_hCard = 0;
        ThrowCallFailed("SCardConnect", code, QRK_ERROR_INTERNAL);
    }
}

void WinSCardReader::Disconnect()
{
    // The member is zeroed before the call, so a disconnect that hangs is not repeated and a
    // second Disconnect does nothing.
    const SCardCardHandle hCard = std::exchange(m_hCard, 0);
    if (hCard != 0)
        Ask("SCardDisconnect", [hCard](ISmartCard& service) { service.Disconnect(hCard, kSCardLeaveCard); });
}

std::string WinSCardReader::GetATR()
{
    // The first of two calls passes no buffer and only learns the length; the second fetches that
    // many bytes.
    const auto [code, nLength] = Ask("SCardGetAttrib", [hCard = m_hCard](ISmartCard& service) {
        std::uint32_t nAttribLength = 0;
        const SCardCode nCode = service.GetAttrib(hCard, kSCardAttrAtrString, nullptr, nAttribLength);
        return std::pair(nCode, nAttribLength);
    });
    if (code != kSCardSuccess)
        ThrowCallFailed("SCardGetAttrib", code, QRK_ERROR_INTERNAL);
    // An ATR has at most 33 bytes; a larger length is the service's mistake and is bounded here.
    constexpr std::uint32_t kMaxAttribute = 1024;
    const auto [atrCode, atr] =
        Ask("SCardGetAttrib", [hCard = m_hCard, nRoom = std::min(nLength, kMaxAttribute)](ISmartCard& service) {
            std::vector<std::uint8_t> vAtr(nRoom);
            std::uint32_t nAtrLength = nRoom;
            const SCardCode nCode = service.GetAttrib(hCard, kSCardAttrAtrString, vAtr.data(), nAtrLength);
            // Cuts the buffer to the bytes written; a reported length above the room given cannot
            // enlarge it.
            vAtr.resize(std::min<std::size_t>(nAtrLength, vAtr.size()));
            return std::pair(nCode, std::move(vAtr));
        });
    if (atrCode != kSCardSuccess)
        ThrowCallFailed("SCardGetAttrib", atrCode, QRK_ERROR_INTERNAL);

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : atr) {
        // The high half comes first: 0x3B gives digits 3 and 11, so "3B " with its blank.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
        text += ' ';
    }
    return text;
}
