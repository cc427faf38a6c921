// Whole console runs of the program over a maker's install that is cut short or cannot be read, found
// the ways an install is found: LD_LIBRARY_PATH and the subfolders the loader searches first in it,
// a library it needs (through a run path naming $LIB, as a filtee), a folder registered with
// ldconfig. Mapping a file cut short ended the run with SIGBUS before its report, and a FIFO kept it
// waiting for ever; now the run reports the file and what is wrong with it as a warning, and a file
// it may not read with the loader's text for it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/LoaderPlatform.h"
#include "support/FifoWriter.h"
#include "support/LoadSegmentsEnd.h"
#include "support/PrivateSharedMemory.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kCut = 700;
const fs::path kProbes = ZX_PROBE_LIBRARY_DIR;
const fs::path kNeeding = ZX_NEEDING_DIR;

class DamagedInstallThreads : public ::testing::Test
{
protected:
    // A copy of a built library in the install, cut short when bCut.
    fs::path Install(const fs::path& library, const fs::path& folder, bool bCut) const
    {
        fs::create_directories(install.Path() / folder);
        const fs::path file = install.Path() / folder / library.filename();
        fs::copy_file(library, file, fs::copy_options::overwrite_existing);
        if (bCut)
            fs::resize_file(file, kCut);
        return file;
    }

    // The run's one folder, after a run that ended with its report and status log.
    fs::path RunFolder() const
    {
        const std::vector<fs::path> vRuns(fs::directory_iterator(output.Path()), {});
        EXPECT_EQ(vRuns.size(), 1u);
        return vRuns.empty() ? fs::path() : vRuns.front();
    }

    // The run went on to its end and its report names the damaged file as a warning, not a failure.
    // No device is connected here, so the run fails for that reason alone ("Connected ZELMORIX devices: 0").
    void ExpectWarningAndReport(const STProcessResult& result, const std::string& strFinding) const
    {
        EXPECT_EQ(result.nExitCode, 1) << result.strErr;
        EXPECT_NE(result.strOut.find("[Warning] " + strFinding + "\n"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strOut.find("[Failed] Unable to load"), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find("[Failed] Connected ZELMORIX devices: 0\n"), std::string::npos);
        EXPECT_NE(result.strOut.find("[Failed] Finished\n"), std::string::npos) << result.strOut;
        const fs::path run = RunFolder();
        const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
        EXPECT_TRUE(strReport.ends_with("</body></html>"));
        EXPECT_NE(strReport.find(strFinding), std::string::npos);
        EXPECT_NE(ReadFileText(run / "Statuslog.txt").find("(Warning) " + strFinding), std::string::npos);
    }

    // The finding for a copy of original cut short at file.
    static std::string CutFinding(const fs::path& file, const fs::path& original, const std::string& strNeededBy = "")
    {
        return "Unable to load " + file.string() + strNeededBy +
               ": Exec format error, cut short at 700 bytes, its loadable segments reach byte " +
               std::to_string(LoadSegmentsEnd(original));
    }

    void ClearOutput() const
    {
        for (const fs::path& old : std::vector<fs::path>(fs::directory_iterator(output.Path()), {}))
            fs::remove_all(old);
    }

    TempDir install;
    TempDir output;
    // The runs' debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;
};

TEST_F(DamagedInstallThreads, ACutLibraryOrACutLibraryItNeedsOnTheSearchPathIsAWarningInTheReport)
{
    const fs::path plugin = Install(kProbes / "libzelmorixuckm1plugin.so", "named", true);
    const fs::path whole = Install(kNeeding / "libzelmorixuckm2plugin.so", "needing", false);
    const fs::path needed = Install(kNeeding / "libzxneeded.so", "needing", true);
    const struct
    {
        const char* szCase;
        fs::path folder;
        std::string strFinding;
    } cases[] = {
        {"the library named", plugin.parent_path(), CutFinding(plugin, kProbes / "libzelmorixuckm1plugin.so")},
        {"a library it needs", whole.parent_path(),
         CutFinding(needed, kNeeding / "libzxneeded.so", " (needed by " + whole.string() + ")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        ClearOutput();
        const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "."}), "", output.Path(),
                                                  {"LD_LIBRARY_PATH=" + c.folder.string()});
        ExpectWarningAndReport(result, c.strFinding);
    }
}

