/*
 * Lets a test steer the loaded fake library: the constructor binds the library's PRFake* controls
 * to function pointers, and the setters hand C++ values through them as plain pointers and counts.
 * Scripted answers, holds and the call log go through m_Common, made from the same file. The
 * scenario itself lives in the library, not in this object, so it is reset both at construction
 * and at destruction.
 */
#include "fakes/prscanapi/PRScanFake.h"

ClPRScanFake::ClPRScanFake(const std::filesystem::path& file) : m_Common(file)
{
    m_Library.Open(file.string().c_str());
    m_Library.BindEntryPoint("PRFakeReset", m_pReset);
    m_Library.BindEntryPoint("PRFakeSetDevices", m_pSetDevices);
    m_Library.BindEntryPoint("PRFakeSetSerial", m_pSetSerial);
    m_Library.BindEntryPoint("PRFakeSetVersion", m_pSetVersion);
    m_Library.BindEntryPoint("PRFakeSetFile", m_pSetFile);
    m_Library.BindEntryPoint("PRFakeSetResolution", m_pSetResolution);
    m_Library.BindEntryPoint("PRFakeSetUsbPowered", m_pSetUsbPowered);
    m_Library.BindEntryPoint("PRFakeSetHostile", m_pSetHostile);
    // Needs the binding above; it clears what an earlier user of the library may have set.
    m_pReset();
}

ClPRScanFake::~ClPRScanFake()
{
    // A held call left behind goes on into the scenario it was made in, before that is reset.
    m_Common.ReleaseHolds();
    m_pReset();
}

void ClPRScanFake::Reset()
{
    m_Common.Reset();
    m_pReset();
}

void ClPRScanFake::SetDevices(const std::vector<std::uint32_t>& ids)
{
    m_pSetDevices(ids.data(), static_cast<std::uint32_t>(ids.size()));
}

void ClPRScanFake::SetSerial(const std::string& text)
{
    m_pSetSerial(text.c_str());
}

void ClPRScanFake::SetVersion(const std::string& text)
{
    m_pSetVersion(text.c_str());
}

void ClPRScanFake::SetFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    m_pSetFile(name.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void ClPRScanFake::SetResolution(std::int32_t width, std::int32_t height)
{
    m_pSetResolution(width, height);
}

void ClPRScanFake::SetUsbPowered(std::int32_t value)
{
    m_pSetUsbPowered(value);
}

void ClPRScanFake::SetHostile(std::int32_t flags)
{
    m_pSetHostile(flags);
}

void ClPRScanFake::ScriptAnswer(std::string_view entryPoint, std::int64_t value)
{
    m_Common.ScriptAnswer(entryPoint, value);
}

std::vector<std::string> ClPRScanFake::CallLog() const
{
    return m_Common.CallLog();
}

std::vector<std::string> ClPRScanFake::Calls(std::string_view entryPoint) const
{
    std::vector<std::string> calls = CallLog();
    std::erase_if(calls, [&](const std::string& line) {
        // The name must be the whole line or be followed by a space, so asking for
        // PRScanAPISetCaptureSequence does not also return PRScanAPISetCaptureSequenceEx.
        return !(line == entryPoint || line.starts_with(std::string(entryPoint) + " "));
    });
    return calls;
}
