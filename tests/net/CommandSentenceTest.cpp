// Command sentence parsing, the sentences the logger builds, and UDP sends.

#include "CommandSentence.h"
#include "UdpSend.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "NetTestHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;
using nettest::CUdpListener;

namespace {

// One table row holds a datagram and either the signal it must post or a piece of the single trace
// line expected when it is dropped. The signal is checked only when accepted, and the reason only
// when dropped.
struct SentenceCase {
    const char* name;
    std::string datagram;
    bool accepted;
    int32_t signal;      // when accepted
    const char* reason;  // part of the trace line when dropped
};

// Builds a string of exactly length bytes, so a NUL inside the text stays part of the datagram,
// where a plain literal would end at the NUL; Bytes("$THVSX,15\0,garbage", 19) keeps all 19 bytes.
std::string Bytes(const char* text, std::size_t length) { return std::string(text, length); }

// File-name field of the logging sentences, used by the parse table and by the builder tests.
const std::string kTemplate = "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb";

// In every accepted case the number n is posted as signal n + 50000: 24 gives 50024, -1 gives
// 49999 and 10042 gives 60042. The number is the field after the first comma, and it is read as
// std::stoi reads it, so a leading blank, a plus sign or a trailing "\n\r" is still taken. A blank
// before the marker drops the datagram.
std::vector<SentenceCase> SentenceCases()
{
    // Worked limits: longest_taken is 14 marker-and-prefix bytes, 1004 'd' and 6 tail bytes, 1024
    // in all, and is taken, while one more byte is dropped. 2147433647 + 50000 is INT_MAX, so
    // 2147433648 overflows the signal. largest_datagram is 9 + 65498 = 65507 bytes.
    return {
        {"terminate", "$THVSX,24,\n\r", true, 50024, nullptr},
        {"terminator_after_digits", "$THVSX,179\n\r", true, 50179, nullptr},
        {"leading_blank", "$THVSX, 6\n\r", true, 50006, nullptr},
        {"plus_sign", "$THVSX,+6\n\r", true, 50006, nullptr},
        {"minus_one", "$THVSX,-1\n\r", true, 49999, nullptr},
        {"seventh_letter", "$THVSXQ,6\n\r", true, 50006, nullptr},
        {"start_logging", "$THVSX,178,/data/thb," + kTemplate + ",30,3021\n\r", true, 50178, nullptr},
        {"input_freq_report", "$THVSX,10042,\n\r", true, 60042, nullptr},
        {"reread", "$THVSX,6\n\r", true, 50006, nullptr},
        {"alive", "$THVSX,15,\n\r", true, 50015, nullptr},
        {"stop_logging", "$THVSX,179,\n\r", true, 50179, nullptr},
        // A parameter read error announced by the system.
        {"db_read_error", "$THVSX,2001\n\r", true, 52001, nullptr},
        // Numbers no state takes reach the machine, which disregards them.
        {"status_reply", "$THVSX,182,ON\n\r", true, 50182, nullptr},
        {"largest_signal", "$THVSX,2147433647\n\r", true, 2147483647, nullptr},
        {"smallest_number", "$THVSX,-2147483648\n\r", true, -2147433648, nullptr},
        // Numbers that would become the machine's or the engine's own signals.
        {"db_read_complete", "$THVSX,2002\n\r", false, 0, "sentence number 2002 is not a command"},
        {"thb_datagram", "$THVSX,2031,#THB written past the filter", false, 0,
         "sentence number 2031 is not a command"},
        {"new_file_timeout", "$THVSX,6101\n\r", false, 0, "sentence number 6101 is not a command"},
        {"no_log_file", "$THVSX,6102\n\r", false, 0, "sentence number 6102 is not a command"},
        {"wait_data_timeout", "$THVSX,6103\n\r", false, 0, "sentence number 6103 is not a command"},
        {"wake_up", "$THVSX,-50001\n\r", false, 0, "sentence number -50001 is not a command"},
        {"timer_request", "$THVSX,-50002\n\r", false, 0, "sentence number -50002 is not a command"},
        {"nul_ends_text", Bytes("$THVSX,15\0,garbage", 19), true, 50015, nullptr},
        {"blank_before_marker", " $THVSX,6\n\r", false, 0, "no start marker"},
        {"short_datagram", "$THVS", false, 0, "no start marker"},
        {"empty_datagram", "", false, 0, "no start marker"},
        {"data_datagram", "#THB1234", false, 0, "no start marker"},
        {"marker_only", "$THVSX", false, 0, "sentence number missing"},
        {"no_comma", "$THVSX\n\r", false, 0, "sentence number missing"},
        {"trailing_comma_only", "$THVSX,", false, 0, "sentence number missing"},
        {"nul_before_number", Bytes("$THVSX\0,6\n\r", 11), false, 0, "sentence number missing"},
        {"empty_number", "$THVSX,,6\n\r", false, 0, "sentence number empty"},
        {"terminator_as_number", "$THVSX,\n\r", false, 0, "invalid stoi argument"},
        {"letters", "$THVSX,abc\n\r", false, 0, "invalid stoi argument"},
        {"sign_only", "$THVSX,-\n\r", false, 0, "invalid stoi argument"},
        {"huge", "$THVSX,99999999999\n\r", false, 0, "stoi argument out of range"},
        {"huge_negative", "$THVSX,-2147483649\n\r", false, 0, "stoi argument out of range"},
        {"signal_overflow", "$THVSX,2147433648\n\r", false, 0, "signal number out of range"},
        {"longest_taken", "$THVSX,178,C:\\" + std::string(1024 - 20, 'd') + ",t,5\n\r", true, 50178, nullptr},
        {"one_byte_too_long", "$THVSX,178,C:\\" + std::string(1025 - 20, 'd') + ",t,5\n\r", false, 0,
         "1025 bytes is too long"},
        {"largest_datagram", "$THVSX,6," + std::string(65507 - 9, 'A'), false, 0, "65507 bytes is too long"},
    };
}

}  // namespace

