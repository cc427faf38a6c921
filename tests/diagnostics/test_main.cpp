#include <climits>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/DebugChannel.h"
#include "support/PrivateSharedMemory.h"
#include "support/RunFixtureProcess.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

const std::string kMainBanner = "ZELMORIX Scanner Diagnostic Tool v2.19.0.2414\n";

std::string Question(const std::filesystem::path& folder)
{
    return " Output directory does not exist: " + folder.string() + "\n Create directory? [Y/n]\n";
}

// The program started in a fresh working folder.
class ProgramThreads : public ::testing::Test
{
protected:
    STProcessResult Run(std::vector<std::string> vArgs, const std::string& strInput = "")
    {
        vArgs.insert(vArgs.begin(), ZX_DIAGNOSTIC_PROGRAM);
        return RunProcess(shm.Command(vArgs), strInput, folder.Path());
    }

    bool FolderIsEmpty() const { return std::filesystem::is_empty(folder.Path()); }
    // The working folder as the program finds it (no symbolic link on the way).
    std::filesystem::path Here() const { return std::filesystem::canonical(folder.Path()); }

    TempDir folder;
    const ClPrivateSharedMemory shm;
};

TEST_F(ProgramThreads, HelpPrintsBannerAndOptionsAndCreatesNothing)
{
    for (const auto& vArgs :
         {std::vector<std::string>{"--help"}, {"-?"}, {"--cli", "--help"}, {"-c", "-?", "-p", "x"}}) {
        const STProcessResult result = Run(vArgs);
        EXPECT_EQ(result.nExitCode, 0) << vArgs.front();
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner + "Options:\n")) << result.strOut;
        for (const char* szOption : {"--help", "Print help messages", "--cli", "use command line interface", "--path",
                                     "output directory", "./diagnostic"})
            EXPECT_NE(result.strOut.find(szOption), std::string::npos) << szOption;
        EXPECT_EQ(result.strErr, "");
    }
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(ProgramThreads, OptionErrorsPrintTheErrorBlockAndExitWithOne)
{
    struct STCase
    {
        std::vector<std::string> vArgs;
        // The error line, without "ERROR: ".
        std::string strError;
    };
    const std::string kStrayWord = "': give the output folder with -p <folder>";
    const std::string kEqualsSign = ": give the output folder with -p <folder>";
    // A stray word (a path without -p) is refused, not passed over for the default folder, and named: the
    // first where there are several, a word after "--" as well. An empty path names no folder at all, and
    // a path beginning with "=" (the long option's "=" after the short one) is no folder named "=".
    const STCase kCases[] = {
        {{"--cli", "--bogus"}, "unrecognised option '--bogus'"},
        {{"--cli", "--path"}, "the required argument for option '--path' is missing"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"--cli", "/some/folder"}, "unexpected word '/some/folder" + kStrayWord},
        {{"-c", "-p", "out", "extra"}, "unexpected word 'extra" + kStrayWord},
        {{"-c", "out", "extra"}, "unexpected word 'out" + kStrayWord},
        {{"-c", "--", "-p", "out"}, "unexpected word '-p" + kStrayWord},
        {{"extra", "--help"}, "unexpected word 'extra" + kStrayWord},
        {{"--cli", "-p", ""}, "the argument for option '--path' must not be empty"},
        {{"-c", "--path", ""}, "the argument for option '--path' must not be empty"},
        {{"-c", "-p=/abs/folder"}, "the argument '=/abs/folder' for option '--path' begins with '='" + kEqualsSign},
        {{"-c", "-p="}, "the argument '=' for option '--path' begins with '='" + kEqualsSign},
        {{"-c", "--path==out"}, "the argument '=out' for option '--path' begins with '='" + kEqualsSign},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.vArgs.back());
        // An answer waits that would make a folder, should the question come.
        const STProcessResult result = Run(c.vArgs, "\n");
        EXPECT_EQ(result.nExitCode, 1);
        EXPECT_TRUE(result.strErr.starts_with("ERROR: " + c.strError + "\n\nOptions:\n")) << result.strErr;
        EXPECT_EQ(result.strOut, "");
    }
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(ProgramThreads, PathThatIsAFileIsAnError)
{
    folder.WriteFile("results", "not a folder");
    const STProcessResult result = Run({"--cli", "-p", "results"});
    EXPECT_EQ(result.nExitCode, 1);
    EXPECT_EQ(result.strOut, kMainBanner);
    EXPECT_TRUE(result.strErr.starts_with("ERROR: ")) << result.strErr;
    EXPECT_NE(result.strErr.find("\nOutput directory must not be a file.\n\nOptions:\n"), std::string::npos)
        << result.strErr;
}

