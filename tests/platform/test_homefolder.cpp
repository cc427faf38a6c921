#include <filesystem>
#include <optional>
#include <string>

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

} // namespace
