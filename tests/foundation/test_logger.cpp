// Loggers: start-up environment rules, the debug-output layer, the console fallback, the SDK log
// and trace hooks.

#include <gtest/gtest.h>

#include <cstdarg>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/RDLogging.h"
#include "foundation/SDKLogger.h"
#include "support/Thrown.h"

namespace {

// Matches an English month abbreviation and an optional six-digit fraction, so stamps with and
// without microseconds both pass, such as 2024-Jan-05 09:03:07.
const std::string kStamp =
    R"(\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?)";

// Takes the place of the debug output and keeps each text in sending order, so a test can check
// both how many lines were sent and their exact bytes.
class ClRecordingChannel final : public IDebugChannel
{
public:
    // The view is copied into a string because it may point into a buffer that does not outlive
    // the call.
    void Send(std::string_view text) override { m_sent.emplace_back(text); }
    STDebugListenResult Listen() override { return {EDebugListenStatus::eAlreadyRunning, nullptr}; }

    std::vector<std::string> m_sent;
};

// Replaces the process environment with a table, so the tests do not depend on the variables of
// the machine. A missing key gives nullopt, which stays distinct from a key with empty text.
EnvironmentReader TableReader(std::map<std::string, std::string> values)
{
    // The map moves into the closure, so the reader remains usable after the argument is gone.
    return [values = std::move(values)](const char* szName) -> std::optional<std::string> {
        const auto found = values.find(szName);
        return found != values.end() ? std::optional<std::string>(found->second) : std::nullopt;
    };
}

// Keeps the process's console level as it was.
class LoggerTest : public ::testing::Test
{
protected:
    // The console level is global to the process; without this step a test that lowers it would
    // silence console output in later tests.
    void TearDown() override { g_nConsoleLogLevel = m_nSavedConsoleLevel; }

    std::shared_ptr<ClRecordingChannel> m_pChannel = std::make_shared<ClRecordingChannel>();

private:
    // The test framework builds a new fixture for each test, so this initializer reads the level
    // before the test body can change it.
    std::int32_t m_nSavedConsoleLevel = g_nConsoleLogLevel;
};

// Collects what the SDK log and trace hooks deliver. The hooks are plain function pointers without
// a context argument, so the records have to live in a static member.
class SDKLogTest : public ::testing::Test
{
protected:
    static void Record(int nLevel, const char* szText) { s_records.emplace_back(nLevel, szText); }
    static int RecordTrace(int nLevel, const char* szText)
    {
        s_records.emplace_back(nLevel, szText);
        // An arbitrary nonzero result, distinguishable from the 0 that WriteTrace gives when no
        // callback is set.
        return 77;
    }

    // The records outlive each fixture object, so they must be emptied before every test.
    void SetUp() override { s_records.clear(); }
    void TearDown() override
    {
        // Both hooks are process-wide and would otherwise keep recording during later tests.
        SetSDKLogCallback(nullptr);
        SetTraceCallback(nullptr);
    }

