// Processor description from recorded cpuid dumps, the OS product line and file versions.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/SystemInformation.h"

namespace {

// A processor answering from a register dump; its counter runs at 2.4 GHz of virtual time, and a
// sleep lasts what is asked plus the oversleep (a stopped or loaded process wakes late).
class ClRecordedProcessor final : public IProcessor
{
public:
    // Counts its creation and its destruction, so a test can verify that a raised priority was
    // given back. It refers to the processor, which therefore has to outlive it.
    class ClBoost final : public IPriorityBoost
    {
    public:
        explicit ClBoost(ClRecordedProcessor& owner) : m_owner(owner) { ++m_owner.m_nRaised; }
        ~ClBoost() override { ++m_owner.m_nRestored; }

    private:
        ClRecordedProcessor& m_owner;
    };

    // A leaf that was not recorded answers with four zeros, so a test sets just the registers it
    // cares about. The call count lets a test limit how long the reader keeps asking.
    STCpuidRegisters Cpuid(std::uint32_t nLeaf, std::uint32_t nSubLeaf) override
    {
        ++m_nCalls;
        const auto found = m_leaves.find({nLeaf, nSubLeaf});
        return found != m_leaves.end() ? found->second : STCpuidRegisters{};
    }
    std::uint64_t ReadTimeStampCounter() override { return m_nCounter; }
    std::chrono::steady_clock::time_point Now() override { return m_now; }
    void Sleep(std::chrono::milliseconds duration) override
    {
        m_sleeps.push_back(duration.count());
        // A sleep of 0 takes no virtual time and gets no oversleep. The list above keeps the
        // duration that was asked for, not the one that passed.
        const std::chrono::milliseconds slept = duration.count() == 0 ? duration : duration + m_oversleep;
        if (!m_bTimeStandsStill)
            m_now += slept;
        // Advances even when the clock is held still, which creates the case of ticks without
        // elapsed time. At 2400000 ticks per millisecond, a full second adds 2.4 billion ticks, or
        // 2400 MHz.
        m_nCounter += static_cast<std::uint64_t>(slept.count()) * m_nTicksPerMillisecond;
    }
    std::unique_ptr<IPriorityBoost> RaisePriority() override { return std::make_unique<ClBoost>(*this); }

    void Set(std::uint32_t nLeaf, STCpuidRegisters registers, std::uint32_t nSubLeaf = 0)
    {
        m_leaves[{nLeaf, nSubLeaf}] = registers;
    }

    // The array type admits exactly 12 letters and a terminator. cpuid returns the vendor text in
    // the order EBX, EDX, ECX, while the registers are listed as EAX, EBX, ECX, EDX. So "Genu"
    // goes second, the last four letters "ntel" third and the middle "ineI" fourth.
    void SetVendor(const char (&szVendor)[13], std::uint32_t nMaxLeaf)
    {
        Set(0, {nMaxLeaf, Word(szVendor), Word(szVendor + 8), Word(szVendor + 4)});
    }

    // Spreads 48 bytes over the three leaves from 0x80000002, 16 to each. Shorter text is padded
    // with zeros; text of 48 characters or more is cut and has no terminator.
    void SetBrand(const std::string& strBrand)
    {
        char text[48] = {};
        std::memcpy(text, strBrand.data(), std::min<std::size_t>(strBrand.size(), sizeof text));
        for (std::uint32_t i = 0; i < 3; ++i) {
            const char* p = text + 16 * i;
            Set(0x80000002 + i, {Word(p), Word(p + 4), Word(p + 8), Word(p + 12)});
        }
    }

