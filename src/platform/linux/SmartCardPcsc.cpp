/*
 * Adapts the ISmartCard interface to the PC/SC C API: each call converts handle and integer
 * widths, makes its library call and passes the result through ToSCardCode. The object holds no
 * state, so contexts and card handles belong to the caller. A context comes first; it serves to
 * list readers, wait for a status change and connect, and the card handle from Connect then serves
 * GetAttrib and Disconnect.
 */
#include "platform/linux/SmartCardPcsc.h"

#include <winscard.h>

#include <memory>

SCardCode ToSCardCode(long nCode)
{
    // Masking makes a sign-extended code equal to its zero-extended form: 0xFFFFFFFF8010000A and
    // 0x8010000A both give 0x8010000A.
    return static_cast<SCardCode>(static_cast<unsigned long>(nCode) & 0xFFFFFFFFUL);
}

std::uint32_t WithoutEventCounter(unsigned long nEventState)
{
    // For example 0x00030022, three events counted, gives 0x0022.
    return static_cast<std::uint32_t>(nEventState & 0xFFFFUL);
}

namespace {

class PcscSmartCard : public ISmartCard
{
public:
    SCardCode EstablishContext(SCardContextHandle& hContext) override
    {
        SCARDCONTEXT context = 0;
        const LONG code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
        hContext = static_cast<SCardContextHandle>(context);
        return ToSCardCode(code);
    }

    SCardCode ReleaseContext(SCardContextHandle hContext) override
    {
        return ToSCardCode(SCardReleaseContext(static_cast<SCARDCONTEXT>(hContext)));
    }

    SCardCode ListReaders(SCardContextHandle hContext, std::string& strNames) override
    {
        strNames.clear();
        char* pNames = nullptr;
        // With this length the library allocates the buffer itself and stores its address in
        // pNames, which is why the address of the pointer is passed as a char*.
        DWORD nLength = SCARD_AUTOALLOCATE;
        const LONG code =
            SCardListReaders(static_cast<SCARDCONTEXT>(hContext), nullptr, reinterpret_cast<char*>(&pNames), &nLength);
        if (code != SCARD_S_SUCCESS || pNames == nullptr)
            return ToSCardCode(code);
        // The library's buffer has to go back through SCardFreeMemory with the same context; the
        // unique_ptr does this even when the copy below throws.
        const auto release = [hContext](char* p) { SCardFreeMemory(static_cast<SCARDCONTEXT>(hContext), p); };
        const std::unique_ptr<char, decltype(release)> names(pNames, release);
        // The length is passed because the names are separated by null characters; assigning from
        // the pointer alone would keep just the first reader.
        strNames.assign(names.get(), nLength);
        return kSCardSuccess;
    }

    SCardCode GetStatusChange(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nCurrentState,
                              std::uint32_t nTimeoutMs, std::uint32_t& nEventState) override
    {
        SCARD_READERSTATE state{};
        state.szReader = strReader.c_str();
        state.dwCurrentState = nCurrentState;
        const LONG code = SCardGetStatusChange(static_cast<SCARDCONTEXT>(hContext), nTimeoutMs, &state, 1);
        nEventState = WithoutEventCounter(state.dwEventState);
        return ToSCardCode(code);
    }

    SCardCode Connect(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nShareMode,
                      std::uint32_t nPreferredProtocols, SCardCardHandle& hCard,
                      std::uint32_t& nActiveProtocol) override
    {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        const LONG code = SCardConnect(static_cast<SCARDCONTEXT>(hContext), strReader.c_str(), nShareMode,
                                       nPreferredProtocols, &card, &protocol);
        hCard = static_cast<SCardCardHandle>(card);
        nActiveProtocol = static_cast<std::uint32_t>(protocol);
        return ToSCardCode(code);
    }

    SCardCode Disconnect(SCardCardHandle hCard, std::uint32_t nDisposition) override
    {
        return ToSCardCode(SCardDisconnect(static_cast<SCARDHANDLE>(hCard), nDisposition));
    }

    SCardCode GetAttrib(SCardCardHandle hCard, std::uint32_t nAttrId, std::uint8_t* pBuffer,
                        std::uint32_t& nLength) override
    {
        // DWORD is wider than the caller's 32-bit length here, so the library gets a variable of
        // its own: buffer size in, attribute length out.
        DWORD length = nLength;
        const LONG code = SCardGetAttrib(static_cast<SCARDHANDLE>(hCard), nAttrId, pBuffer, &length);
        nLength = static_cast<std::uint32_t>(length);
        return ToSCardCode(code);
    }
};

} // namespace

std::shared_ptr<ISmartCard> CreatePcscSmartCard()
{
    return std::make_shared<PcscSmartCard>();
}
