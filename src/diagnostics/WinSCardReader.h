#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "platform/SmartCard.h"

// The library that carries the calls into the smart-card service, as the texts name it.
inline constexpr const char* kSmartCardLibrary = "libpcsclite.so.1";
// The time a call into the smart-card service may take before the section gives up on it: the service
// answers within milliseconds and none of the section's calls asks it to wait, but its client library
// waits for that answer without limit (a hung or stopped service).
inline constexpr std::chrono::milliseconds kSmartCardCallBound{10000};

// One smart-card reader of the PC/SC service. Owns the service context and the card connection:
// the card is disconnected before every new connect or reader change, and both are given back by Close
// or on destruction. Failures throw ClException ("<call> error: 0x<code>"). Every call
// into the service is made on the given thread; one not answered within its bound throws
// ClExLibraryCallHung ("<call>: the smart-card service did not answer within 10 s"), and the service
// takes no further call, not even the clean-up on destruction.
class WinSCardReader
{
public:
    // A missing service leaves the reader without context (HasContext false) and without error.
    WinSCardReader(std::shared_ptr<ISmartCard> pService, std::shared_ptr<ClLibraryThread> pThread);
    // Closes as Close does, but says nothing of a failure.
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
    // Disconnects the card and releases the context; only a call not answered throws.
    void Close();

private:
    // fn(service) on the service's thread; what it writes must be its own (a call given up on may still
    // return into it).
    template <class TFn>
    auto Ask(const char* szCall, TFn fn);
    SCardCode ConnectWith(std::uint32_t nShareMode);

    std::shared_ptr<ISmartCard> m_pService;
    std::shared_ptr<ClLibraryThread> m_pThread;
    std::string m_strReader;
    std::uint32_t m_nShareMode = kSCardShareExclusive;
    SCardContextHandle m_hContext = 0;
    SCardCardHandle m_hCard = 0;
    std::uint32_t m_nActiveProtocol = 0;
    bool m_bContext = false;
};
