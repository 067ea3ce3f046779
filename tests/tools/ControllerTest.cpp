/*
 * Checks the controller sentence helpers byte for byte, and the UDP endpoint on the loopback
 * interface. The command builders are compared with literal sentences or with their prefixes.
 * Unescape and Escape convert between readable text and raw bytes, and StatusOf reads the field of
 * code 182 sentences only. The endpoint tests bind to a port the system chooses, send one sentence
 * through it, and check the time-out and the refusal of bad addresses.
 */
#include "CControllerSentence.h"
#include "CUdpEndpoint.h"

#include <gtest/gtest.h>

namespace {

TEST(ControllerSentence, CommandSentencesAreExactBytes)
{
    // The doubled backslashes are C++ escapes, so the path goes out with single backslashes. Every
    // sentence here ends in a newline followed by a carriage return.
    EXPECT_EQ(CControllerSentence::Start("C:\\vsxdata\\common\\thbinary",
                                         "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb", "30",
                                         "3021"),
              "$THVSX,178,C:\\vsxdata\\common\\thbinary,"
              "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb,30,3021\n\r");
    EXPECT_EQ(CControllerSentence::Terminate(), std::string("$THVSX,24,\n\r"));
    // The 10 characters of "$THVSX,24," plus the two terminator bytes give 12, so only the
    // terminator follows the last comma.
    EXPECT_EQ(CControllerSentence::Terminate().size(), 12u);
    // Only the prefix of Stop, Reread and Check is fixed here; what follows the code is not
    // checked.
    EXPECT_EQ(CControllerSentence::Stop().compare(0, 11, "$THVSX,179,"), 0);
    EXPECT_EQ(CControllerSentence::Reread().compare(0, 9, "$THVSX,6,"), 0);
    EXPECT_EQ(CControllerSentence::Check().compare(0, 10, "$THVSX,15,"), 0);
}

struct SEscape {
    const char* name;
    const char* text;
    std::string bytes;
    bool ok;
};

class ControllerEscapes : public ::testing::TestWithParam<SEscape> {};

TEST_P(ControllerEscapes, Unescape)
{
    std::string bytes, error;
    // On failure the test only requires a non-empty error; the output bytes are then left
    // unchecked.
    EXPECT_EQ(CControllerSentence::Unescape(GetParam().text, bytes, error), GetParam().ok);
    if (GetParam().ok)
        EXPECT_EQ(bytes, GetParam().bytes);
    else
        EXPECT_FALSE(error.empty());
}

// The accepted escapes are \n, \r, \t, \\, \0, and \x with exactly two hex digits in either case.
// A lone trailing backslash, a single hex digit, a non-hex digit or an unknown letter makes
// Unescape fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, ControllerEscapes,
    ::testing::Values(SEscape{"plain", "$THVSX,6", "$THVSX,6", true},
                      SEscape{"terminator", "$THVSX,24,\\n\\r", "$THVSX,24,\n\r", true},
                      SEscape{"tab_backslash", "a\\tb\\\\c", "a\tb\\c", true},
                      SEscape{"nul", "a\\0b", std::string("a\0b", 3), true},
                      SEscape{"hex", "\\x23\\x7e\\xFF", "#~\xFF", true},
                      SEscape{"trailing_backslash", "abc\\", "", false},
                      SEscape{"short_hex", "\\x4", "", false},
                      SEscape{"bad_hex", "\\xg1", "", false},
                      SEscape{"unknown", "\\q", "", false}),
    [](const ::testing::TestParamInfo<SEscape>& info) { return std::string(info.param.name); });

TEST(ControllerSentence, EscapeShowsControlBytes)
{
    // The explicit length 16 keeps all three control bytes. Escape writes newline and carriage
    // return as \n and \r, and the other control bytes as \x with two hex digits.
    EXPECT_EQ(CControllerSentence::Escape(std::string("$THVSX,182,ON\n\r\x01", 16)),
              "$THVSX,182,ON\\n\\r\\x01");
}

TEST(ControllerSentence, StatusOfReadsOnlyStatusSentences)
{
    // StatusOf returns the text after code 182 up to the terminator without checking it, so ONX
    // comes back unchanged. Any other code, or a sentence that is cut off, gives an empty string.
    EXPECT_EQ(CControllerSentence::StatusOf("$THVSX,182,ON\n\r"), "ON");
    EXPECT_EQ(CControllerSentence::StatusOf("$THVSX,182,OFF\n\r"), "OFF");
    EXPECT_EQ(CControllerSentence::StatusOf("$THVSX,182,ONX\n\r"), "ONX");
    EXPECT_EQ(CControllerSentence::StatusOf("$THVSX,183,ON\n\r"), "");
    EXPECT_EQ(CControllerSentence::StatusOf("$THVSX,18"), "");
}

TEST(UdpEndpoint, SendsAndReceivesOnLoopback)
{
    CUdpEndpoint listener, sender;
    std::string error;
    // Port 0 lets the system pick a free port, which LocalPort then reports.
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0, error)) << error;
    ASSERT_NE(listener.LocalPort(), 0);
    const std::string sentence = "$THVSX,182,ON\n\r";
    ASSERT_TRUE(sender.SendTo(sentence, "127.0.0.1", listener.LocalPort(), error)) << error;
    std::string received;
    ASSERT_TRUE(listener.Receive(received, 30000, error)) << error;
    EXPECT_EQ(received, sentence);
}

TEST(UdpEndpoint, ReceiveTimesOutWhenNothingArrives)
{
    CUdpEndpoint listener;
    std::string error, received;
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0, error)) << error;
    // With nothing sent, Receive fails after the short wait and names the cause "time-out".
    EXPECT_FALSE(listener.Receive(received, 50, error));
    EXPECT_EQ(error, "time-out");
}

TEST(UdpEndpoint, BadAddressesAreRefused)
{
    CUdpEndpoint endpoint;
    std::string error;
    EXPECT_FALSE(endpoint.SendTo("x", "localhost", 5093, error));  // dotted form only
    EXPECT_FALSE(endpoint.SendTo("x", "127.0.0.1", 70000, error));
    EXPECT_FALSE(endpoint.Bind("300.1.1.1", 0, error));
}

}  // namespace