// Each case gets a fresh trace and machine, so a line or signal left by one case cannot satisfy
// the next. Accepted means exactly one posted signal and no trace line; dropped means nothing
// posted and exactly one line.
TEST(CommandSentence, ParsesOrDropsEachDatagramWithOneTraceLine)
{
    for (const SentenceCase& c : SentenceCases()) {
        SCOPED_TRACE(c.name);
        CRecordingTrace trace;
        CRecordingFsm fsm(&trace, 8);
        // stoi failures and every other error must be handled inside the parser; a throw here
        // fails the case.
        EXPECT_NO_THROW(ParseCommandSentence(fsm, c.datagram.data(), c.datagram.size()));
        const auto posted = fsm.Snapshot();
        if (c.accepted) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].number, c.signal);
            EXPECT_EQ(posted[0].payload, c.datagram);  // the whole datagram, NUL and all
            // The posted signal names the machine it was posted through as its owner.
            EXPECT_EQ(posted[0].owner, &fsm);
            EXPECT_TRUE(posted[0].append);
            EXPECT_TRUE(trace.Lines().empty());
        } else {
            EXPECT_TRUE(posted.empty());
            const auto lines = trace.Lines();
            ASSERT_EQ(lines.size(), 1u);
            // Every drop line carries this prefix, and the case's reason must appear in that same
            // line.
            EXPECT_NE(lines[0].find("Data: Command datagram dropped"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
    }
}

// With no trace log, neither a dropped datagram nor a null buffer of length zero may throw or post
// anything.
TEST(CommandSentence, DroppedDatagramWithoutTraceLogStaysQuiet)
{
    CRecordingFsm fsm(nullptr, 0);
    const std::string datagram = "$THVSX,xyz\n\r";
    EXPECT_NO_THROW(ParseCommandSentence(fsm, datagram.data(), datagram.size()));
    EXPECT_NO_THROW(ParseCommandSentence(fsm, nullptr, 0));
    EXPECT_EQ(fsm.Count(), 0u);
}

TEST(CommandSentence, RejectedNumberTextIsShownPrintable)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    // The number field holds percent signs and a tab before the terminator, so stoi rejects it.
    const std::string datagram = "$THVSX,%s%n\t\n\r";
    ParseCommandSentence(fsm, datagram.data(), datagram.size());
    const auto lines = trace.LinesWith("invalid stoi argument");
    ASSERT_EQ(lines.size(), 1u);
    // The trace quotes the field with the percent signs as they are and each of the three control
    // bytes as a dot.
    EXPECT_NE(lines[0].find("\"%s%n...\""), std::string::npos) << lines[0];
}

