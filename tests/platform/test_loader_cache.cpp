// The loader's cache of names: one made by ldconfig, and hand-made ones with the faults outside
// input can have.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <optional>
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

// The files of the entries cached under the name whose file lies in the cache.
std::vector<fs::path> Files(const ClLoaderCache& cache, const std::string& strName)
{
    std::vector<fs::path> files;
    for (const STCachedLibrary& entry : cache.Entries(strName)) {
        if (!entry.file.empty())
            files.push_back(entry.file);
    }
    return files;
}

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

    EXPECT_EQ(cache.Find("libzxneeded.so", ProcessLoaderPlatform()), folder / "libzxneeded.so");
    EXPECT_EQ(cache.Find("libzxnotcached.so", ProcessLoaderPlatform()), std::nullopt);
    // ldconfig adds the system's own folders: the C library is there too.
    EXPECT_NE(cache.Find("libc.so.6", ProcessLoaderPlatform()), std::nullopt);
}

// ldconfig caches a copy in a glibc-hwcaps subfolder too, and the loader prefers it where the
// processor supports that subfolder.
TEST(LoaderCache, ACopyInASupportedHwcapsSubfolderIsTheOneTaken)
{
    if (!fs::exists(kLdconfig))
        GTEST_SKIP() << "needs " << kLdconfig;
    const std::vector<std::string>& vSupported = ProcessLoaderPlatform().vHwcapsNames;
    if (std::find(vSupported.begin(), vSupported.end(), "x86-64-v2") == vSupported.end())
        GTEST_SKIP() << "the processor does not support x86-64-v2";
    const TempDir temp;
    const fs::path folder = temp.Path() / "opt";
    for (const fs::path& copy : {folder, folder / "glibc-hwcaps/x86-64-v2"}) {
        fs::create_directories(copy);
        fs::copy_file(fs::path(ZX_NEEDING_DIR) / "libzxneeded.so", copy / "libzxneeded.so");
    }
    const ClLoaderCache cache = ClLoaderCache::Parse(LdconfigCache(temp, folder));
    EXPECT_EQ(Files(cache, "libzxneeded.so").size(), 2u);
    EXPECT_EQ(cache.Find("libzxneeded.so", ProcessLoaderPlatform()),
              folder / "glibc-hwcaps/x86-64-v2/libzxneeded.so");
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
        const std::vector<fs::path> found = Files(cache, "libzxb.so");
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
    const std::vector<fs::path> all{"/opt/libc5/libzxa.so", "/opt/a/libzxa.so",
                                    "/opt/a/glibc-hwcaps/x86-64-v3/libzxa.so"};
    constexpr std::size_t kFirst = ClLoaderCacheBuilder::kNewHeader + ClLoaderCacheBuilder::kNewEntry;
    constexpr std::size_t kSecond = kFirst + ClLoaderCacheBuilder::kNewEntry;
    Bytes otherOrder = good;
    otherOrder[ClLoaderCacheBuilder::kOrderField] = std::endian::native == std::endian::little ? 3 : 2;
    Bytes unterminated = good;
    unterminated.back() = 'x';

    const std::vector<STCacheCase> cases = {
        {"as written", good, all},
        {"first format behind which the current one follows", builder.BuildOld(true), all},
        {"first format alone", builder.BuildOld(false), all},
        {"more entries than bytes", Corrupted(good, ClLoaderCacheBuilder::kCountField, 0x10000000), {}},
        {"count at its largest", Corrupted(good, ClLoaderCacheBuilder::kCountField, 0xFFFFFFFF), {}},
        // The entries of one name stand together: one whose name cannot be read ends them.
        {"a name outside the cache", Corrupted(good, kFirst + 4, 0xFFFFFF00), {all[0]}},
        {"a file outside the cache", Corrupted(good, kSecond + 8, static_cast<std::uint32_t>(good.size())),
         {all[0], all[1]}},
        {"last name without its end", unterminated, {all[0], all[1]}},
        {"other byte order", otherOrder, {}},
        {"no magic", Bytes(good.begin() + 1, good.end()), {}},
        {"empty", {}, {}},
    };
    for (const STCacheCase& c : cases)
        EXPECT_EQ(Files(ClLoaderCache::Parse(c.bytes), "libzxa.so"), c.expected) << c.szCase;
}

