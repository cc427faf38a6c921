/*
 * Answers platform queries from values a test sets beforehand, so no real hardware or service is
 * touched. The lookups return an empty result for anything not scripted. The processor ties its
 * counter to its virtual clock, and the smart-card service logs each call before deciding its
 * result, keeps a table from card handle to reader name, and counts open contexts and cards so
 * that a test can see whether they return to zero.
 */
#include "support/FakeSystemFacts.h"

#include <cstring>
#include <stdexcept>

std::optional<STFileVersion> FakeOsFacts::ReadFileVersion(const std::string& strPath)
{
    const auto version = versions.find(strPath);
    if (version == versions.end())
        return std::nullopt;
    return version->second;
}

namespace {

// Packs four characters into a register value in host byte order; sz needs at least four bytes and
// no terminator is copied.
std::uint32_t Text4(const char* sz)
{
    std::uint32_t value = 0;
    std::memcpy(&value, sz, 4);
    return value;
}

} // namespace

FakeProcessor FakeProcessor::Intel(const std::string& strBrand, std::uint64_t nMHz)
{
    FakeProcessor processor;
    processor.nMHz = nMHz;
    // The highest basic leaf is 4, so the core leaf below is within range. CPUID gives the vendor
    // text in the order EBX, EDX, ECX, hence "ntel" stands before "ineI" here.
    processor.leaves[{0, 0}] = {4, Text4("Genu"), Text4("ntel"), Text4("ineI")};
    // Family 6, model 0xA; TSC, MMX, SSE, SSE2.
    processor.leaves[{1, 0}] = {0x000306A9, 0, 0, 0x00000010 | 0x00800000 | 0x02000000 | 0x04000000};
    // Bits 26 to 31 hold the core count less one, so 3 means four cores.
    processor.leaves[{4, 0}] = {3u << 26, 0, 0, 0};
    // Announces extended leaves up to 0x80000004, the last of the three that carry the brand
    // string.
    processor.leaves[{0x80000000, 0}] = {0x80000004, 0, 0, 0};
    char brand[48] = {};
    // At most 47 characters are copied, so the zeroed buffer keeps its terminator.
    std::strncpy(brand, strBrand.c_str(), sizeof brand - 1);
    // Each leaf carries 16 bytes: i = 1 puts bytes 16 to 31 into leaf 0x80000003.
    for (std::uint32_t i = 0; i < 3; ++i) {
        STCpuidRegisters& regs = processor.leaves[{0x80000002 + i, 0}];
        std::memcpy(&regs.nEax, brand + 16 * i, 4);
        std::memcpy(&regs.nEbx, brand + 16 * i + 4, 4);
        std::memcpy(&regs.nEcx, brand + 16 * i + 8, 4);
        std::memcpy(&regs.nEdx, brand + 16 * i + 12, 4);
    }
    return processor;
}

STCpuidRegisters FakeProcessor::Cpuid(std::uint32_t nLeaf, std::uint32_t nSubLeaf)
{
    const auto leaf = leaves.find({nLeaf, nSubLeaf});
    return leaf == leaves.end() ? STCpuidRegisters{} : leaf->second;
}

void FakeProcessor::Sleep(std::chrono::milliseconds duration)
{
    m_now += duration;
    // One MHz is 1000 ticks per millisecond, so a 10 ms sleep at 2000 MHz adds 20,000,000 ticks. A
    // frequency measured from both clocks thus comes out as exactly nMHz.
    m_nCounter += static_cast<std::uint64_t>(duration.count()) * nMHz * 1000;
}

std::unique_ptr<IPriorityBoost> FakeProcessor::RaisePriority()
{
    return std::make_unique<IPriorityBoost>();
}

std::vector<std::string> FakeSystemFacts::SystemInformation() const
{
    if (informationFailure)
        throw std::runtime_error(*informationFailure);
    return information;
}

std::optional<std::string> FakeSystemFacts::EnvironmentVariable(const std::string& strName) const
{
    const auto value = environment.find(strName);
    if (value == environment.end())
        return std::nullopt;
    return value->second;
}

const FakeSmartCard::STReader* FakeSmartCard::Find(const std::string& strReader) const
{
    for (const auto& [name, reader] : readers) {
        if (name == strReader)
            return &reader;
    }
    return nullptr;
}