TEST(CommandSentence, BuildsStatusAndLoggingSentences)
{
    // "$THVSX,182," is 11 bytes; adding "ON" and "\n\r" gives 15, and "OFF" gives 16.
    EXPECT_EQ(BuildStatusSentence("ON"), std::string("$THVSX,182,ON\n\r"));
    EXPECT_EQ(BuildStatusSentence("ON").size(), 15u);
    EXPECT_EQ(BuildStatusSentence("OFF"), std::string("$THVSX,182,OFF\n\r"));
    EXPECT_EQ(BuildStatusSentence("OFF").size(), 16u);
    EXPECT_EQ(BuildLoggingSentence("D:\\survey\\thb", kTemplate, "30", "3021"),
              "$THVSX,178,D:\\survey\\thb," + kTemplate + ",30,3021\n\r");
    // Empty logging fields still leave all four separating commas.
    EXPECT_EQ(BuildLoggingSentence("", "", "", ""), std::string("$THVSX,178,,,,\n\r"));
}

// Round trip: a built logging sentence parses back as the 178 command, with the whole sentence as
// its payload.
TEST(CommandSentence, BuiltLoggingSentenceParsesAsSignal50178)
{
    CRecordingFsm fsm;
    const std::string sentence = BuildLoggingSentence("/data", kTemplate, "15", "3021");
    ParseCommandSentence(fsm, sentence.data(), sentence.size());
    const auto posted = fsm.Snapshot();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, THVSX_178);
    EXPECT_EQ(posted[0].payload, sentence);
}

// Each text goes through both ConvertDecimal and std::stoi, and success and value must agree. For
// example, "12ab" and "0x10" both stop at the first non-digit and give 12 and 0.
TEST(ConvertDecimal, BehavesLikeStoi)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"179\n\r", true, 179},   {" \t6", true, 6},         {"+6", true, 6},
        {"-1", true, -1},         {"007", true, 7},          {"12ab", true, 12},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"", false, 0},           {" ", false, 0},           {"+", false, 0},
        {"x1", false, 0},         {"2147483648", false, 0},  {"0x10", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeded with a value that no case expects, so an output left untouched on success fails
        // the comparison.
        int value = -12345;
        std::string error;
        EXPECT_EQ(ConvertDecimal(c.text, value, error), c.ok);
        bool stoiOk = true;
        int stoiValue = 0;
        try {
            stoiValue = std::stoi(c.text);
        } catch (...) {
            stoiOk = false;
        }
        EXPECT_EQ(stoiOk, c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(value, stoiValue);
        } else {
            // On failure the error is one of the two stoi reasons that the parser's drop lines
            // quote.
            EXPECT_TRUE(error == "invalid stoi argument" || error == "stoi argument out of range") << error;
        }
    }
}

