// OS facts over a fixture root, version texts, and file versions read from hand-built ELF files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ElfSections.h"
#include "platform/OsFacts.h"
#include "support/ElfBuilder.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// Gives a test a private, initially empty folder that stands in for the system root. Tests pass
// m_root to CreateLinuxOsFacts or read files below it directly, and Write puts the files there.
class OsFactsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep test processes running side by side out
        // of one another's folders.
        m_root = fs::temp_directory_path() / ("zx_osfacts_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder under the same name, and its
        // files would answer for ones this test expects to be missing.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Creates or replaces a file below the root and returns its full path. The path must be
    // relative: joining an absolute one would drop m_root and write outside the fixture.
    fs::path Write(const fs::path& relative, const std::string& strContent) const
    {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the caller reads it.
        std::ofstream(path, std::ios::binary) << strContent;
        return path;
    }
    fs::path Write(const fs::path& relative, const Bytes& bytes) const
    {
        // Building the string from the iterator range keeps embedded NUL bytes, which ELF images
        // are full of.
        return Write(relative, std::string(bytes.begin(), bytes.end()));
    }

    fs::path m_root;
};

// About 1 MiB of 64-bit ELF whose name table is one long run without a NUL; every header but
// the last two names the start of that run. With bNamedTail the run is followed by ".modinfo"
// and its NUL, named by the header of a real section.
Bytes RunOnNamesElf(bool bNamedTail)
{
    const ClElfBuilder put(true, true);
    const std::string strContent = std::string("version=3.4") + '\0';
    // The content starts right after the 64-byte ELF header; its 12 bytes end at 76, so the names
    // at 80 do not overlap it.
    const std::size_t nContent = 64;
    const std::size_t nNames = 80;
    std::string strNames(768 * 1024, 'A');
    const std::size_t nTailName = strNames.size();
    if (bNamedTail) {
        strNames += std::string(".modinfo") + '\0';
    }
    // Rounds the end of the names up to a multiple of 64: 80 + 786432 gives 786560, and the 9
    // bytes of the named tail still fit below that.
    const std::size_t nTable = (nNames + strNames.size() + 63) / 64 * 64;
    const std::size_t nCount = 4096;

    Bytes image(nTable + nCount * 64, 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), image.begin());
    // These are the ELF64 header fields for the section table: its offset, the size of an entry,
    // the number of entries and the index of the section holding the names, here the last.
    put.Put(image, 0x28, 8, nTable);
    put.Put(image, 0x3A, 2, 64);
    put.Put(image, 0x3C, 2, nCount);
    put.Put(image, 0x3E, 2, nCount - 1);
    std::copy(strContent.begin(), strContent.end(), image.begin() + nContent);
    std::copy(strNames.begin(), strNames.end(), image.begin() + nNames);
    for (std::size_t i = 0; i < nCount; ++i) {
        const std::size_t nAt = nTable + i * 64;
        const bool bContent = i == nCount - 2;
        // Only the last header but one can get the tail's name. Without the tail it too names
        // offset 0, so no header leads to ".modinfo" and the lookup has to fail.
        put.Put(image, nAt, 4, bContent && bNamedTail ? nTailName : 0);
        put.Put(image, nAt + 4, 4, 1);
        // All the other headers, the name table's own among them, cover the run of names.
        put.Put(image, nAt + 0x18, 8, bContent ? nContent : nNames);
        put.Put(image, nAt + 0x20, 8, bContent ? strContent.size() : strNames.size());
    }
    return image;
}

// Flattens a version for comparison. An absent version becomes an empty list, which keeps it
// distinct from 0.0.0.0.
std::vector<int> Parts(const std::optional<STFileVersion>& version)
{
    if (!version) {
        return {};
    }
    return {version->nMajor, version->nMinor, version->nBuild, version->nRevision};
}

} // namespace