// The loader takes a copy in a subfolder of a search folder before the folder's own, a library
// through a run path of $ORIGIN/$LIB, a filtee as a needed library; each cut short is a warning.
TEST_F(DamagedInstallThreads, ACutCopyTheLoaderTakesFirstIsAWarningWhereverItLies)
{
    const STLoaderPlatform& platform = ProcessLoaderPlatform();
    const fs::path kPlugin = kProbes / "libzelmorixuckm1plugin.so";
    const std::string strLib = platform.lib.value_or("$LIB");
    struct STCopy
    {
        fs::path source;
        fs::path folder;
        bool bCut;
    };
    const struct
    {
        const char* szCase;
        std::vector<STCopy> vCopies;
        fs::path libraryPath;
        fs::path found; // the copy cut short the loader would map first
        fs::path neededBy;
        std::string strNeeds; // the subfolder the loader must search for the case to hold here
    } cases[] = {
        {"glibc-hwcaps/x86-64-v2, tls and x86_64 beside a whole one",
         {{kPlugin, "lib", false},
          {kPlugin, "lib/x86_64", true},
          {kPlugin, "lib/tls", true},
          {kPlugin, "lib/glibc-hwcaps/x86-64-v2", true}},
         "lib",
         "lib/glibc-hwcaps/x86-64-v2/libzelmorixuckm1plugin.so",
         "",
         "glibc-hwcaps/x86-64-v2"},
        {"tls and x86_64 beside a whole one",
         {{kPlugin, "lib", false}, {kPlugin, "lib/x86_64", true}, {kPlugin, "lib/tls", true}},
         "lib",
         "lib/tls/libzelmorixuckm1plugin.so",
         "",
         "tls"},
        {"x86_64 beside a whole one",
         {{kPlugin, "lib", false}, {kPlugin, "lib/x86_64", true}},
         "lib",
         "lib/x86_64/libzelmorixuckm1plugin.so",
         "",
         "x86_64"},
        {"in $ORIGIN/$LIB",
         {{kNeeding / "libtoken/libzelmorixuckm2plugin.so", "token", false},
          {kNeeding / "libzxneeded.so", fs::path("token") / strLib, true}},
         "token",
         fs::path("token") / strLib / "libzxneeded.so",
         "token/libzelmorixuckm2plugin.so",
         ""},
        {"a filtee",
         {{kNeeding / "filter/libzelmorixuckm2plugin.so", "filter", false},
          {kNeeding / "libzxneeded.so", "filter", true}},
         "filter",
         "filter/libzxneeded.so",
         "filter/libzelmorixuckm2plugin.so",
         ""},
    };
    const std::vector<std::string> vSubfolders = platform.Subfolders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        if (!c.strNeeds.empty() && std::find(vSubfolders.begin(), vSubfolders.end(), c.strNeeds) == vSubfolders.end()) {
            std::cout << "skipped (" << c.szCase << "): the loader here does not search " << c.strNeeds << "\n";
            continue;
        }
        fs::remove_all(install.Path());
        fs::create_directories(install.Path());
        ClearOutput();
        for (const STCopy& copy : c.vCopies)
            Install(copy.source, copy.folder, copy.bCut);
        const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "."}), "", output.Path(),
                                                  {"LD_LIBRARY_PATH=" + (install.Path() / c.libraryPath).string()});
        const fs::path found = install.Path() / c.found;
        const fs::path original = found.filename() == "libzxneeded.so" ? kNeeding / "libzxneeded.so" : kPlugin;
        const std::string strNeededBy =
            c.neededBy.empty() ? "" : " (needed by " + (install.Path() / c.neededBy).string() + ")";
        ExpectWarningAndReport(result, CutFinding(found, original, strNeededBy));
    }
}

// A FIFO named like the library on the library path would keep the loader's open waiting for ever;
// the run refuses it at once and goes on to its report.
TEST_F(DamagedInstallThreads, AFifoOnTheLibraryPathIsAWarningAndTheRunEnds)
{
    const fs::path fifo = install.Path() / "fifo/libzelmorixuckm1plugin.so";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const ClFifoWriter writer(fifo);
    const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "."}), "", output.Path(),
                                              {"LD_LIBRARY_PATH=" + fifo.parent_path().string()});
    ExpectWarningAndReport(result, "Unable to load " + fifo.string() + ": not a regular file but a FIFO");
    EXPECT_FALSE(writer.ReaderWaited()) << "the run opened the FIFO for reading";
}

// Why a case cannot run here, or empty when it can.
std::string NeedsRootAnd(const std::vector<fs::path>& vPrograms)
{
    if (geteuid() != 0)
        return "needs root: it mounts in a namespace of its own or runs as another user";
    for (const fs::path& program : vPrograms) {
        if (!fs::exists(program))
            return "needs " + program.string();
    }
    return {};
}

