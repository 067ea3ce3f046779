// The batch signal's packing of datagrams into one block, and the backlog
// that counts the bytes waiting and pauses the data receiver.

#include "CDatagramBacklog.h"
#include "CDatagramBatch.h"
#include "CFsmBase.h"
#include "FsmSignalNumbers.h"
#include "ThbDatagram.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct SPackCase {
    const char* label;
    std::vector<std::size_t> lengths;
};

void PrintTo(const SPackCase& c, std::ostream* os)
{
    *os << c.label;
}

/// A datagram of exactly the given length (the shared builder).
constexpr auto& Bytes = dadutest::DatagramOfSize;

/// A batch the test holds, discarded with its block the way the engine does.
struct SDiscard {
    // A batch's block belongs to the engine's signal handling, so the test frees it through
    // DiscardSignal rather than plain delete.
    void operator()(CDatagramBatch* batch) const { CFsmBase::DiscardSignal(batch); }
};
using BatchPtr = std::unique_ptr<CDatagramBatch, SDiscard>;

class CDatagramBatchPackTest : public ::testing::TestWithParam<SPackCase> {};

TEST_P(CDatagramBatchPackTest, EveryDatagramComesBackWholeInOrderFromOneBlock)
{
    std::vector<std::string> datagrams;
    for (std::size_t i = 0; i < GetParam().lengths.size(); ++i)
        datagrams.push_back(Bytes(GetParam().lengths[i], i));
    std::vector<SDatagramView> views;
    std::size_t total = 0;
    for (const std::string& d : datagrams) {
        views.push_back(SDatagramView{d.data(), d.size()});
        total += d.size();
    }
    // A mark of 2^40 bytes, so these batches never pause anything.
    auto backlog = std::make_shared<CDatagramBacklog>(1ull << 40);
    {
        CDatagramBatch batch(nullptr, views.data(), views.size(), backlog);
        EXPECT_EQ(batch.GetSignalNumber(), THBINARY_TGM);
        ASSERT_EQ(batch.Count(), datagrams.size());
        EXPECT_EQ(batch.DatagramBytes(), total);
        // One block: a count, one end offset per datagram, the bytes.
        EXPECT_EQ(static_cast<std::size_t>(batch.GetPayloadLength()), 4 + 4 * datagrams.size() + total);
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            const SDatagramView view = batch.Datagram(i);
            EXPECT_EQ(std::string(view.data, view.length), datagrams[i]) << "datagram " << i;
        }
        // The backlog counts the batch's memory: at least its block and its signal.
        EXPECT_GE(batch.Charge(), 4 + 4 * datagrams.size() + total + sizeof(CDatagramBatch));
        EXPECT_LE(batch.Charge(), CDatagramBatch::LargestCharge(datagrams.size(), 65535));
        // Making the batch is what charges the backlog, by the batch's whole charge and its
        // datagram count.
        EXPECT_EQ(backlog->Waiting(), batch.Charge());
        EXPECT_EQ(backlog->Received(), datagrams.size());
        // The engine frees the payload first; the bytes count until the signal is gone.
        batch.ReleasePayload();
        EXPECT_EQ(batch.Count(), 0u);
        EXPECT_EQ(backlog->Waiting(), batch.Charge());
    }
    // Destroying the batch takes its charge back out; Received keeps counting what arrived.
    EXPECT_EQ(backlog->Waiting(), 0u);
    EXPECT_EQ(backlog->Received(), datagrams.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CDatagramBatchPackTest,
    ::testing::Values(SPackCase{"One", {64}}, SPackCase{"Smallest", {4}},
                      SPackCase{"MixedSizes", {4, 1400, 65507, 64, 8192, 65535, 5}},
                      SPackCase{"FullBatchOfLargest", std::vector<std::size_t>(64, 65507)},
                      SPackCase{"FullBatchOfSmall", std::vector<std::size_t>(64, 64)}),
    [](const ::testing::TestParamInfo<SPackCase>& info) { return std::string(info.param.label); });

