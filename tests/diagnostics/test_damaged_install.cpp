// Whole console runs of the program over a maker's install that is cut short or cannot be read, found
// the ways an install is found: LD_LIBRARY_PATH, a library it needs, a folder registered with ldconfig.
// Mapping a file cut short ended the run with SIGBUS before its report; now the run reports the file
// and what is wrong with it as a warning, and a file it may not read with the loader's text for it.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
        for (const fs::path& old : std::vector<fs::path>(fs::directory_iterator(output.Path()), {}))
            fs::remove_all(old);
        const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "."}), "",
                                                  output.Path(), {"LD_LIBRARY_PATH=" + c.folder.string()});
        ExpectWarningAndReport(result, c.strFinding);
    }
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
// such file", naming the last place it looked. The run names the file the install holds, with the
// loader's text for it, as a warning, and the probe's gate stays closed. The program runs as the
// unprivileged user "nobody".
TEST_F(DamagedInstallThreads, ALibraryTheUserMayNotReadIsAWarningWithTheLoadersText)
{
    const fs::path kSetpriv = "/usr/bin/setpriv";
    if (const std::string strWhy = NeedsRootAnd({kSetpriv}); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const fs::path plugin = Install(kProbes / "libzelmorixuckm1plugin.so", "lib", false);
    fs::permissions(plugin, fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {install.Path(), plugin.parent_path(), output.Path()})
        fs::permissions(folder, fs::perms::all);

    const STProcessResult result = RunProcess(shm.Command({kSetpriv.string(), "--reuid=65534", "--regid=65534",
                                                           "--clear-groups", ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "."}),
                                              "", output.Path(), {"LD_LIBRARY_PATH=" + plugin.parent_path().string()});
    EXPECT_EQ(result.strOut.find("Exec format error"), std::string::npos) << result.strOut;
    ExpectWarningAndReport(result,
                           "Unable to load " + plugin.string() + ": cannot open shared object file: Permission denied");
}

} // namespace