TEST_F(ProgramThreads, DecliningTheMissingFolderCreatesNothingAndSaysSo)
{
    for (const std::string strAnswer : {"n", "", "q", "\x1b"}) {
        const STProcessResult result = Run({"--cli", "-p", "out/sub"}, strAnswer);
        EXPECT_EQ(result.nExitCode, 255) << "answer '" << strAnswer << "'";
        EXPECT_EQ(result.strOut, kMainBanner + Question(Here() / "out/sub") + " The output directory was not created.\n");
        EXPECT_EQ(result.strErr, "");
    }
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(ProgramThreads, AcceptingTheMissingFolderCreatesItAndRuns)
{
    for (const std::string strAnswer : {"y", "Y", "\r", "\n"}) {
        TempDir run;
        const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "--cli"}), strAnswer, run.Path());
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner + Question(std::filesystem::canonical(run.Path()) / "diagnostic")))
            << result.strOut;
        ASSERT_TRUE(std::filesystem::is_directory(run.Path() / "diagnostic"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.Path() / "diagnostic"), {}), 1);
        EXPECT_NE(result.strOut.find("[Passed] Start Diagnose Tests\n"), std::string::npos);
    }
}

// A path with ".." steps asks about the folder the kernel reaches through the part of the path that
// exists (a link followed, as mkdir -p follows it), the missing rest read as text; that folder alone is
// made, and it holds the run: no folder the path passes through on its way back up, none that ".." after
// a link would name as text.
TEST_F(ProgramThreads, AcceptingAPathWithParentStepsCreatesOnlyTheFolderAsked)
{
    struct STCase
    {
        const char* szTyped;
        const char* szAsked;
        // A folder that is not to be made.
        const char* szNotMade;
    };
    const STCase kCases[] = {
        {"rel/../rel2/x/", "rel2/x/", "rel"},
        {"a/b/../../c", "c", "a"},
        {"a/./b/.././c", "a/c", "a/b"},
        {"lnk/../new", "place/new", "new"},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szTyped);
        TempDir run;
        const std::filesystem::path here = std::filesystem::canonical(run.Path());
        std::filesystem::create_directories(here / "place/target");
        std::filesystem::create_directory_symlink("place/target", here / "lnk");
        const STProcessResult result =
            RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "--cli", "-p", c.szTyped}), "y", run.Path());
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner + Question(here / c.szAsked))) << result.strOut;
        ASSERT_TRUE(std::filesystem::is_directory(here / c.szAsked));
        EXPECT_EQ(EntryNames(here / c.szAsked).size(), 1u) << "the run folder";
        EXPECT_FALSE(std::filesystem::exists(here / c.szNotMade));
        EXPECT_NE(result.strOut.find("[Passed] Start Diagnose Tests\n"), std::string::npos);
    }
}

// With standard input redirected the answer comes from the terminal; what the pipe holds is not read.
TEST_F(ProgramThreads, TerminalAnswersThePromptWhenInputIsRedirected)
{
    struct STCase
    {
        const char* szTyped;
        const char* szPiped;
        bool bCreated;
    };
    for (const STCase& c : {STCase{"y", "", true}, STCase{"n", "y", false}}) {
        SCOPED_TRACE(std::string("typed ") + c.szTyped);
        TempDir run;
        const STProcessResult result =
            RunProcessAtTerminal(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "--cli", "-p", "out"}), c.szPiped, c.szTyped, run.Path());
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner + Question(std::filesystem::canonical(run.Path()) / "out")))
            << result.strOut;
        EXPECT_EQ(std::filesystem::is_directory(run.Path() / "out"), c.bCreated);
        if (c.bCreated)
            EXPECT_NE(result.strOut.find("[Passed] Start Diagnose Tests\n"), std::string::npos);
        else
            EXPECT_EQ(result.nExitCode, 255);
    }
}

