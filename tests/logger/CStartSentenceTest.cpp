// Start sentence fields as the logging jobs read them, and the leading
// integer of the interval field.

#include "CStartSentence.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// label names each instance through PrintTo and the name generator below.
struct ParseCase {
    const char* label;
    std::string payload;
    const char* directory;
    const char* fileTemplate;
    const char* interval;
};

// gtest prints only the label, not the raw payload bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.label;
}

// Fields three to five are the directory, template and interval. A field ends at a comma, "\n",
// "\r" or a zero byte, and fields after the sentence's end are empty. The sixth field is never
// read, and a non-numeric interval is kept as text.
const ParseCase kParseCases[] = {
    {"all_fields", "$THVSX,178,D:\\log,T_TOKY_.thb,5,3021\n\r", "D:\\log", "T_TOKY_.thb", "5"},
    {"empty_directory", "$THVSX,178,,T.thb,15,3021\n\r", "", "T.thb", "15"},
    {"empty_template", "$THVSX,178,D:\\log,,15,3021\n\r", "D:\\log", "", "15"},
    {"empty_interval", "$THVSX,178,D:\\log,T.thb,,3021\n\r", "D:\\log", "T.thb", ""},
    {"interval_ends_at_line_feed", "$THVSX,178,d,t,15\n\r", "d", "t", "15"},
    {"interval_ends_at_carriage_return", "$THVSX,178,d,t,15\r\n", "d", "t", "15"},
    {"interval_ends_at_line_feed_before_text", "$THVSX,178,d,t,15\nX", "d", "t", "15"},
    {"interval_letters_kept_as_text", "$THVSX,178,d,t,abc,3021\n\r", "d", "t", "abc"},
    {"directory_only_without_terminator", "$THVSX,178,D:\\log\n\r", "D:\\log", "", ""},
    {"template_only_without_terminator", "$THVSX,178,D:\\log,T.thb\n\r", "D:\\log", "T.thb", ""},
    {"trailing_zero_byte", std::string("$THVSX,178,d,t\0", 15), "d", "t", ""},
    {"number_only", "$THVSX,178\n\r", "", "", ""},
    {"empty_payload", "", "", "", ""},
};

class CStartSentenceParseTest : public ::testing::TestWithParam<ParseCase> {
};

TEST_P(CStartSentenceParseTest, SplitsFieldsThreeToFive)
{
    const ParseCase& c = GetParam();
    const CStartSentence sentence =
        CStartSentence::Parse(c.payload.data(), static_cast<int32_t>(c.payload.size()));
    EXPECT_EQ(sentence.directory, c.directory);
    EXPECT_EQ(sentence.fileTemplate, c.fileTemplate);
    EXPECT_EQ(sentence.interval, c.interval);
}

INSTANTIATE_TEST_SUITE_P(Cases, CStartSentenceParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.label);
                         });

// The 24 bytes end exactly after "\n\r": 7 for "$THVSX,", 4 for "178,", 2 each for "d," and "t,",
// 3 for "25,", 4 for "3021" and 2 for the terminator. The trailing text is never read.
TEST(CStartSentenceParse, ReadsOnlyTheGivenLengthOfAnUnterminatedPayload)
{
    const std::string bytes = "$THVSX,178,d,t,25,3021\n\rGARBAGE,99";
    const CStartSentence sentence = CStartSentence::Parse(bytes.data(), 24);
    EXPECT_EQ(sentence.directory, "d");
    EXPECT_EQ(sentence.fileTemplate, "t");
    EXPECT_EQ(sentence.interval, "25");
}

TEST(CStartSentenceParse, NoPayloadGivesEmptyFields)
{
    // A null pointer with zero length gives three empty fields.
    const CStartSentence sentence = CStartSentence::Parse(nullptr, 0);
    EXPECT_EQ(sentence.directory, "");
    EXPECT_EQ(sentence.fileTemplate, "");
    EXPECT_EQ(sentence.interval, "");
}

struct IntegerCase {
    const char* text;
    int32_t value;
};

class CStartSentenceIntegerTest : public ::testing::TestWithParam<IntegerCase> {
};

// LeadingInteger skips leading spaces, takes a sign and stops at the first non-digit. It gives 0
// when no digit is found.
TEST_P(CStartSentenceIntegerTest, ReadsLeadingDecimalDigits)
{
    EXPECT_EQ(CStartSentence::LeadingInteger(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Values past the int32 range clamp, for example 2147483648 to INT32_MAX and -99999999999 to
// INT32_MIN.
INSTANTIATE_TEST_SUITE_P(Cases, CStartSentenceIntegerTest,
                         ::testing::Values(IntegerCase{"5", 5}, IntegerCase{"30", 30}, IntegerCase{"", 0},
                                           IntegerCase{"abc", 0}, IntegerCase{"12abc", 12},
                                           IntegerCase{" 6", 6}, IntegerCase{"+6", 6},
                                           IntegerCase{"-5", -5}, IntegerCase{"007", 7},
                                           IntegerCase{"2147483647", INT32_MAX},
                                           IntegerCase{"2147483648", INT32_MAX},
                                           IntegerCase{"99999999999", INT32_MAX},
                                           IntegerCase{"999999999999999999999999", INT32_MAX},
                                           IntegerCase{"-99999999999", INT32_MIN}));

}  // namespace
