// Letter-code translation and the Latin-1 / UTF-8 conversions.

#include "CTranslateChar.h"
#include "CharacterConversion.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

/// A table whose byte i is 'A' + i, so every replacement is visible.
std::string Table(std::size_t size)
{
    // The table is built byte by byte, so position i holds 'A' + i % 26: position 0 is 'A',
    // position 3 is 'D' and position 26 is 'A' again.
    std::string table;
    for (std::size_t i = 0; i < size; ++i)
        table += static_cast<char>('A' + i % 26);
    return table;
}

}  // namespace

// A 100-byte table is accepted as a table of the replacement byte for each letter code.
TEST(CTranslateChar, HundredByteTableReplacesEveryCode)
{
    dadutest::CTempDir dir("dadu-translate");
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("translate.bin"), Table(100)));
    CTranslateChar translator(dir.Join("translate.bin").c_str());
    ASSERT_TRUE(translator.isEnabled());
    // Each code is replaced by the table byte at its position. The result "ArD" places the first
    // code at a position with i % 26 == 0 and the second at one with i % 26 == 3, and keeps the
    // plain letter between them.
    EXPECT_STREQ("ArD", translator.translate("!!AEr!!oe"));
    // The same code used twice is replaced both times, and a code at the end of a word is found
    // too.
    EXPECT_STREQ("x FF M y", translator.translate("x !!aa!!aa !!u_ y")) << "repeated codes, last code";
    // An unknown code stays as written, with its leading marks.
    EXPECT_STREQ("no codes !!zz", translator.translate("no codes !!zz"));
    const std::string tooLong(2000, 'a');
    // EXPECT_EQ on two const char* compares the pointers, so a text this long comes back as the
    // caller's own buffer rather than as a translated copy.
    EXPECT_EQ(tooLong.c_str(), translator.translate(tooLong.c_str())) << "returned unchanged";
}

TEST(CTranslateChar, SampleTableGivesLatin1Letters)
{
    // The sample table shipped with the sources is read from the source tree, wherever the build
    // runs.
    CTranslateChar translator((std::string(DADU_SOURCE_DIR) + "/config/translate.bin").c_str());
    ASSERT_TRUE(translator.isEnabled());
    // Comparing as std::string checks the translated bytes rather than the pointer.
    EXPECT_EQ(std::string("\xC6r\xF8 \xE5"), translator.translate("!!AEr!!oe !!aa"));
}

TEST(CTranslateChar, ShortOrMissingTableLeavesTextsUnchanged)
{
    dadutest::CTempDir dir("dadu-translate");
    // One byte short of the 100 that the first test uses.
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("short.bin"), Table(99)));
    for (const std::string& file : {dir.Join("short.bin"), dir.Join("missing.bin")}) {
        CTranslateChar translator(file.c_str());
        EXPECT_FALSE(translator.isEnabled()) << file;
        const char* text = "!!AEr!!oe";
        // A disabled translator hands back the very pointer it was given, checked by pointer
        // comparison.
        EXPECT_EQ(text, translator.translate(text)) << file;
    }
}

struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

// gtest calls this to print a parameter, so a failing case is reported by its name and not by its
// bytes.
void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << c.name;
}

class ToUtf8Test : public testing::TestWithParam<Utf8Case> {
protected:
    // Runs once before the suite's first case, so every toUtf8 call below finds the escape table
    // built.
    static void SetUpTestSuite() { buildEscapeTable(); }
};

TEST_P(ToUtf8Test, Converts)
{
    EXPECT_EQ(GetParam().out, toUtf8(GetParam().in));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf8Test,
    testing::Values(Utf8Case{"LatinSmallAe", "\xE6", "\xC3\xA6"},
                    Utf8Case{"MasculineOrdinalDropped", "a\xBA" "b", "ab"},
                    Utf8Case{"EscapeAbove2047Dropped", "\\u20AC!", "!"},
                    Utf8Case{"ShortEscape", "\\u41", "A"},
                    Utf8Case{"LowerCaseHexDigits", "\\u00e9", "\xC3\xA9"},
                    Utf8Case{"EscapeWithoutDigitsIsU", "\\u-", "u-"},
                    Utf8Case{"AtMostFourDigits", "\\u00411", "A1"},
                    Utf8Case{"TrailingBackslashKept", "end\\", "end\\"},
                    Utf8Case{"OtherEscapeDropsBackslash", "a\\nb\\\\c", "anb\\c"},
                    Utf8Case{"LatinByteWithoutRowDropped", "x\xC8y", "xy"},
                    Utf8Case{"PlainAscii", "C:/vsx data %s", "C:/vsx data %s"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(EscapeLatin1, KeepsAsciiAndBytesWithoutRow)
{
    // escapeLatin1 needs the same table as toUtf8. This test is outside the fixture, so it builds
    // the table itself.
    buildEscapeTable();
    std::string ascii;
    // Starts at 1, so every ASCII byte except NUL is checked.
    for (int c = 1; c < 128; ++c)
        ascii += static_cast<char>(c);
    EXPECT_EQ(ascii, escapeLatin1(ascii));
    EXPECT_EQ("\xC8\xFF", escapeLatin1("\xC8\xFF"));
    EXPECT_EQ("\\u00C6\\u00F8", escapeLatin1("\xC6\xF8"));
    // The reverse of toUtf8: this byte is dropped when converting to UTF-8 but kept unchanged when
    // escaping.
    EXPECT_EQ("\xBA", escapeLatin1("\xBA"));
}