// The shell leaves "~" in "--path=~/x" as it is: the program reads a leading "~" as the home folder, on
// the way to the question, the run folder and its "Log:" line; "~user" stays a name below the working
// folder.
TEST_F(ProgramThreads, LeadingTildeIsTheHomeFolder)
{
    const TempDir home;
    const std::filesystem::path homeFolder = std::filesystem::canonical(home.Path());
    const ClScopedVariable homeVariable("HOME", homeFolder.string());
    const std::pair<std::vector<std::string>, std::filesystem::path> kDeclined[] = {
        {{"--cli", "--path=~/x"}, homeFolder / "x"},
        {{"-c", "-p", "~//a/b"}, homeFolder / "a/b"},
        {{"-c", "-p", "~user/x"}, Here() / "~user/x"},
    };
    for (const auto& [vArgs, asked] : kDeclined) {
        SCOPED_TRACE(vArgs.back());
        std::vector<std::string> vCommand{ZX_DIAGNOSTIC_PROGRAM};
        vCommand.insert(vCommand.end(), vArgs.begin(), vArgs.end());
        const STProcessResult result = RunProcess(vCommand, "n", folder.Path());
        EXPECT_EQ(result.nExitCode, 255);
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner + Question(asked))) << result.strOut;
    }

    const STProcessResult result = RunProcess(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "--cli", "--path=~/x"}), "y", folder.Path());
    const std::vector<std::filesystem::path> vRuns(std::filesystem::directory_iterator(homeFolder / "x"), {});
    ASSERT_EQ(vRuns.size(), 1u) << result.strOut;
    EXPECT_TRUE(result.strOut.ends_with("[Passed] Log: " + vRuns.front().string() + "\n")) << result.strOut;
    EXPECT_TRUE(FolderIsEmpty()) << "no folder named ~";
}