TEST(SendUdpDatagram, DeliversToHostAndPortDestination)
{
    CUdpListener listener;
    ASSERT_TRUE(listener.Bound());
    // With a port argument of 0, the destination string must carry "host:port" itself.
    const std::string port = std::to_string(listener.Port());
    std::string got;

    EXPECT_TRUE(SendUdpDatagram("first", "127.0.0.1:" + port, 0));
    ASSERT_TRUE(listener.Receive(got));
    EXPECT_EQ(got, "first");

    // White space around host and port is removed; parts after a second colon are ignored.
    EXPECT_TRUE(SendUdpDatagram("second", " 127.0.0.1 : " + port + " :extra", 0));
    ASSERT_TRUE(listener.Receive(got));
    EXPECT_EQ(got, "second");

    // With a port argument the destination is the host alone.
    EXPECT_TRUE(SendUdpDatagram(std::string("th\0rd", 5), "127.0.0.1", listener.Port()));
    ASSERT_TRUE(listener.Receive(got));
    EXPECT_EQ(got, std::string("th\0rd", 5));
}

// Each pair must return false without throwing. Port 0 needs a numeric "host:port" in the range
// 1..65535, and a nonzero port needs the bare host and must itself lie in that range.
TEST(SendUdpDatagram, MalformedDestinationReturnsFalse)
{
    struct Case {
        const char* destination;
        int port;
    };
    const Case cases[] = {
        {"", 0},
        {"127.0.0.1", 0},              // no colon, no port
        {"127.0.0.1:", 0},             // empty port
        {"127.0.0.1:abc", 0},          // port not a number
        {"127.0.0.1:99999999999", 0},  // beyond 32 bits
        {"127.0.0.1:70000", 0},        // beyond 16 bits
        {"127.0.0.1:-4002", 0},
        {"127.0.0.1:0", 0},
        {"localhost:4002", 0},         // names are not resolved
        {"300.1.1.1:4002", 0},
        {":4002", 0},
        {"127.0.0.1", -1},
        {"127.0.0.1", 65536},
        {"127.0.0.1:4002", 4002},      // with a port the destination is the host alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " / " + std::to_string(c.port));
        bool result = true;
        EXPECT_NO_THROW(result = SendUdpDatagram("x", c.destination, c.port));
        EXPECT_FALSE(result);
    }
}

// 70000 bytes is more than a UDP datagram can carry, so the send must report false instead of
// throwing.
TEST(SendUdpDatagram, OversizedDatagramFailsWithoutThrowing)
{
    CUdpListener listener;
    const std::string huge(70000, 'x');
    bool result = true;
    EXPECT_NO_THROW(result = SendUdpDatagram(huge, "127.0.0.1", listener.Port()));
    EXPECT_FALSE(result);
}

TEST(SendUdpDatagram, NobodyListeningIsNoFailure)
{
    // A free port means nobody receives; both sends must still return true.
    const int port = nettest::FreeUdpPort();
    // The second send comes after the refusal of the first could have been reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool result = false;
        EXPECT_NO_THROW(result = SendUdpDatagram("$THVSX,182,ON\n\r", "127.0.0.1:" + std::to_string(port), 0));
        EXPECT_TRUE(result) << "attempt " << attempt;
    }
}

TEST(SendSentence, SendsPayloadBytesAndSkipsEmptySignal)
{
    CUdpListener listener;
    const std::string destination = "127.0.0.1:" + std::to_string(listener.Port());

    // A signal without payload, and a null signal, must both send nothing.
    CVSXSignal empty(THVSX_162, nullptr, 0);
    SendSentence(&empty, destination);
    SendSentence(nullptr, destination);

    const std::string sentence = BuildStatusSentence("ON");
    CVSXSignal* signal = CVSXSignal::WithCopy(THVSX_162, sentence.data(), sentence.size());
    SendSentence(signal, destination);
    // The signal WithCopy made is released once it has been sent.
    CFsmBase::DiscardSignal(signal);

    // The first datagram to arrive is the sentence: the empty signals sent nothing.
    std::string got;
    ASSERT_TRUE(listener.Receive(got));
    EXPECT_EQ(got, sentence);
    // A zero wait confirms that no second datagram is queued behind the sentence.
    EXPECT_FALSE(listener.Receive(got, std::chrono::milliseconds(0)));
}
