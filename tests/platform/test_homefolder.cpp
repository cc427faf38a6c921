#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/HomeFolder.h"
#include "support/ScopedVariable.h"

namespace {

TEST(HomeFolderTest, ComesFromHomeElseFromTheUserDatabase)
{
    const passwd* pEntry = getpwuid(getuid());
    if (pEntry == nullptr || pEntry->pw_dir == nullptr || *pEntry->pw_dir == '\0')
        GTEST_SKIP() << "the user database has no home folder for this user";
    const std::string strDatabaseHome = pEntry->pw_dir;

    struct STCase
    {
        std::optional<std::string> home;
        std::string strExpected;
    };
    for (const STCase& c : {STCase{"/srv/someone", "/srv/someone"}, STCase{"", strDatabaseHome},
                            STCase{std::nullopt, strDatabaseHome}}) {
        SCOPED_TRACE(c.home ? "HOME=\"" + *c.home + "\"" : "HOME unset");
        const ClScopedVariable home("HOME", c.home);
        EXPECT_EQ(HomeFolder(), std::filesystem::path(c.strExpected));
    }
}

// Only a "~" that stands for the whole first name is the home folder, as a shell reads it; a "/" at the
// start of the rest keeps it below the home folder.
TEST(HomeFolderTest, LeadingTildeIsTheHomeFolder)
{
    const ClScopedVariable home("HOME", "/home/op");
    const std::pair<const char*, const char*> kCases[] = {
        {"~", "/home/op"},     {"~/", "/home/op"},      {"~/x", "/home/op/x"}, {"~//x/y", "/home/op/x/y"},
        {"~user", "~user"},    {"~user/x", "~user/x"},  {"~~/x", "~~/x"},      {"x/~", "x/~"},
        {"./~/x", "./~/x"},    {"/abs/~/x", "/abs/~/x"}, {"", ""},
    };
    for (const auto& [szTyped, szExpected] : kCases)
        EXPECT_EQ(ExpandHomeFolder(szTyped).string(), szExpected) << szTyped;
}

} // namespace