TEST(ParseVersionText, LeadingDottedNumbers)
{
    // Missing parts count as 0, a fifth part is dropped, text that does not start with a digit
    // gives no version, and a number too large for an int is held at 0x7FFFFFFF.
    const struct
    {
        const char* szText;
        std::vector<int> expected;
    } cases[] = {
        {"2.19.0.2414", {2, 19, 0, 2414}},
        {"1.2.3-k", {1, 2, 3, 0}},
        {"5", {5, 0, 0, 0}},
        {"1.2.", {1, 2, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"", {}},
        {"v1.2", {}},
        {".1", {}},
        {"99999999999", {0x7FFFFFFF, 0, 0, 0}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(Parts(ParseVersionText(entry.szText)), entry.expected) << entry.szText;
    }
}

TEST_F(OsFactsTest, OsReleaseIsReadFromTheRootWithItsFallback)
{
    const auto pFacts = CreateLinuxOsFacts(m_root);
    EXPECT_FALSE(pFacts->ReadOsRelease().has_value());

    // The same facts object is asked again after each write, so it must not hold on to an earlier
    // answer. The fallback goes first because the file in etc takes precedence once it exists.
    Write("usr/lib/os-release", "NAME=Fallback\n");
    EXPECT_EQ(pFacts->ReadOsRelease()->strName, "Fallback");

    Write("etc/os-release", "# comment\n"
                            "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                            "NAME='Debian GNU/Linux'\n"
                            "VERSION_ID=\"12\"\n"
                            "VERSION=\"12 \\\"bookworm\\\"\"\n"
                            "ID=debian\n"
                            "broken line\n");
    const std::optional<STOsRelease> release = pFacts->ReadOsRelease();
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->strPrettyName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(release->strName, "Debian GNU/Linux");
    EXPECT_EQ(release->strVersionId, "12");
    EXPECT_EQ(release->strVersion, "12 \"bookworm\"");
    EXPECT_EQ(release->strId, "debian");
}

TEST_F(OsFactsTest, RunningSystemFacts)
{
    const auto pFacts = CreateLinuxOsFacts(m_root);
    const std::optional<STKernelInfo> kernel = pFacts->ReadKernelInfo();
    ASSERT_TRUE(kernel.has_value());
    EXPECT_EQ(kernel->strSysName, "Linux");
    EXPECT_FALSE(kernel->strMachine.empty());
    // The root is an empty folder here, so the path has to come from the running process. An
    // absent path turns into an empty one and fails the comparison instead of throwing.
    EXPECT_EQ(fs::path(pFacts->ExecutablePath().value_or("")), fs::read_symlink("/proc/self/exe"));
}

TEST_F(OsFactsTest, SharedObjectVersionComesFromItsRealFileName)
{
    const Bytes elf = ClElfBuilder(true, true).Section(".text", "code").Build();
    const fs::path real = Write("lib/libzxcam.so.2.19.0.2414", elf);
    fs::create_symlink(real.filename(), m_root / "lib" / "libzxcam.so.2");
    fs::create_symlink("libzxcam.so.2", m_root / "lib" / "libzxcam.so");
    Write("lib/libplain.so", elf);
    Write("lib/libtext.so.1.2", "not an ELF file");

    const auto pFacts = CreateLinuxOsFacts(m_root);
    const struct
    {
        const char* szFile;
        std::vector<int> expected;
    } cases[] = {
        {"lib/libzxcam.so", {2, 19, 0, 2414}},
        {"lib/libzxcam.so.2", {2, 19, 0, 2414}},
        {"lib/libplain.so", {}},
        {"lib/libtext.so.1.2", {}},
        {"lib/missing.so.1", {}},
        {"lib", {}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(Parts(pFacts->ReadFileVersion((m_root / entry.szFile).string())), entry.expected) << entry.szFile;
    }
}

TEST_F(OsFactsTest, KernelModuleVersionComesFromModinfo)
{
    // The NULs are appended as characters, since a C string would end at the first one. The
    // version sits in the middle, so the reader must step over the entry before it.
    const std::string strModinfo = std::string("license=GPL") + '\0' + "version=1.2.3-k" + '\0' + "author=x" + '\0';
    const auto pFacts = CreateLinuxOsFacts(m_root);
    const struct
    {
        bool b64;
        bool bLittle;
    } layouts[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& layout : layouts) {
        const fs::path module = Write(
            "mod.ko",
            ClElfBuilder(layout.b64, layout.bLittle).Section(".text", "t").Section(".modinfo", strModinfo).Build());
        EXPECT_EQ(Parts(pFacts->ReadFileVersion(module.string())), (std::vector<int>{1, 2, 3, 0}))
            << layout.b64 << layout.bLittle;
    }

    const fs::path unversioned =
        Write("plain.ko", ClElfBuilder(true, true).Section(".modinfo", std::string("license=GPL") + '\0').Build());
    EXPECT_FALSE(pFacts->ReadFileVersion(unversioned.string()).has_value());

    // The last entry may lack its terminator; it is still read within the section.
    const fs::path unterminated = Write("end.ko", ClElfBuilder(true, true).Section(".modinfo", "version=7.1").Build());
    EXPECT_EQ(Parts(pFacts->ReadFileVersion(unterminated.string())), (std::vector<int>{7, 1, 0, 0}));
}

TEST_F(OsFactsTest, MalformedElfFilesAreRejectedWithoutReadingOutside)
{
    const ClElfBuilder builder(true, true);
    const Bytes good = ClElfBuilder(true, true).Section(".modinfo", "version=1").Build();
    // If the intact file could not be read, the rejections below would prove nothing.
    ASSERT_TRUE(ReadElfSection(Write("good.ko", good), ".modinfo").has_value());

    struct STCorruption
    {
        const char* szCase;
        std::size_t nOffset;
        std::size_t nBytes;
        std::uint64_t nValue;
    };
    // Takes the section table to be the last three 64-byte headers of the image; nTable + 64 is
    // then the second one, which the last three cases damage.
    const std::size_t nTable = good.size() - 3 * 64;
    // The wrapping cases defeat a plain "offset + size <= file size" check: with the offset at
    // 2^64 - 1, adding the 9 bytes of "version=1" wraps round to 8, which looks well inside the
    // file.
    const STCorruption corruptions[] = {
        {"table beyond the file", builder.SectionTableField(), 8, good.size() + 10},
        {"table offset wraps", builder.SectionTableField(), 8, ~std::uint64_t(0) - 8},
        {"too many entries", builder.CountField(), 2, 0xFFFF},
        {"section size beyond the file", nTable + 64 + 0x20, 8, 1u << 20},
        {"section offset wraps", nTable + 64 + 0x18, 8, ~std::uint64_t(0)},
        {"name offset beyond the names", nTable + 64, 4, 0xFFFFFFFF},
    };
    for (const STCorruption& corruption : corruptions) {
        Bytes bad = good;
        builder.Put(bad, corruption.nOffset, corruption.nBytes, corruption.nValue);
        EXPECT_FALSE(ReadElfSection(Write("bad.ko", bad), ".modinfo").has_value()) << corruption.szCase;
    }

    // Forty bytes keep the ELF magic but stop just before the section table's offset at 0x28.
    Bytes truncated(good.begin(), good.begin() + 40);
    EXPECT_FALSE(ReadElfSection(Write("short.ko", truncated), ".modinfo").has_value());
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape. The file holds three bytes, one short of the magic.
    EXPECT_FALSE(IsElfFile(Write("text.ko", "\x7F"
                                            "EL")));
}

TEST_F(OsFactsTest, UnterminatedNamesAreLookedUpInLinearTime)
{
    const struct
    {
        bool bNamedTail;
        std::optional<std::string> expected;
    } cases[] = {
        {false, std::nullopt},
        {true, std::string("version=3.4") + '\0'},
    };
    for (const auto& entry : cases) {
        const fs::path file = Write("runon.ko", RunOnNamesElf(entry.bNamedTail));
        // Guards the timing below: on a small file even a quadratic lookup would finish within the
        // limit.
        ASSERT_GT(fs::file_size(file), 1000000u);
        const auto start = std::chrono::steady_clock::now();
        const auto section = ReadElfSection(file, ".modinfo");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Copying the run once per header took minutes; a bounded comparison takes milliseconds.
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << entry.bNamedTail;
        const std::optional<std::string> text =
            section ? std::optional<std::string>(std::string(section->begin(), section->end())) : std::nullopt;
        EXPECT_EQ(text, entry.expected) << entry.bNamedTail;
    }
}
