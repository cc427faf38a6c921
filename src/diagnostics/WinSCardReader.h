#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SmartCard.h"

// One smart-card reader of the PC/SC service. Owns the service context and the card connection:
// the card is disconnected before every new connect or reader change and on destruction, the
// context released on destruction. Failures throw ClException ("<call> error: 0x<code>").
class WinSCardReader
{
public:
    // A missing service leaves the reader without context (HasContext false) and without error.
    explicit WinSCardReader(ISmartCard& service);
    ~WinSCardReader();

    WinSCardReader(const WinSCardReader&) = delete;
    WinSCardReader& operator=(const WinSCardReader&) = delete;

    bool HasContext() const { return m_bContext; }
    void SetReader(const std::string& strReader, std::uint32_t nShareMode);
    // The reader names in the service's order; empty without context or without readers.
    void ListReaders(std::vector<std::string>& vReaders);
    // The reader's event state without the changed flag.
    std::uint32_t GetStatus();
    // Connects with the stored share mode; a card held by another program is shared instead.
    void Connect();
    void Disconnect();
    // The card's answer to reset as "3B 02 14 50 " (two upper-case digits and a blank per byte).
    std::string GetATR();

private:
    ISmartCard& m_Service;
    std::string m_strReader;
    std::uint32_t m_nShareMode = kSCardShareExclusive;
    SCardContextHandle m_hContext = 0;
    SCardCardHandle m_hCard = 0;
    std::uint32_t m_nActiveProtocol = 0;
    bool m_bContext = false;
};