TEST(CDatagramBacklog, PausesAboveTheMarkAndResumesOnceAtHalf)
{
    const std::string bytes(400, 'x');
    const SDatagramView view{bytes.data(), bytes.size()};
    // The charge is measured on a batch with no backlog, which is destroyed at once, so it counts
    // against nothing.
    const std::size_t charge = BatchPtr(new CDatagramBatch(nullptr, &view, 1, nullptr))->Charge();
    // Room for two batches and a half.
    auto backlog = std::make_shared<CDatagramBacklog>(charge * 5 / 2);
    int resumed = 0;
    backlog->SetResume([&] { ++resumed; });

    std::vector<BatchPtr> waiting;
    waiting.emplace_back(new CDatagramBatch(nullptr, &view, 1, backlog));
    waiting.emplace_back(new CDatagramBatch(nullptr, &view, 1, backlog));
    EXPECT_TRUE(backlog->KeepReading()) << "two batches under the mark";
    waiting.emplace_back(new CDatagramBatch(nullptr, &view, 1, backlog));
    EXPECT_FALSE(backlog->KeepReading()) << "three batches above the mark";
    EXPECT_EQ(backlog->Pauses(), 1u);

    // Erasing destroys the batch and removes its charge, leaving 2c, which is still above half the
    // mark (1.25c).
    waiting.erase(waiting.begin());
    EXPECT_EQ(resumed, 0) << "two batches are above half the mark";
    // 1c is below 1.25c, so the resume callback runs.
    waiting.erase(waiting.begin());
    EXPECT_EQ(resumed, 1) << "one batch is below half the mark";
    waiting.clear();
    // Falling to zero after the resume does not call it again; only a new pause re-arms it.
    EXPECT_EQ(resumed, 1) << "one resume per pause";
    EXPECT_EQ(backlog->Waiting(), 0u);
}

TEST(CDatagramBacklog, WaitingDatagramsFollowTheirBatchesAndTheLastArrivalIsTimed)
{
    const std::string bytes(100, 'x');
    const SDatagramView views[] = {{bytes.data(), bytes.size()}, {bytes.data(), 50}, {bytes.data(), 10}};
    auto backlog = std::make_shared<CDatagramBacklog>();
    // Before any batch, the time is measured from when the backlog was made.
    EXPECT_GE(backlog->SecondsSinceLast(), 0.0) << "since the backlog was made";

    BatchPtr three(new CDatagramBatch(nullptr, views, 3, backlog));
    BatchPtr two(new CDatagramBatch(nullptr, views, 2, backlog));
    // Three datagrams from the first batch and two from the second.
    EXPECT_EQ(backlog->WaitingDatagrams(), 5u);
    EXPECT_EQ(backlog->Received(), 5u);
    EXPECT_LT(backlog->SecondsSinceLast(), 60.0);

    // A job that released the payload leaves the count to the batch.
    three->ReleasePayload();
    three.reset();
    EXPECT_EQ(backlog->WaitingDatagrams(), 2u);
    two.reset();
    EXPECT_EQ(backlog->WaitingDatagrams(), 0u);
    EXPECT_EQ(backlog->Waiting(), 0u);
    EXPECT_EQ(backlog->Received(), 5u) << "received counts every datagram ever accepted";
}

TEST(CDatagramBacklog, NoPauseWhenTheBacklogDrainedBeforeTheCheck)
{
    CDatagramBacklog backlog(1000);
    // The pause is decided when KeepReading is called, from what is waiting then, not from a peak
    // that has already drained.
    backlog.Add(1200, 3);
    backlog.Remove(1200, 3);
    EXPECT_TRUE(backlog.KeepReading());
    EXPECT_EQ(backlog.Pauses(), 0u);
}

TEST(CDatagramBacklog, PausesBeforeTheNextReadCouldCrossTheMark)
{
    // The next read may add up to 300 bytes.
    CDatagramBacklog backlog(1000, 300);
    backlog.Add(700, 1);
    EXPECT_TRUE(backlog.KeepReading()) << "700 + 300 is not above 1000";
    backlog.Add(1, 1);
    EXPECT_FALSE(backlog.KeepReading()) << "701 + 300 could cross 1000";
    EXPECT_EQ(backlog.Pauses(), 1u);
}

TEST(CDatagramBacklog, DetachedBacklogResumesNothing)
{
    CDatagramBacklog backlog(1000);
    int resumed = 0;
    backlog.SetResume([&] { ++resumed; });
    backlog.Add(2000, 1);
    EXPECT_FALSE(backlog.KeepReading());
    // After Detach, draining below half the mark no longer calls the resume callback.
    backlog.Detach();
    backlog.Remove(2000, 1);
    EXPECT_EQ(resumed, 0);
}

struct SHighWaterCase {
    const char* text;
    bool valid;
    uint64_t value;
};

TEST(CDatagramBacklog, HighWaterIsAPlainDecimalNumberOfBytes)
{
    // Only plain decimal digits are accepted, from 1 up to the largest uint64_t. Overflow, zero,
    // empty text, suffixes, signs, leading spaces and exponents are all rejected.
    const SHighWaterCase cases[] = {
        {"67108864", true, 67108864},
        {"1", true, 1},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"0", false, 0},
        {"", false, 0},
        {"64M", false, 0},
        {"-5", false, 0},
        {" 100", false, 0},
        {"1e6", false, 0},
    };
    for (const SHighWaterCase& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(CDatagramBacklog::ParseHighWater(c.text, value), c.valid) << '"' << c.text << '"';
        // The value is checked only for valid text; after a rejection the test makes no claim
        // about it.
        if (c.valid) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

}  // namespace
