// The loader's cache of names: one made by ldconfig, and hand-made ones with the faults outside
// input can have.

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/LoaderCache.h"
#include "support/LoaderCacheBuilder.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const fs::path kLdconfig = "/sbin/ldconfig";

// A cache of the one folder, made by the system's own ldconfig; empty when there is no ldconfig.
Bytes LdconfigCache(const TempDir& temp, const fs::path& folder)
{
    const fs::path conf = temp.WriteFile("ld.so.conf", folder.string() + "\n");
    const fs::path cache = temp.Path() / "ld.so.cache";
    const STProcessResult result = RunProcess({kLdconfig.string(), "-X", "-C", cache.string(), "-f", conf.string()});
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::string strBytes = ReadFileText(cache);
    return Bytes(strBytes.begin(), strBytes.end());
}

TEST(LoaderCache, FindsWhatLdconfigCachedUnderItsSoname)
{
    if (!fs::exists(kLdconfig))
        GTEST_SKIP() << "needs " << kLdconfig;
    const TempDir temp;
    const fs::path folder = temp.Path() / "opt";
    fs::create_directories(folder);
    fs::copy_file(fs::path(ZX_NEEDING_DIR) / "libzxneeded.so", folder / "libzxneeded.so");
    const ClLoaderCache cache = ClLoaderCache::Parse(LdconfigCache(temp, folder));

    EXPECT_EQ(cache.Find("libzxneeded.so"), std::vector<fs::path>{folder / "libzxneeded.so"});
    EXPECT_TRUE(cache.Find("libzxnotcached.so").empty());
    // ldconfig adds the system's own folders: the C library is there too.
    EXPECT_FALSE(cache.Find("libc.so.6").empty());
}

// Every length a cut cache can have is read without reaching outside it, and an entry is found
// only whole.
TEST(LoaderCache, EveryCutOfACacheFindsTheEntryWholeOrNotAtAll)
{
    const Bytes whole = ClLoaderCacheBuilder({{"libzxa.so", "/opt/a/libzxa.so"}, {"libzxb.so", "/opt/b/libzxb.so"}})
                            .Build();
    std::size_t nFound = 0;
    for (std::size_t nLength = 0; nLength <= whole.size(); ++nLength) {
        const ClLoaderCache cache = ClLoaderCache::Parse({whole.data(), nLength});
        const std::vector<fs::path> found = cache.Find("libzxb.so");
        ASSERT_LE(found.size(), 1u) << nLength;
        if (!found.empty()) {
            EXPECT_EQ(found.front(), "/opt/b/libzxb.so") << nLength;
            ++nFound;
        }
    }
    // The name's last byte is the last of the file: only the whole file holds it.
    EXPECT_EQ(nFound, 1u);
}

struct STCacheCase
{
    const char* szCase;
    Bytes bytes;
    std::vector<fs::path> expected;
};

Bytes Corrupted(Bytes bytes, std::size_t nOffset, std::uint32_t nValue)
{
    ClLoaderCacheBuilder::Put(bytes, nOffset, nValue);
    return bytes;
}

TEST(LoaderCache, MalformedTablesAndEntriesAreSkippedAsTheLoaderSkipsThem)
{
    const ClLoaderCacheBuilder builder({{"libzxa.so", "/opt/libc5/libzxa.so", 0x0001},
                                        {"libzxa.so", "/opt/a/libzxa.so"},
                                        {"libzxa.so", "/opt/a/glibc-hwcaps/x86-64-v3/libzxa.so"}});
    const Bytes good = builder.Build();
    const std::vector<fs::path> both{"/opt/a/libzxa.so", "/opt/a/glibc-hwcaps/x86-64-v3/libzxa.so"};
    constexpr std::size_t kFirst = ClLoaderCacheBuilder::kNewHeader + ClLoaderCacheBuilder::kNewEntry;
    constexpr std::size_t kSecond = kFirst + ClLoaderCacheBuilder::kNewEntry;
    Bytes otherOrder = good;
    otherOrder[ClLoaderCacheBuilder::kOrderField] = std::endian::native == std::endian::little ? 3 : 2;
    Bytes unterminated = good;
    unterminated.back() = 'x';

    const std::vector<STCacheCase> cases = {
        {"as written: the other C library's entry left out", good, both},
        {"first format behind which the current one follows", builder.BuildOld(true), both},
        {"first format alone", builder.BuildOld(false), both},
        {"more entries than bytes", Corrupted(good, ClLoaderCacheBuilder::kCountField, 0x10000000), {}},
        {"count at its largest", Corrupted(good, ClLoaderCacheBuilder::kCountField, 0xFFFFFFFF), {}},
        {"a name outside the cache", Corrupted(good, kFirst + 4, 0xFFFFFF00), {both[1]}},
        {"a file outside the cache", Corrupted(good, kSecond + 8, static_cast<std::uint32_t>(good.size())), {both[0]}},
        {"last name without its end", unterminated, {both[0]}},
        {"other byte order", otherOrder, {}},
        {"no magic", Bytes(good.begin() + 1, good.end()), {}},
        {"empty", {}, {}},
    };
    for (const STCacheCase& c : cases)
        EXPECT_EQ(ClLoaderCache::Parse(c.bytes).Find("libzxa.so"), c.expected) << c.szCase;
}

TEST(LoaderCache, AFileThatCannotBeReadIsAnEmptyCache)
{
    const TempDir temp;
    EXPECT_EQ(ClLoaderCache::Read(temp.Path() / "missing").Size(), 0u);
    EXPECT_EQ(ClLoaderCache::Read(temp.Path()).Size(), 0u);
}

} // namespace