// A processor that supports x86-64-v3 and v2 but not v4, the loader's own capability x86_64, no
// named platform.
STLoaderPlatform ThreeLevels()
{
    STLoaderPlatform platform;
    platform.vHwcapsNames = {"x86-64-v3", "x86-64-v2"};
    platform.nIsaLevels = 0b0111;
    platform.nHwcap = 1u << 1;
    return platform;
}

// Of several entries for one name the loader takes one: the glibc-hwcaps entry of the subfolder it
// prefers among those the processor supports, else the first whose marks it accepts.
TEST(LoaderCache, TheLoaderTakesOneEntryByItsMarks)
{
    const std::vector<std::string> vNames = {"x86-64-v2", "x86-64-v3", "x86-64-v4"};
    const STCacheEntry plain{"libzxa.so", "/opt/libzxa.so"};
    const auto hwcaps = [](std::uint32_t nIndex, std::uint32_t nIsaLevel = 0) {
        return STCacheEntry{"libzxa.so", "/opt/v" + std::to_string(nIndex + 2) + "/libzxa.so", 0x0303,
                            HwcapsMark(nIndex, nIsaLevel)};
    };
    const auto marked = [](const std::string& strFolder, std::uint64_t nHwcap) {
        return STCacheEntry{"libzxa.so", "/opt/" + strFolder + "/libzxa.so", 0x0303, nHwcap};
    };
    Bytes misaligned = ClLoaderCacheBuilder({hwcaps(1), plain}).HwcapsNames(vNames).Build();
    ClLoaderCacheBuilder::Put(misaligned, ClLoaderCacheBuilder::kExtensionField, 6);
    STLoaderPlatform haswell = ThreeLevels();
    haswell.platformBit = 50;
    const struct
    {
        const char* szCase;
        Bytes bytes;
        std::optional<fs::path> expected;
        STLoaderPlatform platform = ThreeLevels();
    } cases[] = {
        {"a supported subfolder before the plain entry", ClLoaderCacheBuilder({hwcaps(0), plain}).HwcapsNames(vNames).Build(),
         "/opt/v2/libzxa.so"},
        {"the preferred of two, whatever their order",
         ClLoaderCacheBuilder({hwcaps(0), hwcaps(1), plain}).HwcapsNames(vNames).Build(), "/opt/v3/libzxa.so"},
        {"a subfolder the processor lacks", ClLoaderCacheBuilder({hwcaps(2), plain}).HwcapsNames(vNames).Build(),
         "/opt/libzxa.so"},
        {"built for an ISA level the processor lacks", ClLoaderCacheBuilder({hwcaps(1, 3), plain}).HwcapsNames(vNames).Build(),
         "/opt/libzxa.so"},
        {"its list of subfolders misplaced", misaligned, "/opt/libzxa.so"},
        {"an entry for another loader first",
         ClLoaderCacheBuilder({{"libzxa.so", "/opt/i386/libzxa.so", 0x0003}, plain}).Build(), "/opt/libzxa.so"},
        {"marked with a capability the loader takes",
         ClLoaderCacheBuilder({marked("x86_64", 1u << 1), plain}).Build(), "/opt/x86_64/libzxa.so"},
        {"marked tls", ClLoaderCacheBuilder({marked("tls", 1ull << 63), plain}).Build(), "/opt/tls/libzxa.so"},
        {"marked with a capability the processor lacks",
         ClLoaderCacheBuilder({marked("avx512_1", 1u << 2), plain}).Build(), "/opt/libzxa.so"},
        {"marked for a platform the loader does not name",
         ClLoaderCacheBuilder({marked("haswell", 1ull << 50), plain}).Build(), "/opt/libzxa.so"},
        {"marked for the platform the loader names",
         ClLoaderCacheBuilder({marked("haswell", 1ull << 50), plain}).Build(), "/opt/haswell/libzxa.so", haswell},
        {"no entry suits", ClLoaderCacheBuilder({hwcaps(2)}).HwcapsNames(vNames).Build(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClLoaderCache::Parse(c.bytes).Find("libzxa.so", c.platform), c.expected) << c.szCase;
}

TEST(LoaderCache, AFileThatCannotBeReadIsAnEmptyCache)
{
    const TempDir temp;
    EXPECT_EQ(ClLoaderCache::Read(temp.Path() / "missing").Size(), 0u);
    EXPECT_EQ(ClLoaderCache::Read(temp.Path()).Size(), 0u);
}

} // namespace