    // Keyed by leaf and sub-leaf together, because leaf 11 answers differently for each sub-leaf.
    std::map<std::pair<std::uint32_t, std::uint32_t>, STCpuidRegisters> m_leaves;
    // Starts above zero so that a reader using the absolute counter, not the difference of two
    // readings, gets a wrong clock.
    std::uint64_t m_nCounter = 1000;
    std::uint64_t m_nTicksPerMillisecond = 2400000;
    std::chrono::milliseconds m_oversleep{0};
    bool m_bTimeStandsStill = false;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::vector<long long> m_sleeps;
    int m_nRaised = 0;
    int m_nRestored = 0;
    int m_nCalls = 0;

private:
    static std::uint32_t Word(const char* p)
    {
        std::uint32_t nValue = 0;
        // Copying avoids an unaligned or wrongly typed access through the character pointer, and
        // keeps the byte order in which cpuid text is stored.
        std::memcpy(&nValue, p, 4);
        return nValue;
    }
};

constexpr std::uint32_t kTsc = 0x10;
// 0x16800000 sets bits 23, 25, 26 and 28, in the order of the names; bit 4 is added from kTsc,
// because the clock is measured only when the counter is announced.
constexpr std::uint32_t kIntelEdx = 0x16800000 | kTsc; // MMX, SSE, SSE2, HT
constexpr std::uint32_t kIntelEcx = 0x72580381;        // SSE3 .. RDRAND, EIST, TM2
constexpr std::uint32_t kExtXdAnd64 = 0x20100000;

// A six-core desktop processor as it answers cpuid.
ClRecordedProcessor IntelDump()
{
    ClRecordedProcessor cpu;
    cpu.SetVendor("GenuineIntel", 0x16);
    cpu.Set(1, {0x000906EA, 0x00100800, kIntelEcx, kIntelEdx});
    // Leaf 11 gives the logical processors of a level in its second register: 2 for this first
    // level and 12 for the next. Sub-leaf 2 is not recorded and answers zeros.
    cpu.Set(11, {1, 2, 0x0100, 0}, 0);
    cpu.Set(11, {4, 12, 0x0201, 0}, 1);
    cpu.Set(0x80000000, {0x80000008, 0, 0, 0});
    cpu.Set(0x80000001, {0, 0, 0, kExtXdAnd64});
    cpu.SetBrand("       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    return cpu;
}

ClRecordedProcessor AmdDump()
{
    ClRecordedProcessor cpu;
    cpu.SetVendor("AuthenticAMD", 0x10);
    cpu.Set(1, {0x00800F82, 0x00040800, 0x00000001, 0x06800000 | kTsc});
    cpu.Set(0x80000000, {0x80000008, 0, 0, 0});
    cpu.Set(0x80000001, {0, 0, 0x00000002, 0xE0500000}); // 3DNow, both "+", NX, Amd64; CMP
    // The low byte holds the count less one, so 0x0F means 16. Leaf 1 of the same dump says 4,
    // which lets a test see which source is preferred.
    cpu.Set(0x80000008, {0, 0, 0x0000000F, 0});
    cpu.SetBrand("AMD Ryzen 7 2700 Eight-Core Processor          ");
    return cpu;
}

// Follows the two-step size protocol: a null buffer with size 0 fails with -21 and stores the
// needed size, then a buffer of that size succeeds. The final size must match, so the two calls
// agree on the terminator.
std::string Features(const ClCPUInfo& info)
{
    std::size_t nSize = 0;
    EXPECT_EQ(info.GetFeatures(nullptr, nSize), -21);
    std::vector<char> buffer(nSize, '#');
    EXPECT_EQ(info.GetFeatures(buffer.data(), nSize), 0);
    EXPECT_EQ(nSize, buffer.size());
    return buffer.data();
}

// Hands out whatever the test has put in its fields. An unset optional stands for a fact that
// could not be read, which is the state a new object starts in.
class ClFakeOsFacts final : public IOsFacts
{
public:
    std::optional<STOsRelease> ReadOsRelease() override { return m_release; }
    std::optional<STKernelInfo> ReadKernelInfo() override { return m_kernel; }
    std::optional<std::string> ExecutablePath() override { return std::nullopt; }
    std::optional<STFileVersion> ReadFileVersion(const std::string& strPath) override
    {
        // Recorded even when there is no version to return, so a test can tell a failed lookup
        // from one that was never made.
        m_asked.push_back(strPath);
        return m_version;
    }

    std::optional<STOsRelease> m_release;
    std::optional<STKernelInfo> m_kernel;
    std::optional<STFileVersion> m_version;
    std::vector<std::string> m_asked;
};

} // namespace

// The brand text loses its leading spaces and gains the measured clock. Leaf 1 offers 16 in bits
// 16 to 23, but the 12 from leaf 11 wins, and that counts logical processors, not the six cores.
// The measurement asks for a sleep of 0 and then one second, under a raised priority that is
// restored once.
TEST(CpuInfo, IntelNameCoresFeaturesAndMeasuredClock)
{
    ClRecordedProcessor cpu = IntelDump();
    const ClCPUInfo info(cpu);
    EXPECT_STREQ(info.GetName(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz @ 2400 MHz");
    EXPECT_EQ(info.GetClockMHz(), 2400u);
    EXPECT_EQ(info.GetCoreCount(), 12);
    EXPECT_EQ(Features(info), "MMX, SSE, SSE2, SSE3, SSSE3, SSE4.1, SSE4.2, AVX, AES, MOVBE, RDRAND, F16C, HT, EIST, "
                              "TM2, XD, EM64");
    EXPECT_EQ(cpu.m_sleeps, (std::vector<long long>{0, 1000}));
    EXPECT_EQ(cpu.m_nRaised, 1);
    EXPECT_EQ(cpu.m_nRestored, 1);
}

// The counter's ticks are divided by the time that passed, not by the second that was asked for.
TEST(CpuInfo, ClockIsTheCounterOverTheTimeThatPassed)
{
    // In the stopped case the sleep lasts 1000 + 2319 = 3319 ms and the counter gains 8629400000
    // ticks. Divided by the time that passed this is 2600 MHz; divided by the requested second it
    // would be 8629. A clock of 0 also removes the " @ ... MHz" ending from the name.
    const struct
    {
        const char* szCase;
        std::uint64_t nTicksPerMillisecond;
        long long nOversleepMs;
        bool bTimeStandsStill;
        std::uint32_t nMHz;
        const char* szNameEnd;
    } cases[] = {
        {"on time", 2600000, 0, false, 2600, "3.20GHz @ 2600 MHz"},
        {"stopped for 2.3 s", 2600000, 2319, false, 2600, "3.20GHz @ 2600 MHz"},
        {"loaded, 7 ms late", 3192000, 7, false, 3192, "3.20GHz @ 3192 MHz"},
        {"counter stands still", 0, 0, false, 0, "3.20GHz"},
        // No time to divide by: no clock rather than a division by zero.
        {"time stands still", 2600000, 0, true, 0, "3.20GHz"},
    };
    for (const auto& entry : cases) {
        ClRecordedProcessor cpu = IntelDump();
        cpu.m_nTicksPerMillisecond = entry.nTicksPerMillisecond;
        cpu.m_oversleep = std::chrono::milliseconds(entry.nOversleepMs);
        cpu.m_bTimeStandsStill = entry.bTimeStandsStill;
        const ClCPUInfo info(cpu);
        EXPECT_EQ(info.GetClockMHz(), entry.nMHz) << entry.szCase;
        EXPECT_TRUE(std::string(info.GetName()).ends_with(entry.szNameEnd)) << entry.szCase << ": " << info.GetName();
    }
}

// The highest leaf decides what is consulted: with 0x0A the recorded leaf 11 is ignored, and leaf
// 4 gives 0x1C000000 >> 26 = 7, plus one is 8. With 0x02 both are out of reach and the count falls
// back to 1. The signature 0x1633 has type 1, and 0x3 has family 0, for which the brand text is
// not used.
TEST(CpuInfo, IntelVariants)
{
    const struct
    {
        const char* szCase;
        std::uint32_t nMaxLeaf;
        std::uint32_t nSignature;
        std::uint32_t nLeaf4Eax;
        const char* szName;
        int nCores;
    } cases[] = {
        // Leaf 4 counts the cores when leaf 11 is out of reach.
        {"leaf 4", 0x0A, 0x000306A9, 0x1C000000, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz @ 2400 MHz", 8},
        // Processor type 1 in bits 12-13.
        {"overdrive", 0x02, 0x00001633, 0, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz OverDrive @ 2400 MHz", 1},
        {"no family", 0x02, 0x00000003, 0, "Unknown Processor @ 2400 MHz", 1},
    };
    for (const auto& entry : cases) {
        ClRecordedProcessor cpu = IntelDump();
        cpu.SetVendor("GenuineIntel", entry.nMaxLeaf);
        cpu.Set(1, {entry.nSignature, 0, kIntelEcx, kIntelEdx});
        cpu.Set(4, {entry.nLeaf4Eax, 0, 0, 0});
        const ClCPUInfo info(cpu);
        EXPECT_STREQ(info.GetName(), entry.szName) << entry.szCase;
        EXPECT_EQ(info.GetCoreCount(), entry.nCores) << entry.szCase;
    }
}

TEST(CpuInfo, TopologyWalkEndsOnALevelThatPointsAtItself)
{
    ClRecordedProcessor cpu = IntelDump();
    cpu.Set(11, {1, 6, 0x0001, 0}, 0); // level number 1, next sub-leaf 0 again
    const ClCPUInfo info(cpu);
    EXPECT_EQ(info.GetCoreCount(), 6);
    // The count of 6 comes from the level that was read once; the limit catches a walk that stops,
    // but only after circling many times.
    EXPECT_LT(cpu.m_nCalls, 100);
}

// Unlike the leading spaces of the Intel text, the trailing ones here are kept, which explains the
// gap before the clock. The "+" variants replace the plain names MMX and 3DNow in the list.
TEST(CpuInfo, AmdCoresFeaturesAndBrand)
{
    ClRecordedProcessor cpu = AmdDump();
    const ClCPUInfo info(cpu);
    EXPECT_STREQ(info.GetName(), "AMD Ryzen 7 2700 Eight-Core Processor           @ 2400 MHz");
    EXPECT_EQ(info.GetCoreCount(), 16); // 0x80000008 wins over leaf 1
    EXPECT_EQ(Features(info), "MMX+, 3DNow+, SSE, SSE2, SSE3, NX, Amd64, CMP");
}

TEST(CpuInfo, AmdWithoutBrandOrSizeLeaf)
{
    ClRecordedProcessor cpu = AmdDump();
    // Lowering the highest extended leaf hides the brand leaves and 0x80000008, though all are
    // still recorded.
    cpu.Set(0x80000000, {0x80000001, 0, 0, 0});
    // The name is now built from the signature: 0xF2B is family 15, model 2, stepping 11. The
    // count comes from bits 16 to 23 of the second register, where 0x00040800 holds 4.
    cpu.Set(1, {0x00000F2B, 0x00040800, 0, kTsc});
    const ClCPUInfo info(cpu);
    EXPECT_STREQ(info.GetName(), "AMD : Family 15d, Model 2, Stepping 11d @ 2400 MHz");
    EXPECT_EQ(info.GetCoreCount(), 4);
}

// Without the counter bit there is no sleep, the clock is 0 and the name has no MHz ending. For
// 0x6F3 the model appears in hexadecimal as f, whereas the AMD fallback name prints decimal
// numbers.
TEST(CpuInfo, UnknownVendorAndMissingCounter)
{
    ClRecordedProcessor cpu;
    cpu.SetVendor("CentaurHauls", 1);
    cpu.Set(1, {0x000006F3, 0, 0, 0x00800000}); // MMX, no time-stamp counter
    const ClCPUInfo info(cpu);
    EXPECT_STREQ(info.GetName(), "CentaurHauls,Family 6, Model f, Stepping 3");
    EXPECT_EQ(info.GetClockMHz(), 0u);
    EXPECT_EQ(info.GetCoreCount(), 1);
    EXPECT_TRUE(cpu.m_sleeps.empty());
    EXPECT_EQ(cpu.m_nRaised, cpu.m_nRestored);
    EXPECT_EQ(Features(info), "MMX");
}

TEST(CpuInfo, WithoutMeasurementNoNameIsFormed)
{
    ClRecordedProcessor cpu = IntelDump();
    // The second argument switches off the measurement; the vendor is still read, but neither the
    // priority nor the sleep is touched.
    const ClCPUInfo info(cpu, false);
    EXPECT_STREQ(info.GetName(), "");
    EXPECT_EQ(info.GetVendor(), "GenuineIntel");
    EXPECT_EQ(cpu.m_nRaised, 0);
    EXPECT_TRUE(cpu.m_sleeps.empty());
}

TEST(CpuInfo, FeatureSizeProtocol)
{
    ClRecordedProcessor cpu = AmdDump();
    const ClCPUInfo info(cpu);
    // The needed size includes the terminator, so one less is the largest size that must still
    // fail.
    const std::size_t nNeeded = std::strlen("MMX+, 3DNow+, SSE, SSE2, SSE3, NX, Amd64, CMP") + 1;

    std::size_t nSize = nNeeded - 1;
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(info.GetFeatures(buffer, nSize), -21);
    EXPECT_EQ(nSize, nNeeded);
    // A buffer that is too small stays completely untouched; no shortened list is written.
    EXPECT_EQ(buffer[0], '#');

    nSize = sizeof buffer;
    // A null buffer with sufficient size succeeds and leaves the size alone, so 0 by itself does
    // not mean that text was written.
    EXPECT_EQ(info.GetFeatures(nullptr, nSize), 0);
    EXPECT_EQ(nSize, sizeof buffer);

    EXPECT_EQ(info.GetFeatures(buffer, nSize), 0);
    EXPECT_EQ(nSize, nNeeded);
    EXPECT_EQ(std::strlen(buffer) + 1, nNeeded);
}

// Uses the machine the test runs on, so it checks only plausible minimums. The checks on vendor,
// name and clock are limited to x86, where cpuid exists.
TEST(CpuInfo, RealProcessorSmoke)
{
    const ClCPUInfo info;
    EXPECT_GE(info.GetCoreCount(), 1);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_FALSE(info.GetVendor().empty());
    EXPECT_STRNE(info.GetName(), "");
    EXPECT_GT(info.GetClockMHz(), 0u);
    EXPECT_NE(Features(info).find("SSE2"), std::string::npos);
#endif
}

// The full descriptive name is preferred; when it is empty, name and version are joined, and
// without a version no stray space remains. Distribution and machine fall back to their unknown
// texts independently of each other.
TEST(WindowsVersionName, OsReleaseNameAndMachine)
{
    const struct
    {
        std::optional<STOsRelease> release;
        std::optional<std::string> machine;
        const char* szExpected;
    } cases[] = {
        {STOsRelease{"Debian GNU/Linux", "Debian GNU/Linux 12 (bookworm)", "debian", "12", "12 (bookworm)"}, "x86_64",
         "Debian GNU/Linux 12 (bookworm) x64 (AMD or Intel) (Release MT|x64)"},
        {STOsRelease{"Fedora", "", "fedora", "39", "39"}, "aarch64", "Fedora 39 ARM64 (Release MT|x64)"},
        {STOsRelease{"Alpine", "", "", "", ""}, "i686", "Alpine x86 (Release MT|x64)"},
        {std::nullopt, "armv7l", "Unknown Linux ARM (Release MT|x64)"},
        {std::nullopt, "riscv64", "Unknown Linux Unknown Architecture (Release MT|x64)"},
        {std::nullopt, std::nullopt, "Unknown Linux Unknown Architecture (Release MT|x64)"},
    };
    for (const auto& entry : cases) {
        ClFakeOsFacts facts;
        facts.m_release = entry.release;
        // A missing machine leaves the whole kernel record unset, which covers the case where that
        // query fails.
        if (entry.machine) {
            facts.m_kernel = STKernelInfo{"Linux", "host", "6.1.0", "#1", *entry.machine};
        }
        EXPECT_EQ(GetWindowsVersionName(facts), entry.szExpected);
    }
}

TEST(VersionInfo, ReadsTheFourNumbersOrKeepsMinusOne)
{
    // Shared ownership lets the test keep its handle and change the facts between two reads of the
    // same object.
    auto pFacts = std::make_shared<ClFakeOsFacts>();
    pFacts->m_version = STFileVersion{2, 19, 0, 2414};
    CVersionInfo info("/opt/zelmorix/lib/libzelmorixcamerasdk.so", pFacts);
    int a = 0, b = 0, c = 0, d = 0;
    info.GetVersion(a, b, c, d);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({2, 19, 0, 2414}));
    EXPECT_STREQ(info.GetFileName(), "libzelmorixcamerasdk.so");
    EXPECT_EQ(pFacts->m_asked, std::vector<std::string>{"/opt/zelmorix/lib/libzelmorixcamerasdk.so"});

    pFacts->m_version.reset();
    // A failed read still takes over the new file name and resets all four numbers to -1, so the
    // version of the previous file cannot be mistaken for this one.
    EXPECT_FALSE(info.Read("/lib/modules/x/usbcore.ko"));
    info.GetVersion(a, b, c, d);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({-1, -1, -1, -1}));
    EXPECT_STREQ(info.GetFileName(), "usbcore.ko");
}

// The limit applies to the name behind the last slash, not to the path: 260 characters throw, 259
// are accepted. The longest one still returns false, because no version is set, but it is stored
// in full.
TEST(VersionInfo, OverlongFileNameThrows21)
{
    auto pFacts = std::make_shared<ClFakeOsFacts>();
    CVersionInfo info(nullptr, pFacts);
    const std::string strPath = "/tmp/" + std::string(260, 'n');
    try {
        info.Read(strPath.c_str());
        FAIL() << "no exception";
    } catch (const ClExZelmorix& error) {
        EXPECT_EQ(error.GetErrorCode(), -21);
    }
    // Empty because the length is checked before the lookup, and because constructing with a null
    // path asks for nothing.
    EXPECT_TRUE(pFacts->m_asked.empty());

    const std::string strLongest(259, 'n');
    EXPECT_FALSE(info.Read(("/tmp/" + strLongest).c_str()));
    EXPECT_EQ(info.GetFileName(), strLongest);
}
