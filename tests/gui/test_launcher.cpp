#include <filesystem>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "GuiTestSupport.h"
#include "gui/ProgramLauncher.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A child that has ended and was not waited for (a zombie); it stays waitable.
bool HasUnreapedChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(LauncherTest, PassesEachArgumentWholeWithoutAShellAndReapsTheChild)
{
    const TempDir folder;
    const fs::path file = folder.Path() / "name with blanks; $(no shell)";
    LaunchDetached({"/usr/bin/touch", file.string()});
    for (int nTry = 0; nTry < 100 && !fs::exists(file); ++nTry)
        PumpEvents(20);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());

    // A program that does not exist is no failure the caller sees.
    LaunchDetached({"/nonexistent/program", "x"});
    LaunchDetached({});
    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());
}

} // namespace
