// ReadArg: option lookup, the six conversions, absent and last options, and
// the format errors with their console texts.

#include "ReadArg.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Sends fd 2 to a file while it lives; Text() gives what was written.
class CStderrCapture {
public:
    // stderr is flushed before fd 2 is swapped, so text already buffered goes to the real stderr
    // and not into the file. After dup2, fd 2 refers to the file, so the descriptor from open can
    // be closed.
    CStderrCapture() : m_dir("readarg")
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int file = open(m_dir.Join("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        close(file);
    }
    ~CStderrCapture() { Restore(); }
    CStderrCapture(const CStderrCapture&) = delete;
    CStderrCapture& operator=(const CStderrCapture&) = delete;

    // Restores fd 2 first, which flushes stderr into the file before it is read. A second call
    // reads the same file again.
    std::string Text()
    {
        Restore();
        return dadutest::ReadFile(m_dir.Join("stderr"));
    }

private:
    void Restore()
    {
        // Setting m_saved to -1 below makes a second Restore, such as the one in the destructor
        // after Text, do nothing.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

    dadutest::CTempDir m_dir;
    int m_saved = -1;
};

// The text a string destination keeps when ReadArg does not write it. It is also the expected
// value for every destination left alone.
const char* const kUntouched = "untouched";

// The results in the table are 2 when the option was found and converted, 1 when it is absent, and
// 0 on a failure.
struct ReadArgCase {
    const char* label;
    std::vector<const char*> argv;  ///< program path first
    const char* format;
    // Picks the destination in the switch. 's', 'c' and 'd' have their own cases, and every other
    // letter, such as 'i', 'l' or 'x', uses the int32_t.
    char kind;             ///< destination type of the first conversion
    int result;
    std::string value;     ///< first destination afterwards, as text
    std::string errorText;  ///< what goes to stderr
};

void PrintTo(const ReadArgCase& c, std::ostream* os)
{
    *os << c.label;
}

const std::string kMissingDash = "\n\nReadArg: Missing '-' in call argument.\n";
const std::string kFaultyType = "\n\nReadArg: Faulty unnamed argument type\n";

// A trailing %s stores a null pointer and still returns 2, while a trailing %c returns 0 and
// leaves the byte alone. 300 keeps its low 8 bits, 300 - 256 = 44. argv[0] is never searched. Hex
// is read with or without 0x. A bad conversion keeps the values stored before it.
const ReadArgCase kCases[] = {
    {"string", {"prog", "-name", "ALPHA"}, "-name %s", 's', 2, "ALPHA", ""},
    {"string_absent", {"prog", "-debug", "5"}, "-name %s", 's', 1, kUntouched, ""},
    {"string_last_is_null", {"prog", "-name"}, "-name %s", 's', 2, "null", ""},
    {"string_takes_next_option_word", {"prog", "-name", "-debug", "3"}, "-name %s", 's', 2, "-debug", ""},
    {"first_match_wins", {"prog", "-name", "A", "-name", "B"}, "-name %s", 's', 2, "A", ""},
    {"program_path_not_searched", {"-name", "X"}, "-name %s", 's', 1, kUntouched, ""},
    {"char_31", {"prog", "-debug", "31"}, "-debug %c", 'c', 2, "31", ""},
    {"char_keeps_low_8_bits", {"prog", "-debug", "300"}, "-debug %c", 'c', 2, "44", ""},
    {"char_value_after_other_options", {"prog", "-name", "N", "-debug", "4"}, "-debug %c", 'c', 2, "4", ""},
    {"char_last_fails", {"prog", "-debug"}, "-debug %c", 'c', 0, kUntouched, ""},
    {"joined_with_equals_is_absent", {"prog", "-debug=5"}, "-debug %c", 'c', 1, kUntouched, ""},
    {"case_sensitive", {"prog", "-Debug", "5"}, "-debug %c", 'c', 1, kUntouched, ""},
    {"longer_argument_is_no_match", {"prog", "-debugx", "5"}, "-debug %c", 'c', 1, kUntouched, ""},
    {"shorter_argument_is_no_match", {"prog", "-deb", "5"}, "-debug %c", 'c', 1, kUntouched, ""},
    {"int", {"prog", "-count", "-42"}, "-count %i", 'i', 2, "-42", ""},
    {"long", {"prog", "-big", "123456789"}, "-big %l", 'l', 2, "123456789", ""},
    {"double_not_integer", {"prog", "-rate", "7.25"}, "-rate %d", 'd', 2, "7.25", ""},
    {"hex", {"prog", "-mask", "1f"}, "-mask %x", 'x', 2, "31", ""},
    {"hex_with_prefix", {"prog", "-mask", "0x1F"}, "-mask %x", 'x', 2, "31", ""},
    {"flag_present", {"prog", "-noconsole"}, "-noconsole", 'i', 2, kUntouched, ""},
    {"flag_absent", {"prog", "-help"}, "-noconsole", 'i', 1, kUntouched, ""},
    {"missing_dash", {"prog", "-name", "A"}, "name %s", 's', 0, kUntouched, kMissingDash},
    {"faulty_type_keeps_earlier_values", {"prog", "-opt", "5", "7"}, "-opt %i %q", 'i', 0, "5", kFaultyType},
    {"faulty_type_first", {"prog", "-opt", "5"}, "-opt %q", 'i', 0, kUntouched, kFaultyType},
};

class ReadArgTest : public ::testing::TestWithParam<ReadArgCase> {
};

TEST_P(ReadArgTest, ReturnsStatusAndFillsDestination)
{
    const ReadArgCase& c = GetParam();
    // Ends in a null pointer like main's argv, and argc counts only the real words.
    std::vector<char*> argv;
    for (const char* arg : c.argv)
        argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(c.argv.size());

    // Each destination starts at a sentinel that no case expects, so an untouched destination can
    // be told from a written one.
    const char* text = kUntouched;
    char byte = 'Z';
    int32_t number = -7777;
    double real = -1.5;
    int32_t second = -8888;  // the second conversion, where a format has one

    // Started right before the call, so the file holds only what ReadArg writes.
    CStderrCapture capture;
    int result = -1;
    std::ostringstream value;
    switch (c.kind) {
    case 's':
        result = ReadArg(argc, argv.data(), c.format, &text, &second);
        value << (text == nullptr ? "null" : text);
        break;
    case 'c':
        result = ReadArg(argc, argv.data(), c.format, &byte, &second);
        // The byte is printed as an unsigned number, so 300 gives 44 and not a character or a
        // negative value.
        if (byte == 'Z')
            value << kUntouched;
        else
            value << static_cast<int>(static_cast<unsigned char>(byte));
        break;
    case 'd':
        result = ReadArg(argc, argv.data(), c.format, &real, &second);
        value << real;
        break;
    default:
        result = ReadArg(argc, argv.data(), c.format, &number, &second);
        if (number == -7777)
            value << kUntouched;
        else
            value << number;
        break;
    }
    // Reading the text also puts fd 2 back before the checks report anything.
    const std::string errorText = capture.Text();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(value.str(), c.value);
    EXPECT_EQ(errorText, c.errorText);
    // None of the single-conversion formats reaches a second store, and in the faulty-type case
    // ReadArg stops at %q.
    EXPECT_EQ(second, -8888) << "no format here fills a second destination";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadArgTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadArgCase>& info) {
                             return std::string(info.param.label);
                         });

// The two conversions take the two words after the option, in order: "12" as a decimal and "ff" as
// hex, 255. The result is 2, the same as for one conversion.
TEST(ReadArgTwoConversions, TakesConsecutiveArgumentsAfterTheOptionWord)
{
    char* argv[] = {const_cast<char*>("prog"), const_cast<char*>("-pair"), const_cast<char*>("12"),
                    const_cast<char*>("ff"), nullptr};
    int32_t first = 0;
    int32_t second = 0;
    EXPECT_EQ(ReadArg(4, argv, "-pair %i %x", &first, &second), 2);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 255);
}

}  // namespace
