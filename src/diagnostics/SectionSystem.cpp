// The report's operating-system, hardware and remote-desktop sections.

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "foundation/SystemInformation.h"
#include "platform/SystemFacts.h"

namespace {

// Writes the report's system sections from the facts the platform object supplies. Each section
// starts the shared section timer first and logs the elapsed time last, and puts its findings both
// into the collected HTML and into the plain status log. The outcome goes back through the return
// value: the operating-system section gives 0 or 1, the other two true or false. VersionLine only
// builds the text of the line that the first section writes under its last title.
std::string VersionLine(const STOsVersionRecord& record)
{
    constexpr std::uint16_t kSuiteEmbeddedNt = 0x40;
    std::string line = (boost::format("Version: %u.%u.%u, PlatformId: %u, CSDVersion: %s, ServicePack: %u.%u, "
                                      "SuiteMask:%x") %
                        record.nMajor % record.nMinor % record.nBuild % record.nPlatformId % record.strServicePack %
                        record.nServicePackMajor % record.nServicePackMinor % record.nSuiteMask)
                           .str();
    // The mask can hold several suites at once, so one bit is tested rather than the whole value:
    // 0x150 & 0x40 is 0x40 and adds the suffix, 0x110 & 0x40 is 0 and does not.
    if (record.nSuiteMask & kSuiteEmbeddedNt)
        line += " (VER_SUITE_EMBEDDEDNT)";
    // The product type is a number, never a character.
    line += ", ProductType: " + std::to_string(static_cast<unsigned>(record.nProductType));
    return line;
}

} // namespace

// Returns 1 only when reading the facts inside the try block throws. A missing PATH or version
// record is logged as an error but leaves the result at 0.
int ClSystemDiagnostic::LogOperatingSystem()
{
    StartSectionTimer();
    int nResult = 0;
    const ISystemFacts& facts = *m_Platform.m_pSystemFacts;

    LogTitle("Operating System");
    LogInfo(GetWindowsVersionName(facts.OsFacts()));

    const auto reportFailure = [&](const char* szWhat) {
        LogError(std::string("ERROR: ") + szWhat);
        nResult = 1;
    };
    // A throw skips the rest of this block, so the PATH and registry parts may be missing, but the
    // version record and the elapsed time still follow.
    try {
        // Read in full before the pre block is opened, so a throw here leaves no open tag behind.
        const std::vector<std::string> lines = facts.SystemInformation();
        AppendHtml("<pre>\n");
        for (const std::string& line : lines) {
            // AppendHtml instead of WriteHtml: inside pre the newline already breaks the line, and
            // WriteHtml would add a br to it. Only the HTML copy is escaped.
            AppendHtml(HtmlEscape(line) + "\n");
            WriteText(line);
        }
        AppendHtml("</pre><br>\n");
        WriteText("");

        LogTitle("Environment Variables");
        LogInfo("PATH");
        if (const std::optional<std::string> path = facts.EnvironmentVariable("PATH"))
            LogInfo(*path);
        else
            LogError("Unable to get environment variable");

        LogTitle("Registry");
        if (facts.MayWriteSystemConfiguration())
            LogInfo("Registry opened successful with write permission.");
        else
            LogInfo("Registry opened with read-only permission.");
    } catch (const ClException& e) {
        reportFailure(e.what());
    } catch (const std::exception& e) {
        reportFailure(e.what());
    }

    LogTitle("OSVERSIONINFO");
    if (const std::optional<STOsVersionRecord> record = facts.VersionRecord())
        LogInfo(VersionLine(*record));
    else
        LogError("GetVersionExA failed:");

    LogElapsedTime();
    return nResult;
}

// The result depends on the memory query alone; whatever the processor facts say, they do not turn
// it false.
bool ClSystemDiagnostic::LogHardwareInformation()
{
    StartSectionTimer();
    const ISystemFacts& facts = *m_Platform.m_pSystemFacts;
    const ClCPUInfo cpu(facts.Processor());

    LogTitle("Hardware Information");
    AppendHtml("<table style=\"font-size:8.25pt\" width=800>\n");
    const std::string name = cpu.GetName();
    AppendHtml((boost::format("<tr bgcolor=silver><td>CPU name</td><td>%s</td></tr>\n") % HtmlEscape(name)).str());
    // A virtual machine's cpuid often tells a topology other than the processors its system has
    // online; the system's count is the one that holds for this run.
    const std::optional<int> online = facts.OnlineProcessorCount();
    // With 4 processors online and a cpuid count of 8, the report says 4; the cpuid count is used
    // only when the system gives none.
    const int nCores = online ? *online : cpu.GetCoreCount();
    AppendHtml((boost::format("<tr><td>CPU cores</td><td>%d</td></tr>\n") % nCores).str());
    // The name and core lines each end their own line; WriteText's line end is that end.
    WriteText((boost::format("CPU name: %|25t| %s") % name).str());
    WriteText((boost::format("CPU cores: %|25t| %d") % nCores).str());

    std::size_t nSize = 0;
    // The first call passes no buffer and only learns the needed size through nSize; the second
    // one fills the buffer.
    cpu.GetFeatures(nullptr, nSize);
    // At least one zeroed byte, so that the text built from data() below is a valid empty string
    // even when the size came back as 0.
    std::vector<char> features(std::max<std::size_t>(nSize, 1), '\0');
    nSize = features.size();
    cpu.GetFeatures(features.data(), nSize);
    const std::string featureText(features.data());
    AppendHtml(
        (boost::format("<tr bgcolor=silver><td>CPU features</td><td>%s</td></tr>\n") % HtmlEscape(featureText)).str());
    WriteText((boost::format("CPU features: %|25t| %s\n") % featureText).str());

    bool bResult = true;
    const STMemoryQuery memory = facts.Memory();
    if (memory.bRead) {
        // Shifting by 20 divides by 1,048,576 and rounds down: 8,589,934,592 bytes give 8192 MB,
        // one byte less gives 8191.
        const std::uint64_t nTotalMB = memory.nTotalBytes >> 20;
        const std::uint64_t nAvailableMB = memory.nAvailableBytes >> 20;
        AppendHtml((boost::format("<tr><td>Total physical memory</td><td>%d MB</td></tr>\n") % nTotalMB).str());
        AppendHtml(
            (boost::format("<tr bgcolor=silver><td>Available physical memory</td><td>%d MB</td></tr>\n") % nAvailableMB)
                .str());
        AppendHtml("</table><br>\n");
        WriteText((boost::format("Total physical memory: %|25t| %d MB\n") % nTotalMB).str());
        WriteText((boost::format("Available physical memory: %|25t| %d MB\n") % nAvailableMB).str());
    } else {
        // The table is closed before the error is logged, so that the error line stands below the
        // table and not between its rows.
        AppendHtml("</table>");
        LogError((boost::format("ERROR: Memory check caused error: %d\n") % memory.nError).str());
        bResult = false;
    }

    LogElapsedTime();
    return bResult;
}

// Returns true for a local session. The run turns false into a warning, not a failure.
bool ClSystemDiagnostic::LogRemoteDesktop()
{
    StartSectionTimer();
    LogTitle("Remote Desktop Connection");
    const bool bRemote = m_Platform.m_pSystemFacts->IsRemoteSession();
    if (bRemote)
        LogWarning("Remote desktop connection detected. KM1 and KM2 scanner may not work correctly.");
    else
        LogInfo("Remote desktop connection not used.");
    LogElapsedTime();
    return !bRemote;
}