    static inline std::vector<std::pair<int, std::string>> s_records;
};

// Builds the va_list that SDKLogV needs, which also lets a test hand it a null format. The list
// must be ended on both paths, so an exception is caught, va_end runs, and the exception goes on
// to the caller.
void LogThroughV(int nLevel, const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    try {
        SDKLogV(nLevel, szFormat, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// Turns an exception into a pair of code and message. When nothing is thrown, the pair is 0 and
// "no exception", so a comparison with an expected code such as -49 fails readably.
template <class TFunction>
std::pair<std::int32_t, std::string> CaughtError(TFunction function)
{
    const auto thrown = zx_test::ThrownBy(function);
    return thrown ? std::pair(thrown.Code(), thrown.Message()) : std::pair(0, std::string("no exception"));
}

} // namespace

TEST(LogSettings, StartUpEnvironmentTable)
{
    const struct
    {
        std::optional<std::string> level;
        int nLogger;
        int nConsole;
    } cases[] = {
        {std::nullopt, 7, 7}, {"1", 1, 1},   {"3", 3, 3}, {"0", 0, 0},  {"7", 7, 7},  {"9", 7, 7},
        {"-1", 7, 7},         {"abc", 7, 7}, {"", 7, 7},  {"3x", 7, 7}, {" 3", 7, 7}, {"99999999999999999999", 7, 7},
    };
    for (const auto& entry : cases) {
        std::map<std::string, std::string> values;
        // An unset variable is left out of the table, while the "" row stores empty text, so the
        // two cases stay separate.
        if (entry.level) {
            values["ZELMORIX_SDK_LOG_LEVEL"] = *entry.level;
        }
        const STLogSettings settings = ReadLogSettings(TableReader(values));
        EXPECT_EQ(settings.nLoggerLevel, entry.nLogger) << entry.level.value_or("(unset)");
        EXPECT_EQ(settings.nConsoleLevel, entry.nConsole) << entry.level.value_or("(unset)");
    }
}

TEST(LogSettings, SdkLogFlagNeedsExactlyOne)
{
    const struct
    {
        std::optional<std::string> value;
        // The comparison is with the whole text: "1 " and "11" begin with the right character and
        // still leave the flag off.
        bool bExpected;
    } cases[] = {{std::nullopt, false}, {"1", true}, {"1 ", false}, {"11", false}, {"0", false}, {"", false}};
    for (const auto& entry : cases) {
        std::map<std::string, std::string> values;
        if (entry.value) {
            values["ZELMORIX_SDK_LOG"] = *entry.value;
        }
        EXPECT_EQ(ReadLogSettings(TableReader(values)).bSDKLog, entry.bExpected) << entry.value.value_or("(unset)");
    }
}

TEST_F(LoggerTest, LevelThreeSendsOnlyMoreSevereMessages)
{
    g_nConsoleLogLevel = 3;
    SDKLogger logger(m_pChannel, ReadLogSettings(TableReader({{"ZELMORIX_SDK_LOG_LEVEL", "3"}})));
    ASSERT_EQ(logger.GetLevel(), 3);

    testing::internal::CaptureStdout();
    // Lower numbers are more severe: at level 3 the 4 is dropped and the 2 goes out.
    logger.Log(4, "too detailed");
    logger.Log(2, "critical thing");
    const std::string strConsole = testing::internal::GetCapturedStdout();

    // The console level of 3 would admit the message of level 2, so an empty console shows that
    // the channel replaces the console.
    EXPECT_EQ(strConsole, "");
    ASSERT_EQ(m_pChannel->m_sent.size(), 1u);
    EXPECT_TRUE(std::regex_match(m_pChannel->m_sent[0], std::regex(kStamp + ": critical thing\n")))
        << m_pChannel->m_sent[0];
}

TEST_F(LoggerTest, LongMessageIsCutTo1023Bytes)
{
    SDKLogger logger(m_pChannel, STLogSettings{});
    const std::string strMessage(2000, 'm');
    logger.Log(6, strMessage);
    ASSERT_EQ(m_pChannel->m_sent.size(), 1u);
    const std::string& strSent = m_pChannel->m_sent[0];
    EXPECT_EQ(strSent.size(), 1023u);
    // The limit covers stamp, separator and text together, so the cut also removes the closing
    // line feed.
    EXPECT_NE(strSent.back(), '\n');
    const std::size_t nColon = strSent.find(": ");
    ASSERT_NE(nColon, std::string::npos);
    EXPECT_TRUE(std::regex_match(strSent.substr(0, nColon), std::regex(kStamp)));
    // With a 20-character stamp, nColon is 20 and 1023 - 20 - 2 = 1001 letters of the message
    // remain; a stamp with a fraction leaves 994.
    EXPECT_EQ(strSent.substr(nColon + 2), strMessage.substr(0, 1023 - nColon - 2));
}

TEST_F(LoggerTest, WithoutChannelTheConsoleGetsTheLineAndLevelStaysSeven)
{
    g_nConsoleLogLevel = 7;
    SDKLogger logger(nullptr, ReadLogSettings(TableReader({{"ZELMORIX_SDK_LOG_LEVEL", "2"}})));
    EXPECT_FALSE(logger.HasDebugOut());
    // The environment asks for 2, but without a channel the logger's own level stays 7 and the
    // console level does the filtering.
    EXPECT_EQ(logger.GetLevel(), 7);

    testing::internal::CaptureStdout();
    logger.Log(3, "x");
    const std::string strConsole = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(strConsole, std::regex(kStamp + R"( \[Error\] - x\n)"))) << strConsole;

    // The same logger now hides level 3, so the console level is consulted at each message and not
    // fixed at construction.
    g_nConsoleLogLevel = 2;
    testing::internal::CaptureStdout();
    logger.Log(3, "hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LogLevelName, SyslogNames)
{
    const char* const names[] = {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(LogLevelName(i), names[i]);
    }
    EXPECT_STREQ(LogLevelName(8), "Unknown");
    EXPECT_STREQ(LogLevelName(-1), "Unknown");
}

TEST(FormatLogMessage, FitsUpTo1023Characters)
{
    char buffer[kLogMessageSize];
    // 1023 characters and the terminating zero make up the 1024 bytes named in the error message.
    const std::string strFits(1023, 'a');
    EXPECT_EQ(FormatLogMessage(buffer, "%s", strFits.c_str()), 1023);
    EXPECT_EQ(std::string(buffer), strFits);

    // One character more fails with -49, whereas SDKLogger::Log cuts a long message.
    const std::string strTooLong(1024, 'a');
    const auto tooLong = CaughtError([&] { FormatLogMessage(buffer, "%s", strTooLong.c_str()); });
    EXPECT_EQ(tooLong.first, -49);
    EXPECT_TRUE(tooLong.second.ends_with("\nLogging Message bigger than 1024 bytes.")) << tooLong.second;

    const char* szNoFormat = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security" // the missing format is the case under test
    const auto noFormat = CaughtError([&] { FormatLogMessage(buffer, szNoFormat); });
#pragma GCC diagnostic pop
    EXPECT_EQ(noFormat.first, -49);
    EXPECT_TRUE(noFormat.second.ends_with("\nszFormat == NULL"));
}

TEST_F(SDKLogTest, NothingHappensWithoutCallbacks)
{
    // Longer than the 16384 characters at which SDKLogInfo throws once a callback is set; without
    // one, the length does not matter.
    const std::string strHuge(20000, 'h');
    EXPECT_NO_THROW(SDKLogDebug("%s", strHuge.c_str()));
    EXPECT_EQ(WriteTrace(7, "%s", "x"), 0);
    EXPECT_TRUE(s_records.empty());
}

TEST_F(SDKLogTest, LevelsReachTheCallback)
{
    SetSDKLogCallback(&Record);
    SDKLogDebug("d%d", 1);
    SDKLogInfo("i%s", "2");
    SDKLogError("e");
    const std::vector<std::pair<int, std::string>> expected{{7, "d1"}, {6, "i2"}, {3, "e"}};
    EXPECT_EQ(s_records, expected);
}

TEST_F(SDKLogTest, SdkLogLimitIs16384Characters)
{
    SetSDKLogCallback(&Record);
    // Here the limit counts characters without the terminating zero: 16384 pass and 16385 fail.
    const std::string strFits(16384, 'f');
    SDKLogInfo("%s", strFits.c_str());
    ASSERT_EQ(s_records.size(), 1u);
    EXPECT_EQ(s_records[0].second, strFits);

    const std::string strTooLong(16385, 'f');
    const auto tooLong = CaughtError([&] { SDKLogInfo("%s", strTooLong.c_str()); });
    EXPECT_EQ(tooLong.first, -49);
    EXPECT_TRUE(tooLong.second.ends_with("\nLogging Message bigger than 16384 bytes.")) << tooLong.second;

    const auto noFormat = CaughtError([] { LogThroughV(6, nullptr); });
    EXPECT_EQ(noFormat.first, -49);
    // Still one record: neither the long text nor the null format reached the callback.
    EXPECT_EQ(s_records.size(), 1u);
}

TEST_F(SDKLogTest, TraceIsCutTo1022CharactersAndReturnsTheCallbackResult)
{
    SetTraceCallback(&RecordTrace);
    const std::string strLong(1500, 't');
    EXPECT_EQ(WriteTrace(7, "%s", strLong.c_str()), 77);
    ASSERT_EQ(s_records.size(), 1u);
    EXPECT_EQ(s_records[0].first, 7);
    // Trace text is cut instead of refused; of 1500 characters the first 1022 arrive.
    EXPECT_EQ(s_records[0].second, strLong.substr(0, 1022));
}