// An install under /opt registered with ldconfig (a file in /etc/ld.so.conf.d), found through the
// loader's cache alone. The cache and the folder of conf files are the test's own, bound over the
// system's in a mount namespace of the run's own.
TEST_F(DamagedInstallThreads, ACutLibraryFoundThroughTheLoaderCacheIsAWarningInTheReport)
{
    const fs::path kUnshare = "/usr/bin/unshare";
    const fs::path kLdconfig = "/sbin/ldconfig";
    if (const std::string strWhy = NeedsRootAnd({kUnshare, kLdconfig, "/usr/bin/mount"}); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const STProcessResult probe = RunProcess({kUnshare.string(), "-m", "true"});
    if (probe.nExitCode != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << probe.strErr;

    const fs::path plugin = Install(kProbes / "libzelmorixuckm1plugin.so", "opt/zelmorix/lib", false);
    const fs::path confFolder = install.Path() / "ld.so.conf.d";
    const fs::path conf = install.WriteFile("ld.so.conf", "include " + (confFolder / "*.conf").string() + "\n");
    install.WriteFile("ld.so.conf.d/zelmorix.conf", plugin.parent_path().string() + "\n");
    const fs::path cache = install.Path() / "ld.so.cache";
    const STProcessResult made = RunProcess({kLdconfig.string(), "-X", "-C", cache.string(), "-f", conf.string()});
    ASSERT_EQ(made.nExitCode, 0) << made.strErr;
    fs::resize_file(plugin, kCut);

    const std::string strScript = "mount --bind \"$1\" /etc/ld.so.conf.d && mount --bind \"$2\" /etc/ld.so.cache && "
                                  "exec \"$3\" -c -p .";
    const STProcessResult result =
        RunProcess(shm.Command({kUnshare.string(), "-m", "--propagation", "private", "/bin/sh", "-c", strScript, "sh",
                                confFolder.string(), cache.string(), ZX_DIAGNOSTIC_PROGRAM}),
                   "", output.Path(), {"LD_LIBRARY_PATH="});
    ExpectWarningAndReport(result, CutFinding(plugin, kProbes / "libzelmorixuckm1plugin.so"));
}

// A whole library the user may not read is no damage: the loader passes over it and fails with "No
// such file", naming the last place it looked. Where it is the only copy, the run names it, with the
// loader's text for it, as a warning; where a readable copy further on fails for want of the library
// it needs, the loader's own error stands and the copy passed over is named beside it. The gate stays
// closed either way. The program runs as the unprivileged user "nobody".
TEST_F(DamagedInstallThreads, ALibraryTheUserMayNotReadIsAWarningWithTheLoadersText)
{
    const fs::path kSetpriv = "/usr/bin/setpriv";
    if (const std::string strWhy = NeedsRootAnd({kSetpriv}); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const fs::path kPlugin = kNeeding / "libzelmorixuckm2plugin.so";
    const fs::path unreadable = install.Path() / "first" / kPlugin.filename();
    const struct
    {
        const char* szCase;
        bool bReadableFurtherOn;
        std::string strFinding;
    } cases[] = {
        {"the only copy", false,
         "Unable to load " + unreadable.string() + ": cannot open shared object file: Permission denied"},
        {"a readable copy further on whose needed library is missing", true,
         "Unable to load libzxneeded.so: cannot open shared object file: No such file or directory (passed over " +
             unreadable.string() + ": Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        fs::remove_all(install.Path());
        fs::create_directories(install.Path());
        ClearOutput();
        Install(kPlugin, "first", false);
        fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(install.Path() / "second");
        if (c.bReadableFurtherOn)
            Install(kPlugin, "second", false);
        for (const fs::path& folder :
             {install.Path(), install.Path() / "first", install.Path() / "second", output.Path()})
            fs::permissions(folder, fs::perms::all);

        const STProcessResult result = RunProcess(
            shm.Command({kSetpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups", ZX_DIAGNOSTIC_PROGRAM,
                         "-c", "-p", "."}),
            "", output.Path(),
            {"LD_LIBRARY_PATH=" + (install.Path() / "first").string() + ":" + (install.Path() / "second").string()});
        EXPECT_EQ(result.strOut.find("Exec format error"), std::string::npos) << result.strOut;
        ExpectWarningAndReport(result, c.strFinding);
    }
}

} // namespace
