#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The PC/SC service. Return codes, states and flags are the 32-bit values of the PC/SC standard,
// whatever width the service's own types have on this machine.
using SCardCode = std::uint32_t;
using SCardContextHandle = std::intptr_t;
using SCardCardHandle = std::intptr_t;

inline constexpr SCardCode kSCardSuccess = 0x00000000;
inline constexpr SCardCode kSCardErrorInsufficientBuffer = 0x80100008;
inline constexpr SCardCode kSCardErrorSharingViolation = 0x8010000B;
inline constexpr SCardCode kSCardErrorNoService = 0x8010001D;
inline constexpr SCardCode kSCardErrorNoReadersAvailable = 0x8010002E;

inline constexpr std::uint32_t kSCardShareExclusive = 1;
inline constexpr std::uint32_t kSCardShareShared = 2;
inline constexpr std::uint32_t kSCardProtocolT0 = 1;
inline constexpr std::uint32_t kSCardProtocolT1 = 2;
inline constexpr std::uint32_t kSCardLeaveCard = 0;

inline constexpr std::uint32_t kSCardStateUnaware = 0x0000;
inline constexpr std::uint32_t kSCardStateChanged = 0x0002;
inline constexpr std::uint32_t kSCardStateUnavailable = 0x0008;
inline constexpr std::uint32_t kSCardStateEmpty = 0x0010;
inline constexpr std::uint32_t kSCardStatePresent = 0x0020;

inline constexpr std::uint32_t kSCardAttrAtrString = 0x00090303;

class ISmartCard
{
public:
    virtual ~ISmartCard() = default;

    // User scope.
    virtual SCardCode EstablishContext(SCardContextHandle& hContext) = 0;
    virtual SCardCode ReleaseContext(SCardContextHandle hContext) = 0;
    // The readers of all groups as one text of names, each ended by a zero byte.
    virtual SCardCode ListReaders(SCardContextHandle hContext, std::string& strNames) = 0;
    // The event state of one reader without the service's event counter (upper 16 bits).
    virtual SCardCode GetStatusChange(SCardContextHandle hContext, const std::string& strReader,
                                      std::uint32_t nCurrentState, std::uint32_t nTimeoutMs,
                                      std::uint32_t& nEventState) = 0;
    virtual SCardCode Connect(SCardContextHandle hContext, const std::string& strReader, std::uint32_t nShareMode,
                              std::uint32_t nPreferredProtocols, SCardCardHandle& hCard,
                              std::uint32_t& nActiveProtocol) = 0;
    virtual SCardCode Disconnect(SCardCardHandle hCard, std::uint32_t nDisposition) = 0;
    // With a null buffer only nLength is set to the attribute's length.
    virtual SCardCode GetAttrib(SCardCardHandle hCard, std::uint32_t nAttrId, std::uint8_t* pBuffer,
                                std::uint32_t& nLength) = 0;
};

// The system's PC/SC service through pcsc-lite.
std::shared_ptr<ISmartCard> CreatePcscSmartCard();
