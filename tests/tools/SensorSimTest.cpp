/*
 * Checks the sensor simulator: how CSimOptions parses options and picks a size for each sequence,
 * and how CSensorSender sends to a loopback CUdpEndpoint. In the round-trip tests a second thread
 * collects every datagram while Run sends. The datagrams are joined into one stream, and
 * CThbVerifier checks their sequences and bytes against the sender's summary. Further tests end a
 * long run through the stop flag and check that Open refuses an unresolvable host and a bad
 * multicast interface.
 */
#include "CSensorSender.h"
#include "CSimOptions.h"
#include "CThbVerifier.h"
#include "CUdpEndpoint.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct SParse {
    const char* name;
    std::vector<std::string> args;
    bool ok;
};

class SimOptionParsing : public ::testing::TestWithParam<SParse> {};

TEST_P(SimOptionParsing, AcceptsOrRejects)
{
    CSimOptions options;
    std::string error;
    // An error message appears exactly when Parse fails: a failure always gives a reason, and
    // success leaves the error empty.
    EXPECT_EQ(CSimOptions::Parse(GetParam().args, options, error), GetParam().ok) << error;
    EXPECT_EQ(error.empty(), GetParam().ok);
}

// Sizes run from 20 to 65507, the largest UDP payload over IPv4, and --size cannot be combined
// with a size range. Port 0, a negative count, non-numeric values, batch 0, a missing value and
// unknown options are all refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimOptionParsing,
    ::testing::Values(
        SParse{"defaults", {}, true},
        SParse{"full", {"--host", "239.1.2.3", "--port", "4000", "--rate", "0", "--size", "1400",
                        "--duration", "1.5", "--batch", "64", "--start-seq", "7", "--pin-cpu", "0",
                        "--ttl", "4", "--interface", "127.0.0.1", "--gso"}, true},
        SParse{"range", {"--min-size", "20", "--max-size", "65507"}, true},
        SParse{"size_below_header", {"--size", "19"}, false},
        SParse{"size_above_udp", {"--size", "65508"}, false},
        SParse{"inverted_range", {"--min-size", "100", "--max-size", "50"}, false},
        SParse{"size_and_range", {"--size", "64", "--max-size", "100"}, false},
        SParse{"port_zero", {"--port", "0"}, false},
        SParse{"negative_count", {"--count", "-1"}, false},
        SParse{"rate_text", {"--rate", "fast"}, false},
        SParse{"batch_zero", {"--batch", "0"}, false},
        SParse{"value_missing", {"--port"}, false},
        SParse{"unknown", {"--colour", "red"}, false}),
    [](const ::testing::TestParamInfo<SParse>& info) { return std::string(info.param.name); });

TEST(SimOptions, WithoutCountOrDurationSendsAThousand)
{
    CSimOptions options;
    std::string error;
    ASSERT_TRUE(CSimOptions::Parse({}, options, error));
    // With neither --count nor --duration, Parse sets count to 1000.
    EXPECT_EQ(options.count, 1000u);
}