SCardCode FakeSmartCard::EstablishContext(SCardContextHandle& hContext)
{
    vCalls.push_back("EstablishContext");
    // A scripted failure leaves the handle and the open count untouched, so the caller has nothing
    // to release.
    if (nContextCode != kSCardSuccess)
        return nContextCode;
    hContext = 7;
    ++nOpenContexts;
    return kSCardSuccess;
}

SCardCode FakeSmartCard::ReleaseContext(SCardContextHandle)
{
    vCalls.push_back("ReleaseContext");
    --nOpenContexts;
    return kSCardSuccess;
}

SCardCode FakeSmartCard::ListReaders(SCardContextHandle, std::string& strNames)
{
    vCalls.push_back("ListReaders");
    if (nListCode != kSCardSuccess)
        return nListCode;
    // Checked before the empty case, so a raw list is handed out even when no readers are
    // scripted.
    if (rawList) {
        strNames = *rawList;
        return kSCardSuccess;
    }
    if (readers.empty())
        return kSCardErrorNoReadersAvailable;
    strNames.clear();
    for (const auto& [name, reader] : readers)
        strNames += name + '\0';
    // A second NUL closes the list: readers "A" and "B" give A, NUL, B, NUL, NUL.
    strNames += '\0';
    return kSCardSuccess;
}

SCardCode FakeSmartCard::GetStatusChange(SCardContextHandle, const std::string& strReader, std::uint32_t nCurrentState,
                                         std::uint32_t nTimeoutMs, std::uint32_t& nEventState)
{
    vCalls.push_back("GetStatusChange " + strReader + " " + std::to_string(nCurrentState) + " " +
                     std::to_string(nTimeoutMs));
    const STReader* reader = Find(strReader);
    if (reader == nullptr)
        return 0x80100009; // unknown reader
    // The state is set even when the scripted status code is a failure. The timeout is only
    // logged, never waited for.
    nEventState = reader->nState;
    return reader->nStatusCode;
}

SCardCode FakeSmartCard::Connect(SCardContextHandle, const std::string& strReader, std::uint32_t nShareMode,
                                 std::uint32_t nPreferredProtocols, SCardCardHandle& hCard,
                                 std::uint32_t& nActiveProtocol)
{
    vCalls.push_back("Connect " + strReader + " " + std::to_string(nShareMode) + " " +
                     std::to_string(nPreferredProtocols));
    const STReader* reader = Find(strReader);
    // Any share mode other than exclusive takes the shared code.
    const SCardCode code = reader == nullptr                    ? 0x80100009
                           : nShareMode == kSCardShareExclusive ? reader->nExclusiveConnectCode
                                                                : reader->nSharedConnectCode;
    if (code != kSCardSuccess)
        return code;
    // Handles count up from 100 and are not reused, so a stale handle cannot match a later card.
    hCard = m_hNextCard++;
    m_Cards[hCard] = strReader;
    nActiveProtocol = kSCardProtocolT1;
    ++nOpenCards;
    return kSCardSuccess;
}

SCardCode FakeSmartCard::Disconnect(SCardCardHandle hCard, std::uint32_t nDisposition)
{
    vCalls.push_back("Disconnect " + std::to_string(nDisposition));
    // A handle works once; a second disconnect fails here and leaves the open count alone.
    if (m_Cards.erase(hCard) == 0)
        return 0x80100003; // invalid handle
    --nOpenCards;
    return kSCardSuccess;
}

SCardCode FakeSmartCard::GetAttrib(SCardCardHandle hCard, std::uint32_t nAttrId, std::uint8_t* pBuffer,
                                   std::uint32_t& nLength)
{
    vCalls.push_back("GetAttrib " + std::to_string(nAttrId));
    const auto card = m_Cards.find(hCard);
    if (card == m_Cards.end())
        return 0x80100003;
    const STReader* reader = Find(card->second);
    if (reader->nAttribCode != kSCardSuccess)
        return reader->nAttribCode;
    // A null buffer asks for the length only, so callers can size their buffer and call again.
    if (pBuffer == nullptr) {
        nLength = static_cast<std::uint32_t>(reader->atr.size());
        return kSCardSuccess;
    }
    // On a short buffer nothing is copied and nLength keeps the caller's value.
    if (nLength < reader->atr.size())
        return kSCardErrorInsufficientBuffer;
    std::memcpy(pBuffer, reader->atr.data(), reader->atr.size());
    nLength = static_cast<std::uint32_t>(reader->atr.size());
    return kSCardSuccess;
}
