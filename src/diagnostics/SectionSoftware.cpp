// The report's installed-products, drivers and components sections.

#include "diagnostics/SectionSoftware.h"

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "foundation/SystemInformation.h"
#include "platform/SystemFactsSoftware.h"

namespace fs = std::filesystem;

namespace {

// The USB driver the maker's scanners use and that the driver list is searched for; kernels may
// also have it built in.
constexpr const char* kUsbDriverFile = "usbcore.ko";
// The module's name without the file ending, as BuiltInModuleVersion is asked for it when no
// loaded driver matches the file name above.
constexpr const char* kUsbDriverModule = "usbcore";

bool ContainsNoCase(const std::string& text, const char* szPart)
{
    return !boost::ifind_first(text, szPart).empty();
}

// Accepts digits and dots that begin with a digit: "2.19.0" passes, while "", ".5" and "2a" do
// not.
bool IsVersionSuffix(std::string_view text)
{
    return !text.empty() && text.front() >= '0' && text.front() <= '9' &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Walks one folder; the folders of the current descent are remembered so that a link back to one
// of them is reported instead of followed without end.
void CollectFiles(const ISoftwareFacts& facts, const fs::path& folder, std::vector<fs::path>& vFiles, bool bRecursive,
                  std::set<STFolderId>& descent)
{
    const std::optional<STFolderId> id = facts.FolderId(folder);
    // The insert fails just when this folder is already on the way down from the start. A folder
    // without an id is walked without this check.
    if (id && !descent.insert(*id).second)
        throw fs::filesystem_error("File system loop detected", folder,
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        // The status follows links, so a linked folder is entered like a real one, which is how a
        // loop can arise. A link whose target is missing counts as a file and is judged by its
        // name.
        if (fs::is_directory(fs::status(path))) {
            if (bRecursive)
                CollectFiles(facts, path, vFiles, bRecursive, descent);
        } else if (IsComponentFileName(path.filename().string())) {
            vFiles.push_back(path);
        }
    }
    // Taken out again on the way up, so that a folder reached through two links side by side is
    // walked twice and not mistaken for a loop.
    if (id)
        descent.erase(*id);
}

// A section that meets an exception closes its open table, reports the exception as an error line
// and fails; the run goes on.
template <class TBody>
bool Guarded(ClSystemDiagnostic& report, bool& bTableOpen, TBody&& body)
{
    std::string strError;
    try {
        return body();
    } catch (const ClException& e) {
        strError = e.what();
    } catch (const std::exception& e) {
        strError = e.what();
    }
    // The body sets bTableOpen as it writes the table's start and end. It is held by reference, so
    // its value at the moment of the throw decides whether a closing tag is due, and the error
    // line lands below the table.
    if (bTableOpen)
        report.AppendHtml("</table><br>\n");
    report.LogError(strError);
    return false;
}

} // namespace

std::string GetFileVersionText(const std::string& strPath)
{
    CVersionInfo info;
    if (!info.Read(strPath.c_str()))
        return {};
    int nMajor = -1, nMinor = -1, nBuild = -1, nRevision = -1;
    info.GetVersion(nMajor, nMinor, nBuild, nRevision);
    // A major number still at -1 means that the file was read but states no version.
    if (nMajor == -1)
        return {};
    return (boost::format("%ld.%ld.%ld.%ld") % nMajor % nMinor % nBuild % nRevision).str();
}

// The extension is compared without regard to case, so "DRIVER.SYS" counts. A versioned shared
// object has its last number as extension (".0" in "libname.so.2.19.0") and needs the second test.
bool IsComponentFileName(const std::string& strName)
{
    static constexpr std::array kExtensions = {".dll", ".exe", ".dpl", ".sys", ".so", ".ko"};
    const std::string extension = fs::path(strName).extension().string();
    if (std::any_of(kExtensions.begin(), kExtensions.end(),
                    [&](const char* szKnown) { return boost::iequals(extension, szKnown); }))
        return true;
    // "libname.so.2.19.0": the numbers after ".so." are the library's version.
    const std::size_t so = strName.find(".so.");
    // Skipping the 4 characters of ".so." leaves "2.19.0" to check. A position of 0 is refused,
    // since ".so.1" has no library name in front.
    return so != std::string::npos && so > 0 && IsVersionSuffix(std::string_view(strName).substr(so + 4));
}

bool ClSystemDiagnostic::LogInstalledProducts()
{
    // LogComponents and KeepComponentFilesUnlisted read this flag to decide whether to search the
    // program's own folder, so this section has to run before them.
    m_bSDKInstalled = false;
    StartSectionTimer();
    LogTitle("Installed Zelmorix Products");
    AppendHtml("<table style=\"font-size:8.25pt\">\n");
    AppendHtml("<tr><th>Version</th><th>Path</th></tr>\n");

    STPackageList list;
    try {
        list = m_Platform.m_pSoftwareFacts->InstalledPackages();
    } catch (const std::exception& e) {
        // The list is still empty after a throw, so the table gets its header alone and the reason
        // follows below it.
        list.strError = e.what();
    }

    bool bRow = false;
    for (const STInstalledPackage& package : list.packages) {
        // A package that states no publisher cannot be matched to the maker and is passed over.
        if (!package.strPublisher || !boost::istarts_with(*package.strPublisher, "ZELMORIX"))
            continue;
        const std::string name = package.strName.value_or("");
        std::string version = package.strVersion.value_or("");
        // A version that is stated but empty becomes a blank; one that is not stated at all stays
        // empty.
        if (package.strVersion && version.empty())
            version = " ";
        // Skipped before bRow flips, so that a nameless package does not upset the alternating row
        // colours.
        if (name.empty())
            continue;
        const bool bPlain = bRow;
        bRow = !bRow;
        AppendHtml((boost::format("<tr %s><td>%s</td><td>%s</td></tr>\n") % (bPlain ? "" : "bgcolor=silver") %
                    HtmlEscape(version) % HtmlEscape(name))
                       .str());
        WriteText((boost::format("%s %|25t| %s") % version % name).str());
        if (ContainsNoCase(name, "Zelmorix Fingerprint Scanner SDK") ||
            ContainsNoCase(name, "Zelmorix Omni Device SDK"))
            m_bSDKInstalled = true;
    }
    AppendHtml("</table><br>\n");

    // A package list that cannot be read says nothing about the maker's products: the step passes.
    if (!list.strError.empty())
        LogInfo(list.strError);
    LogElapsedTime();
    return true;
}

// Fills vDrivers with a version text that is never empty; false means that the system gave no
// list, which differs from a list without entries.
bool ClSystemDiagnostic::CollectDrivers(std::vector<STDriverInfo>& vDrivers)
{
    const std::optional<std::vector<STLoadedDriver>> drivers = m_Platform.m_pSoftwareFacts->LoadedDrivers();
    if (!drivers)
        return false;
    for (const STLoadedDriver& driver : *drivers) {
        // The version the system states for the driver first, then the one its file carries.
        std::string version = driver.strVersion;
        if (version.empty() && !driver.strPath.empty())
            version = GetFileVersionText(driver.strPath);
        if (version.empty())
            version = " ";
        vDrivers.push_back({driver.strName, driver.strPath, std::move(version)});
    }
    return true;
}

bool ClSystemDiagnostic::LogDriverInformation()
{
    StartSectionTimer();
    LogTitle("Driver Information");
    bool bTable = false;
    return Guarded(*this, bTable, [&] {
        std::vector<STDriverInfo> vDrivers;
        if (!CollectDrivers(vDrivers)) {
            LogError("Failed to get the list of installed drivers!");
            return false;
        }
        AppendHtml("<table style=\"font-size:8.25pt\">\n");
        AppendHtml("<tr><th>Version</th><th>Driver</th><th>Path</th></tr>\n");
        bTable = true;
        WriteText((boost::format("Version %|25t| Driver\n")).str());

        // Points into vDrivers, which must therefore not grow or shrink until the version has been
        // read below.
        const STDriverInfo* pUsbDriver = nullptr;
        for (std::size_t i = 0; i < vDrivers.size(); ++i) {
            const STDriverInfo& driver = vDrivers[i];
            AppendHtml((boost::format("<tr %s><td>%s</td><td>%s</td><td>%s</td></tr>\n") %
                        (i % 2 == 0 ? "bgcolor=silver" : "") % HtmlEscape(driver.m_strVersion) %
                        HtmlEscape(driver.m_strName) % HtmlEscape(driver.m_strPath))
                           .str());
            // A driver whose file the system does not name (built in, out of tree) has no path to separate.
            std::string line = (boost::format("%s %|25t| %s") % driver.m_strVersion % driver.m_strName).str();
            if (!driver.m_strPath.empty())
                line += " | " + driver.m_strPath;
            WriteText(line);
            if (boost::iequals(driver.m_strName, kUsbDriverFile))
                pUsbDriver = &driver;
        }
        AppendHtml("</table><br>\n");
        // Cleared as soon as the table is closed: the calls below may still throw, and Guarded
        // would otherwise write a second closing tag.
        bTable = false;

        // No value means the driver is neither loaded nor built in. A built-in one with an empty
        // version still counts as installed and prints "installed ()". A missing driver shows in
        // the line but does not fail the section.
        const std::optional<std::string> usbDriver =
            pUsbDriver ? pUsbDriver->m_strVersion : m_Platform.m_pSoftwareFacts->BuiltInModuleVersion(kUsbDriverModule);
        const std::string usbVersion = usbDriver.value_or("");
        AppendHtml((boost::format("SYS PRxDriver: %s installed (%s)<br>\n") %
                    (usbDriver ? "" : "<font color=red>not</font>") % HtmlEscape(usbVersion))
                       .str());
        WriteText((boost::format("SYS PRxDriver: %s installed (%s)\n") % (usbDriver ? "" : "not") % usbVersion).str());

        const fs::path library = m_Platform.m_pSoftwareFacts->UsbLibraryPath();
        std::error_code error;
        // The link itself is looked at, not its target, so a link that leads nowhere still counts
        // as present. The error_code form keeps a failed look-up from throwing.
        const bool bLibrary = fs::exists(fs::symlink_status(library, error));
        LogInfo((boost::format("DLL PRxDriver: %s installed (%s)\n") % (bLibrary ? "" : "not") %
                 m_Platform.m_pSoftwareFacts->UsbLibraryVersion())
                    .str());
        LogElapsedTime();
        return true;
    });
}

// Lists the maker's folder, then the library folder if there is one, and the program's own folder
// when no SDK was found. Only a missing maker's folder, or an exception, makes the section fail.
bool ClSystemDiagnostic::LogComponents()
{
    StartSectionTimer();
    LogTitle("Zelmorix Components");
    bool bTable = false;
    return Guarded(*this, bTable, [&] {
        const ISoftwareFacts& facts = *m_Platform.m_pSoftwareFacts;
        const fs::path main = facts.MakerFolder();
        if (!fs::is_directory(main)) {
            LogError("Failed to get Zelmorix components directory!");
            // The error alone does not say where the maker's files were expected.
            LogInfo("Looked for the components in " + main.string());
            // No rows are written on this path, so LogComponentRows does not record any files;
            // this call fills m_vComponentFiles from the other folders instead.
            KeepComponentFilesUnlisted();
            return false;
        }
        AppendHtml("<table style=\"font-size:8.25pt\">\n");
        AppendHtml("<tr><th>Version</th><th>Path</th></tr>\n");
        bTable = true;
        WriteText((boost::format("Version %|25t| Path")).str());

        std::vector<fs::path> vFiles;
        CollectComponentFiles(main, vFiles, true);
        // LogComponentRows flips this before each row, so the first row is plain. The same
        // variable goes through all the calls, which keeps the colours alternating from one folder
        // to the next.
        bool bRow = true;
        LogComponentRows(vFiles, bRow);

        const fs::path libraries = facts.MakerLibraryFolder();
        std::error_code error;
        if (fs::is_directory(libraries, error)) {
            // Emptied before each further folder, since LogComponentRows lists and records
            // whatever it is given: files left in would appear twice.
            vFiles.clear();
            CollectComponentFiles(libraries, vFiles, true);
            LogComponentRows(vFiles, bRow);
        }

        if (!m_bSDKInstalled) {
            vFiles.clear();
            // Just the folder itself, without its subfolders, as the program may lie in a folder
            // that holds much else.
            CollectComponentFiles(facts.ExecutablePath().parent_path(), vFiles, false);
            LogComponentRows(vFiles, bRow);
        }
        AppendHtml("</table><br>\n");
        bTable = false;
        LogElapsedTime();
        return true;
    });
}

void ClSystemDiagnostic::KeepComponentFilesUnlisted()
{
    // Only for naming where a copy of a library lies: a folder that cannot be read holds none.
    try {
        const ISoftwareFacts& facts = *m_Platform.m_pSoftwareFacts;
        std::error_code error;
        // Files are added straight to the member, so those found before an exception stay in it.
        if (fs::is_directory(facts.MakerLibraryFolder(), error))
            CollectComponentFiles(facts.MakerLibraryFolder(), m_vComponentFiles, true);
        if (!m_bSDKInstalled)
            CollectComponentFiles(facts.ExecutablePath().parent_path(), m_vComponentFiles, false);
    } catch (const std::system_error&) {
    }
}

void ClSystemDiagnostic::CollectComponentFiles(const fs::path& folder, std::vector<fs::path>& vFiles, bool bRecursive)
{
    // A new set for each start folder: the loop check covers one walk, and the same folder may be
    // met again in another.
    std::set<STFolderId> descent;
    CollectFiles(*m_Platform.m_pSoftwareFacts, folder, vFiles, bRecursive, descent);
}

void ClSystemDiagnostic::LogComponentRows(const std::vector<fs::path>& vFiles, bool& bRow)
{
    for (const fs::path& file : vFiles) {
        // Recorded even when no version can be read, since the list serves to find where a library
        // lies and not what version it has.
        m_vComponentFiles.push_back(file);
        std::string version = GetFileVersionText(file.string());
        if (version.empty())
            version = " ";
        bRow = !bRow;
        AppendHtml((boost::format("<tr %s><td>%s</td><td>%s</td></tr>\n") % (bRow ? "bgcolor=silver" : "") %
                    HtmlEscape(version) % HtmlEscape(file.string()))
                       .str());
        WriteText((boost::format("%s %|25t| %s") % version % file.string()).str());
    }
}
