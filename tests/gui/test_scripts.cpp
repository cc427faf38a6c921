#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

fs::path WriteProgram(const TempDir& folder, const fs::path& relative, const std::string& strScript)
{
    const fs::path program = folder.WriteFile(relative, strScript);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// The README's scripts from a copy of the project, among stand-ins that note what they are asked: the
// packages setup would install, what cmake is to build, the options the tool gets.
class ScriptTest : public ::testing::Test
{
protected:
    ScriptTest()
    {
        fs::create_directories(project.Path() / "scripts");
        for (const char* szScript : {"setup", "diagnose"})
            fs::copy_file(fs::path(ZX_SOURCE_DIR) / "scripts" / szScript, project.Path() / "scripts" / szScript);
        // The build leaves a tool that notes its options in the folder it runs in.
        WriteProgram(
            tools, "cmake",
            "#!/bin/sh\necho \"$*\" >> '" + Noted("cmake") +
                "'\n"
                "[ \"$1\" = --build ] || exit 0\n"
                "mkdir -p build/default/app\n"
                "printf '#!/bin/sh\\necho \"$*\" > options\\n' > build/default/app/zelmorix-scanner-diagnostic\n"
                "chmod +x build/default/app/zelmorix-scanner-diagnostic\n");
        WriteProgram(tools, "apt-get", "#!/bin/sh\necho \"$*\" >> '" + Noted("apt-get") + "'\n");
        WriteProgram(tools, "sudo", "#!/bin/sh\nexec \"$@\"\n");
        // No package is installed.
        WriteProgram(tools, "dpkg-query", "#!/bin/sh\nexit 1\n");
    }

    std::string Noted(const std::string& strTool) const { return (notes.Path() / strTool).string(); }

    STProcessResult Run(const std::string& strScript, const std::vector<std::string>& vOptions) const
    {
        std::vector<std::string> vArgs{"/usr/bin/env", "PATH=" + tools.Path().string() + ":/usr/bin:/bin",
                                       (project.Path() / "scripts" / strScript).string()};
        vArgs.insert(vArgs.end(), vOptions.begin(), vOptions.end());
        return RunProcess(vArgs, "", here.Path());
    }

    TempDir project;
    TempDir tools;
    TempDir notes;
    TempDir here;
};

TEST_F(ScriptTest, SetupInstallsTheOpenerOfResultAndDirectory)
{
    const STProcessResult result = Run("setup", {});
    ASSERT_EQ(result.nExitCode, 0) << result.strErr;
    const std::string strApt = ReadFileText(Noted("apt-get"));
    const std::string strInstall = "\ninstall -y -q --no-install-recommends ";
    const std::size_t nInstall = strApt.find(strInstall);
    ASSERT_NE(nInstall, std::string::npos) << strApt;
    std::istringstream packages(strApt.substr(nInstall + strInstall.size()));
    const std::vector<std::string> vPackages{std::istream_iterator<std::string>(packages),
                                             std::istream_iterator<std::string>()};
    EXPECT_NE(std::find(vPackages.begin(), vPackages.end(), "xdg-utils"), vPackages.end()) << strApt;
}

// The README has the user install the udev rule after diagnose has built; the console's default
// output folder is made for a console run alone, which asks before it creates one.
TEST_F(ScriptTest, DiagnoseBuildsTheUdevRuleAndMakesTheDefaultFolderForAConsoleRunAlone)
{
    // setup as it ends when every package is there.
    WriteProgram(project, "scripts/setup", "#!/bin/sh\necho 'setup: all packages present'\n");
    struct STCase
    {
        std::vector<std::string> vOptions;
        bool bDefaultFolder;
    };
    const STCase cases[] = {
        {{"--cli"}, true},
        {{"-c"}, true},
        {{}, false},
        {{"--cli", "-p", "/x"}, false},
        {{"-cp", "/x"}, false},
        {{"--cli", "--path=/x"}, false},
        {{"--help"}, false},
        {{"-c", "-?"}, false},
    };
    for (const STCase& c : cases) {
        std::string strOptions;
        for (const std::string& strOption : c.vOptions)
            strOptions += (strOptions.empty() ? "" : " ") + strOption;
        SCOPED_TRACE(strOptions);
        fs::remove_all(here.Path() / "diagnostic");
        fs::remove(Noted("cmake"));

        const STProcessResult result = Run("diagnose", c.vOptions);
        ASSERT_EQ(result.nExitCode, 0) << result.strErr;
        EXPECT_EQ(fs::is_directory(here.Path() / "diagnostic"), c.bDefaultFolder);
        EXPECT_EQ(ReadFileText(here.Path() / "options"), strOptions + "\n");
        // One configuration, then one build of the tool and of the rule.
        const std::string strCmake = ReadFileText(Noted("cmake"));
        EXPECT_TRUE(strCmake.starts_with("--preset default\n--build --preset default -j ")) << strCmake;
        EXPECT_TRUE(strCmake.ends_with(" --target zelmorix-scanner-diagnostic zx_udev_rule\n")) << strCmake;
    }
}

} // namespace
