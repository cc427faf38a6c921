/*
 * Forwards a test's scenario calls to the KMFake* functions bound from the fake scan library,
 * while the call log and scripted answers go through m_Common, opened on the same file. The state
 * therefore lives in the library, not in this object, so the constructor resets it once the
 * pointers are bound and the destructor resets it again. Strings, arrays and vectors cross the C
 * boundary as bare pointers, with a size where the length can vary.
 */
#include "fakes/kmscanapi/KMScanFake.h"

#include "sdk/KM1Wrapper.h"

std::filesystem::path KMScanFakeBesideExecutable()
{
    return LocateLibrary(ClZelmorixKM1Wrapper::kLibraryName);
}

ClKMScanFake::ClKMScanFake(const std::filesystem::path& file) : m_Common(file)
{
    m_Library.Open(file.string().c_str());
    m_Library.BindEntryPoint("KMFakeReset", m_pReset);
    m_Library.BindEntryPoint("KMFakeSetDevice", m_pSetDevice);
    m_Library.BindEntryPoint("KMFakeSetInterfaceStatus", m_pSetInterfaceStatus);
    m_Library.BindEntryPoint("KMFakeSetLibraryVersion", m_pSetLibraryVersion);
    m_Library.BindEntryPoint("KMFakeFailCall", m_pFailCall);
    m_Library.BindEntryPoint("KMFakeSetExtMemory", m_pSetExtMemory);
    m_Library.BindEntryPoint("KMFakeGetExtMemory", m_pGetExtMemory);
    m_Library.BindEntryPoint("KMFakeOpenHandleCount", m_pOpenHandleCount);
    m_Library.BindEntryPoint("KMFakeSetRawImageSize", m_pSetRawImageSize);
    m_Library.BindEntryPoint("KMFakeQueueFrame", m_pQueueFrame);
    m_Library.BindEntryPoint("KMFakeSetPinWord", m_pSetPinWord);
    m_Library.BindEntryPoint("KMFakeHoldCall", m_pHoldCall);
    m_Library.BindEntryPoint("KMFakeReleaseHolds", m_pReleaseHolds);
    m_Library.BindEntryPoint("KMFakeWaitForHolds", m_pWaitForHolds);
    // Runs after the binding because m_pReset is null until then; a scenario left in an already
    // loaded library is cleared here.
    m_pReset();
}

ClKMScanFake::~ClKMScanFake()
{
    // The body runs before the members are destroyed, so the bound pointer can still be called.
    m_pReset();
}

void ClKMScanFake::Reset()
{
    // The log and scripts are reset separately from the scan scenario, so both calls are needed
    // for a full reset.
    m_Common.Reset();
    m_pReset();
}

void ClKMScanFake::SetDevice(int nInterface, const STKMFakeDevice& device)
{
    // No lengths are passed: the serial is a fixed 8 bytes without a terminating zero, and each
    // version is 4 words.
    m_pSetDevice(nInterface, device.nModel, device.serial.data(), device.hardware.data(), device.firmware.data(),
                 device.nFlags, device.nWidth, device.nHeight);
}

void ClKMScanFake::SetInterfaceStatus(int nInterface, std::int32_t nStatus)
{
    m_pSetInterfaceStatus(nInterface, nStatus);
}

void ClKMScanFake::SetLibraryVersion(const std::array<std::uint16_t, 4>& version)
{
    m_pSetLibraryVersion(version.data());
}

void ClKMScanFake::FailCall(std::string_view entryPoint, int nCall, std::int32_t nLastError)
{
    // A string_view need not end in a zero, so a temporary copy supplies one and lives until the
    // call returns.
    m_pFailCall(std::string(entryPoint).c_str(), nCall, nLastError);
}

void ClKMScanFake::SetExtMemory(int nInterface, const std::vector<std::uint8_t>& memory)
{
    m_pSetExtMemory(nInterface, memory.data(), static_cast<std::int32_t>(memory.size()));
}

std::vector<std::uint8_t> ClKMScanFake::ExtMemory(int nInterface) const
{
    // The first call, with no buffer, only asks for the size; the second fills a vector of that
    // size.
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(m_pGetExtMemory(nInterface, nullptr, 0)));
    m_pGetExtMemory(nInterface, memory.data(), static_cast<std::int32_t>(memory.size()));
    return memory;
}

int ClKMScanFake::OpenHandleCount() const
{
    return m_pOpenHandleCount();
}

void ClKMScanFake::HoldCall(std::string_view entryPoint, int nCall)
{
    m_pHoldCall(std::string(entryPoint).c_str(), nCall);
}

void ClKMScanFake::ReleaseHolds()
{
    m_pReleaseHolds();
}

bool ClKMScanFake::WaitUntilHeld(int nHeld, std::chrono::milliseconds bound) const
{
    return m_pWaitForHolds(nHeld, static_cast<std::int32_t>(bound.count())) != 0;
}

bool ClKMScanFake::WaitUntilHeldCallsEnded(int nEnded, std::chrono::milliseconds bound) const
{
    // The sign selects what is counted: 2 ended calls are asked for as -2, while WaitUntilHeld
    // passes a positive count.
    return m_pWaitForHolds(-nEnded, static_cast<std::int32_t>(bound.count())) != 0;
}

void ClKMScanFake::ScriptAnswer(std::string_view entryPoint, std::int64_t nValue)
{
    m_Common.ScriptAnswer(entryPoint, nValue);
}

std::vector<std::string> ClKMScanFake::CallLog() const
{
    return m_Common.CallLog();
}

void ClKMScanFake::SetRawImageSize(int nInterface, std::int32_t nWidth, std::int32_t nHeight)
{
    m_pSetRawImageSize(nInterface, nWidth, nHeight);
}

void ClKMScanFake::QueueFrame(int nInterface, const std::vector<std::uint8_t>& frame)
{
    m_pQueueFrame(nInterface, frame.data(), static_cast<std::int32_t>(frame.size()));
}

void ClKMScanFake::SetPinWord(int nInterface, std::uint32_t nWord)
{
    m_pSetPinWord(nInterface, nWord);
}
