// The JSON log document: values appended in order under their names, the byte-order mark, refused
// text, and the pretty-printed form.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"

namespace {

struct STJsonCase
{
    const char* szName;
    // Name and JSON text in the order of adding. A vector of pairs, unlike a map, keeps that order
    // and allows a name to occur twice.
    std::vector<std::pair<std::string, std::string>> vAdded;
    std::string strExpected;
};

// Printed by name: the default dump of the record holds addresses that change from run to run.
void PrintTo(const STJsonCase& c, std::ostream* os)
{
    *os << c.szName;
}

class JSONLoggerTest : public ::testing::TestWithParam<STJsonCase>
{};

TEST_P(JSONLoggerTest, WritesTheAddedValuesPrettyPrinted)
{
    ClJSONLogger logger;
    for (const auto& [strName, strText] : GetParam().vAdded)
        logger.AddJsonString(strName, strText);
    EXPECT_EQ(logger.ToString(), GetParam().strExpected);
}

// PartOfAMarkSkipped has only the first and third byte of the mark, so leading mark bytes are
// skipped even when the mark is incomplete. Its literal is split because the digit 1 would
// otherwise be read as part of the hex escape.
const STJsonCase kJsonCases[] = {
    {"Empty", {}, "{}"},
    {"ObjectStaysAnObject",
     {{"ZUC_FEAT_ID_INFO", "{\"serial\":\"S1\",\"fw\":[1,2]}"}},
     "{\n    \"ZUC_FEAT_ID_INFO\": {\n        \"serial\": \"S1\",\n        \"fw\": [\n            1,\n"
     "            2\n        ]\n    }\n}"},
    {"ByteOrderMarkSkipped", {{"a", "\xEF\xBB\xBF[\"x\"]"}}, "{\n    \"a\": [\n        \"x\"\n    ]\n}"},
    {"PartOfAMarkSkipped",
     {{"a", "\xEF\xBF"
            "1"}},
     "{\n    \"a\": 1\n}"},
    {"NamesRepeatInOrder",
     {{"b", "1"}, {"a", "\"t\""}, {"b", "null"}},
     "{\n    \"b\": 1,\n    \"a\": \"t\",\n    \"b\": null\n}"},
};

INSTANTIATE_TEST_SUITE_P(Documents, JSONLoggerTest, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(JSONLoggerDepth, NestingUpToTheLimitIsKeptAndBracketsInStringsDoNotCount)
{
    ClJSONLogger logger;
    // 256 nested arrays are accepted, whereas the refusal test's 257 arrays around an object, 258
    // levels, are not.
    logger.AddJsonString("deep", std::string(256, '[') + std::string(256, ']'));
    // The 1000 brackets are far beyond the limit but lie inside a string. The escaped quote must
    // not end that string, or the brace after it would count as nesting.
    logger.AddJsonString("text", "[\"" + std::string(1000, '[') + "\\\"{\"]");
    const std::string strLog = logger.ToString();
    EXPECT_NE(strLog.find("\"deep\""), std::string::npos);
    EXPECT_NE(strLog.find(std::string(1000, '[') + "\\\"{"), std::string::npos);
}

TEST(JSONLoggerRefusal, TextThatIsNotOneJsonValueChangesNothing)
{
    ClJSONLogger logger;
    logger.AddJsonString("a", "1");
    const std::string strBefore = logger.ToString();
    // An answer nested 100000 levels deep overflowed the stack of the recursive parser.
    const std::string strDeep = std::string(100000, '[') + std::string(100000, ']');
    const std::string strDeepObject = std::string(257, '[') + "{}" + std::string(257, ']');
    // The texts are empty, cut off, wrongly quoted, two values in a row, a mark with nothing after
    // it, and two nested too deeply.
    for (const std::string& strText : {std::string(), std::string("{\"a\":"), std::string("[\"A\"\", \"B\"]"),
                                       std::string("1 2"), std::string("\xEF\xBB\xBF"), strDeep, strDeepObject}) {
        try {
            logger.AddJsonString("b", strText);
            // Only the first 40 characters are shown, since the deepest text is 200000 characters
            // long.
            ADD_FAILURE() << "accepted: " << strText.substr(0, 40);
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -44);
            EXPECT_NE(std::string(e.what()).find("Parsing of the string failed"), std::string::npos);
        }
        // Compared after each refusal, so neither the name "b" nor a partly parsed value may stay
        // behind.
        EXPECT_EQ(logger.ToString(), strBefore);
    }
}

} // namespace
