// What the loader knows of the processor and of its own build: the subfolders it searches first, in
// its order, the capability mask it applies, and $LIB as it expands it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LoaderPlatform.h"
#include "support/RunFixtureProcess.h"

namespace {

using Names = std::vector<std::string>;

TEST(LoaderPlatform, TheOlderSubfoldersAreEveryNestingInTheLoadersOrder)
{
    const struct
    {
        Names vNames;
        Names expected;
    } cases[] = {
        // The order the loader of this system lists for its capability x86_64, platform x86_64 and tls.
        {{"x86_64", "x86_64", "tls"},
         {"tls/x86_64/x86_64", "tls/x86_64", "tls/x86_64", "tls", "x86_64/x86_64", "x86_64", "x86_64", ""}},
        {{"x86_64", "avx512_1", "haswell", "tls"},
         {"tls/haswell/avx512_1/x86_64", "tls/haswell/avx512_1", "tls/haswell/x86_64", "tls/haswell",
          "tls/avx512_1/x86_64", "tls/avx512_1", "tls/x86_64", "tls", "haswell/avx512_1/x86_64", "haswell/avx512_1",
          "haswell/x86_64", "haswell", "avx512_1/x86_64", "avx512_1", "x86_64", ""}},
        {{"tls"}, {"tls", ""}},
        {{}, {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LegacySubfolders(c.vNames), c.expected);

    STLoaderPlatform platform;
    platform.vHwcapsNames = {"x86-64-v3", "x86-64-v2"};
    platform.vLegacyFolders = LegacySubfolders({"tls"});
    EXPECT_EQ(platform.Subfolders(), (Names{"glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2", "tls", ""}));
    EXPECT_EQ(STLoaderPlatform().Subfolders(), Names{""});
}

TEST(LoaderPlatform, TheCapabilityMaskComesFromTheTunableOrTheOlderVariable)
{
    const struct
    {
        const char* szTunables;
        const char* szMask;
        std::uint64_t nExpected;
    } cases[] = {
        {nullptr, nullptr, 6},
        {nullptr, "0x2", 2},
        {nullptr, "4", 4},
        {nullptr, "x", 6},
        {"glibc.cpu.hwcap_mask=0", nullptr, 0},
        {"glibc.malloc.check=1:glibc.cpu.hwcap_mask=0x4", "0x2", 4},
        {"glibc.malloc.check=1", "0x2", 2},
        {"glibc.cpu.hwcap_mask=bad", nullptr, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HwcapMask(c.szTunables, c.szMask, 6), c.nExpected)
            << (c.szTunables ? c.szTunables : "-") << " " << (c.szMask ? c.szMask : "-");
}

// $LIB is confirmed by asking the loader whether a path with it names the loaded C library: the
// folder's last one, two or three components are tried, and none is taken unconfirmed.
TEST(LoaderPlatform, LibIsTakenOnlyWhereTheLoaderConfirmsIt)
{
    const struct
    {
        const char* szLibcFolder;
        const char* szLoaderPath; // the one path the fake loader takes for the C library
        std::optional<std::string> expected;
    } cases[] = {
        {"/lib/x86_64-linux-gnu", "/$LIB/libc.so.6", "lib/x86_64-linux-gnu"},
        {"/usr/lib64", "/usr/$LIB/libc.so.6", "lib64"},
        {"/usr/lib64", "/usr/lib64/libc.so.6", std::nullopt},
        {"/", "/$LIB/libc.so.6", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> vAsked;
        const std::optional<std::string> lib =
            ConfirmLibToken(c.szLibcFolder, "libc.so.6", [&](const std::string& strPath) {
                vAsked.push_back(strPath);
                return strPath == c.szLoaderPath;
            });
        EXPECT_EQ(lib, c.expected) << c.szLibcFolder;
        EXPECT_LE(vAsked.size(), 3u);
    }
}

// The loader of this system lists the glibc-hwcaps subfolders it searches: the check's are those.
TEST(LoaderPlatform, TheHwcapsSubfoldersAreThoseTheLoaderSays)
{
    const STProcessResult result = RunProcess({"/lib64/ld-linux-x86-64.so.2", "--help"});
    if (result.nExitCode != 0 || result.strOut.find("glibc-hwcaps") == std::string::npos)
        GTEST_SKIP() << "this loader does not list its glibc-hwcaps subfolders";
    Names vSearched;
    for (const std::string strName : {"x86-64-v4", "x86-64-v3", "x86-64-v2"}) {
        if (result.strOut.find("  " + strName + " (supported, searched)") != std::string::npos)
            vSearched.push_back(strName);
    }
    EXPECT_EQ(ProcessLoaderPlatform().vHwcapsNames, vSearched) << result.strOut;
}

} // namespace