TEST(SimOptions, SizeRangeIsCoveredAndRepeatable)
{
    CSimOptions options;
    options.minSize = 20;
    options.maxSize = 23;
    bool seen[4] = {};
    for (std::uint64_t s = 0; s < 200; ++s) {
        // SizeOf depends only on the sequence: every size from 20 to 23 shows up within 200
        // sequences, and asking twice gives the same size.
        const std::size_t size = options.SizeOf(s);
        ASSERT_GE(size, 20u);
        ASSERT_LE(size, 23u);
        seen[size - 20] = true;
        EXPECT_EQ(size, options.SizeOf(s));
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

struct SRoundTrip {
    const char* name;
    std::vector<std::string> args;
};

class SensorSenderRoundTrip : public ::testing::TestWithParam<SRoundTrip> {};

/// The simulator's datagrams, received on a loopback socket one by one and
/// checked by the verifier: the format survives the round trip, and with
/// --gso every datagram of a segmented send still arrives as a datagram of
/// its own. The whole run fits in the socket's default receive buffer, so a
/// collector thread that is starved on a busy machine loses nothing.
TEST_P(SensorSenderRoundTrip, DatagramsRoundTripThroughLoopbackIntoTheVerifier)
{
    constexpr int kCount = 100;
    CUdpEndpoint receiver;
    std::string error;
    ASSERT_TRUE(receiver.Bind("127.0.0.1", 0, error)) << error;

    CSimOptions options;
    // Port and count come first and each case's arguments follow. Starting at 1000 makes
    // nextSequence 1100 after 100 datagrams.
    std::vector<std::string> args = {"--port", std::to_string(receiver.LocalPort()), "--count",
                                      std::to_string(kCount), "--start-seq", "1000"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ASSERT_TRUE(CSimOptions::Parse(args, options, error)) << error;
    CSensorSender sender;
    ASSERT_TRUE(sender.Open(options, error)) << error;

    std::string stream;
    std::atomic<bool> done{false};
    // The collector starts before Run, so datagrams are drained as they arrive. The loop ends
    // after kCount datagrams or at the first failed Receive. Joining the datagrams works because
    // each one carries its own length for the verifier.
    std::thread collector([&] {
        std::string datagram, receiveError;
        int got = 0;
        while (got < kCount && receiver.Receive(datagram, 30000, receiveError)) {
            stream += datagram;
            ++got;
        }
        done = true;
    });
    std::atomic<bool> stop{false};
    const SSimSummary summary = sender.Run(options, stop);
    // WaitFor bounds the wait. The join follows in any case, because destroying a joinable
    // std::thread calls std::terminate.
    const bool collected = dadutest::WaitFor([&] { return done.load(); });
    collector.join();
    ASSERT_TRUE(collected);

    EXPECT_EQ(summary.sent, static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(summary.errors, 0u);
    EXPECT_EQ(summary.nextSequence, 1000u + kCount);

    CThbVerifier verifier;
    // With first 1000 and count 100, the verifier expects exactly the sequences 1000..1099.
    verifier.ExpectFirst(1000);
    verifier.ExpectCount(kCount);
    verifier.Feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), "udp");
    const SVerifyReport report = verifier.Finish();
    EXPECT_TRUE(report.Ok()) << report.notes.size();
    EXPECT_EQ(report.received, static_cast<std::uint64_t>(kCount));
    // The verifier's byte total must equal the total the sender reports.
    EXPECT_EQ(report.bytes, summary.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, SensorSenderRoundTrip,
    ::testing::Values(
        SRoundTrip{"paced_mixed_sizes", {"--rate", "1000", "--min-size", "20", "--max-size", "1000", "--batch", "8"}},
        // 100 equal datagrams in batches of 64: one run of 64 segments, one of 36.
        SRoundTrip{"segmented_equal_sizes", {"--rate", "0", "--size", "600", "--batch", "64", "--gso"}},
        // Three sizes: runs end wherever the size changes.
        SRoundTrip{"segmented_mixed_sizes", {"--rate", "0", "--min-size", "20", "--max-size", "22", "--batch", "64",
                                             "--gso"}}),
    [](const ::testing::TestParamInfo<SRoundTrip>& info) { return std::string(info.param.name); });

TEST(SensorSender, StopFlagEndsADurationRunEarly)
{
    CUdpEndpoint receiver;
    std::string error;
    ASSERT_TRUE(receiver.Bind("127.0.0.1", 0, error)) << error;
    CSimOptions options;
    // A 600 s run at 100 per second would outlast the test, so only the stop flag can end it in
    // time.
    ASSERT_TRUE(CSimOptions::Parse({"--port", std::to_string(receiver.LocalPort()), "--duration",
                                    "600", "--rate", "100"},
                                   options, error));
    CSensorSender sender;
    ASSERT_TRUE(sender.Open(options, error)) << error;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        sender.Run(options, stop);
        finished = true;
    });
    std::string datagram;
    // Receiving the first datagram shows that Run is sending before stop is set.
    EXPECT_TRUE(receiver.Receive(datagram, 30000, error)) << error;  // running
    stop = true;
    EXPECT_TRUE(dadutest::WaitFor([&] { return finished.load(); }));
    runner.join();
}

TEST(SensorSender, UnresolvableHostIsAnError)
{
    CSimOptions options;
    // Names under .invalid never resolve, so Open must fail and explain why.
    options.host = "no.such.host.invalid";
    CSensorSender sender;
    std::string error;
    EXPECT_FALSE(sender.Open(options, error));
    EXPECT_FALSE(error.empty());
}

TEST(SensorSender, MulticastOptionsAreSetOrRefused)
{
    CSimOptions options;
    options.host = "239.255.0.1";
    options.ttl = 2;
    options.interface = "127.0.0.1";
    CSensorSender sender;
    std::string error;
    EXPECT_TRUE(sender.Open(options, error)) << error;

    options.interface = "not-an-address";
    CSensorSender bad;
    EXPECT_FALSE(bad.Open(options, error));
    EXPECT_NE(error.find("interface"), std::string::npos);
}

}  // namespace