// An output folder the program cannot use is told in one line that names the folder and the reason;
// the options are not at fault, so they are not listed. The refusals of the file system run as the
// unprivileged user "nobody" where the tests run as root.
TEST_F(ProgramThreads, OutputFolderErrorsAreOneLineNamingTheFolder)
{
    const std::filesystem::path kSetpriv = "/usr/bin/setpriv";
    const bool bRoot = geteuid() == 0;
    if (bRoot && !std::filesystem::exists(kSetpriv))
        GTEST_SKIP() << "needs " << kSetpriv << " to run as another user than root";
    const std::filesystem::path here = Here();
    folder.WriteFile("file", "");
    std::filesystem::create_directory(here / "read-only");
    std::filesystem::create_directory(here / "locked");
    std::filesystem::permissions(here, std::filesystem::perms::all);
    std::filesystem::permissions(here / "read-only", std::filesystem::perms::all & ~std::filesystem::perms::owner_write &
                                                         ~std::filesystem::perms::group_write &
                                                         ~std::filesystem::perms::others_write);
    std::filesystem::permissions(here / "locked", std::filesystem::perms::none);
    const std::string strLongName(300, 'n');

    struct STCase
    {
        std::string strPath;
        // The one line on standard error; a run folder's time stamp shows as <stamp>.
        std::string strError;
    };
    const STCase kCases[] = {
        {"file/sub", "Unable to create the output folder " + (here / "file/sub").string() + ": " +
                         (here / "file").string() + " is a file, not a folder"},
        {strLongName, "Unable to check the output folder " + (here / strLongName).string() + ": File name too long"},
        {"read-only/new/sub",
         "Unable to create the output folder " + (here / "read-only/new/sub").string() + ": Permission denied"},
        {"read-only",
         "Unable to create the run folder " + (here / "read-only/<stamp>").string() + ": Permission denied"},
        {"locked/x", "Unable to check the output folder " + (here / "locked/x").string() + ": Permission denied"},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.strPath);
        std::vector<std::string> vArgs{ZX_DIAGNOSTIC_PROGRAM, "--cli", "-p", c.strPath};
        if (bRoot)
            vArgs.insert(vArgs.begin(), {kSetpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups"});
        const STProcessResult result = RunProcess(vArgs, "y", here);
        EXPECT_EQ(result.nExitCode, 1);
        EXPECT_EQ(std::regex_replace(result.strErr, std::regex("/[0-9]{8}-[0-9]{6}:"), "/<stamp>:"),
                  "ERROR: " + c.strError + "\n");
        EXPECT_TRUE(result.strOut.starts_with(kMainBanner)) << result.strOut;
        EXPECT_EQ(result.strOut.find("Options"), std::string::npos) << result.strOut;
    }
    EXPECT_TRUE(std::filesystem::is_empty(here / "read-only"));
    std::filesystem::permissions(here / "locked", std::filesystem::perms::owner_all);
}

// A folder no answer could make is refused before the question, in one line that says what stands in the
// way, whether the answer would come from a terminal or from a pipe: a link to nothing (making it would
// meet "File exists") or a file on the path ("Not a directory"). Nothing is made.
TEST_F(ProgramThreads, AFolderNoAnswerCouldMakeIsRefusedBeforeTheQuestion)
{
    const std::filesystem::path here = Here();
    std::filesystem::create_directory_symlink("nowhere", here / "dangling");
    std::filesystem::create_directory_symlink("dangling", here / "chain");
    folder.WriteFile("afile", "");
    const std::string strNowhere = ", which does not exist";
    const struct
    {
        const char* szPath;
        std::string strReason;
    } cases[] = {
        {"dangling", "it is a link to " + (here / "nowhere").string() + strNowhere},
        {"chain", "it is a link to " + (here / "nowhere").string() + strNowhere},
        {"dangling/sub", (here / "dangling").string() + " is a link to " + (here / "nowhere").string() + strNowhere},
        {"afile/sub", (here / "afile").string() + " is a file, not a folder"},
    };
    const std::vector<std::string> vBefore = EntryNames(here);
    for (const auto& c : cases) {
        for (const bool bTerminal : {false, true}) {
            SCOPED_TRACE(std::string(c.szPath) + (bTerminal ? " at a terminal" : " from a pipe"));
            const std::vector<std::string> vArgs = shm.Command({ZX_DIAGNOSTIC_PROGRAM, "--cli", "-p", c.szPath});
            const STProcessResult result =
                bTerminal ? RunProcessAtTerminal(vArgs, "", "y", here) : RunProcess(vArgs, "y", here);
            EXPECT_EQ(result.nExitCode, 1);
            EXPECT_EQ(result.strOut, kMainBanner);
            EXPECT_EQ(result.strErr, "ERROR: Unable to create the output folder " + (here / c.szPath).string() + ": " +
                                         c.strReason + "\n");
            EXPECT_EQ(EntryNames(here), vBefore);
        }
    }
}

// An output folder so deep that the status log's path is too long to open: the run cannot start, and
// each attempt removes the run folder it made, whether that folder's own path is still short enough to
// name or not.
TEST_F(ProgramThreads, ARunThatCannotOpenItsStatusLogLeavesNoFolder)
{
    // The run folder adds "/" and a stamp of 15 characters, the status log "/Statuslog.txt".
    for (const std::size_t nRunFolderLength : {std::size_t{PATH_MAX}, std::size_t{PATH_MAX - 10}}) {
        SCOPED_TRACE(nRunFolderLength);
        const std::filesystem::path output = Here() / "out";
        std::filesystem::path deep = output;
        const std::size_t nLength = nRunFolderLength - 16;
        while (deep.native().size() + 1 + 200 < nLength)
            deep /= std::string(200, 'd');
        deep /= std::string(nLength - deep.native().size() - 1, 'e');
        ASSERT_EQ(deep.native().size(), nLength);
        std::filesystem::create_directories(deep);

        for (int nAttempt = 0; nAttempt < 2; ++nAttempt) {
            const STProcessResult result = Run({"--cli", "-p", deep.string()});
            EXPECT_EQ(result.nExitCode, 1);
            EXPECT_TRUE(result.strErr.starts_with("ERROR: Unable to create the status log " + deep.string() + "/"))
                << result.strErr;
            EXPECT_TRUE(result.strErr.ends_with(": File name too long\n")) << result.strErr;
        }
        EXPECT_TRUE(std::filesystem::is_empty(deep));
        std::filesystem::remove_all(output);
    }
}

// Without the maker's devices a run fails; it still leaves the whole results folder.
TEST_F(ProgramThreads, ConsoleRunWritesTheResultsFolderAndReturnsTheResult)
{
    const STProcessResult result = Run({"-c", "-p", "."});
    EXPECT_EQ(result.nExitCode, 1) << result.strErr;

    std::vector<std::filesystem::path> vRuns(std::filesystem::directory_iterator(folder.Path()), {});
    ASSERT_EQ(vRuns.size(), 1u);
    const std::filesystem::path run = vRuns.front();
    EXPECT_EQ(run.filename().string().size(), 15u);
    for (const char* szFile : {"Statuslog.txt", "Debuglog.txt", "ScannerDiagnose.htm"})
        EXPECT_TRUE(std::filesystem::is_regular_file(run / szFile)) << szFile;

    EXPECT_TRUE(result.strOut.starts_with(kMainBanner + "[Passed] Start Diagnose Tests\n")) << result.strOut;
    for (const char* szLine : {"[Failed] Connected ZELMORIX devices: 0\n", "[Passed] Enable Debug logging\n",
                               "[Passed] Disable Debug logging\n", "[Failed] Finished\n"})
        EXPECT_NE(result.strOut.find(szLine), std::string::npos) << szLine;
    EXPECT_TRUE(result.strOut.ends_with("[Passed] Log: " + run.filename().string().insert(0, "./") + "\n") ||
                result.strOut.ends_with("[Passed] Log: " + run.string() + "\n"))
        << result.strOut;

    const std::string strStatus = ReadFileText(run / "Statuslog.txt");
    EXPECT_TRUE(strStatus.starts_with("ZELMORIX Scanner Diagnostic Tool v2.19.0.2414  (x64)\n")) << strStatus;
    const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
    EXPECT_TRUE(strReport.starts_with("<!DOCTYPE html>\n")) << strReport.substr(0, 100);
    EXPECT_NE(strReport.find("<font size=3   color=red>failed</font>"), std::string::npos);
    EXPECT_TRUE(strReport.ends_with("</pre><br><br>\n</body></html>"));
}

// The runs of these tests capture on a debug channel of their own: the machine's, held by a run that
// another test started beside them, does not keep them from it.
TEST_F(ProgramThreads, ARunBesideAnotherCaptureListensOnItsOwnChannel)
{
    if (!shm.IsPrivate())
        GTEST_SKIP() << "the run shares the machine's debug channel: " << shm.Reason();
    // Held here, or by a run elsewhere on the machine already: either way not free for the run.
    const STDebugListenResult neighbour = CreateLinuxDebugChannel()->Listen();
    ASSERT_TRUE(neighbour.eStatus == EDebugListenStatus::eOk ||
                neighbour.eStatus == EDebugListenStatus::eAlreadyRunning)
        << static_cast<int>(neighbour.eStatus);

    const STProcessResult result = Run({"-c", "-p", "."});
    EXPECT_EQ(result.nExitCode, 1) << result.strErr;
    const std::vector<std::filesystem::path> vRuns(std::filesystem::directory_iterator(folder.Path()), {});
    ASSERT_EQ(vRuns.size(), 1u);
    const std::string strDebugLog = ReadFileText(vRuns.front() / "Debuglog.txt");
    EXPECT_TRUE(strDebugLog.ends_with("End Debug Capture\n")) << strDebugLog;
}

} // namespace
