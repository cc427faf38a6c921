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

TEST(JSONLoggerRefusal, TextThatIsNotOneJsonValueChangesNothing)
{
    ClJSONLogger logger;
    logger.AddJsonString("a", "1");
    const std::string strBefore = logger.ToString();
    for (const char* szText : {"", "{\"a\":", "[\"A\"\", \"B\"]", "1 2", "\xEF\xBB\xBF"}) {
        try {
            logger.AddJsonString("b", szText);
            ADD_FAILURE() << "accepted: " << szText;
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -44);
            EXPECT_NE(std::string(e.what()).find("Parsing of the string failed"), std::string::npos);
        }
        EXPECT_EQ(logger.ToString(), strBefore);
    }
}

} // namespace
