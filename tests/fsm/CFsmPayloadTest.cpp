// Who frees a payload: a signal built with a copy of given bytes, and the
// engine freeing once whatever payload no job took.

#include "CApplFsm.h"
#include "CVSXSignal.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr int32_t SIG_LEAVE = 2001;         // the job only reads the payload
constexpr int32_t SIG_TAKE_PAYLOAD = 2002;  // the job takes the payload
constexpr int32_t SIG_TAKE_SIGNAL = 2003;   // the job takes the whole signal
constexpr int32_t SIG_SAVE = 2004;          // put aside until the state changes
constexpr int32_t SIG_OTHER = 2005;         // no row: the default job runs

/// Heap bytes in use now (the sanitizer's allocator counts its own).
std::size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class CPayloadFsm : public CApplFsm<CPayloadFsm, CVSXSignal> {
public:
    CPayloadFsm() : CApplFsm("PAYLOADS", 1, nullptr, 0) { m_stateTable = s_states; }

    void Leave(CVSXSignal*& signal) { m_readLengths.push_back(signal->GetPayloadLength()); }

    void TakePayload(CVSXSignal*& signal)
    {
        const int32_t length = signal->GetPayloadLength();
        m_takenPayloads.emplace_back(signal->TakePayload(), length);
    }

    void TakeSignal(CVSXSignal*& signal)
    {
        m_takenSignals.push_back(signal);
        signal = nullptr;
    }

    /// Lengths of the payloads the jobs only read.
    std::vector<int32_t> m_readLengths;
    std::vector<std::pair<char*, int32_t>> m_takenPayloads;
    std::vector<CVSXSignal*> m_takenSignals;

    using CApplFsm::Dispatch;

private:
    static const SFsmTransition<CPayloadFsm, CVSXSignal> s_state1[];
    static const SFsmState<CPayloadFsm, CVSXSignal> s_states[];
};

const SFsmTransition<CPayloadFsm, CVSXSignal> CPayloadFsm::s_state1[] = {
    {4, 1, &CPayloadFsm::Leave},
    {SIG_LEAVE, 1, &CPayloadFsm::Leave},
    {SIG_TAKE_PAYLOAD, 1, &CPayloadFsm::TakePayload},
    {SIG_TAKE_SIGNAL, 1, &CPayloadFsm::TakeSignal},
    {SIG_SAVE, 1, &CPayloadFsm::Save},
};

const SFsmState<CPayloadFsm, CVSXSignal> CPayloadFsm::s_states[] = {
    {s_state1, "FIRST"},
};

struct SOwnerCase {
    const char* label;
    int32_t signal;
    bool jobKeepsPayload;
};

const SOwnerCase kOwnerCases[] = {
    {"job only reads", SIG_LEAVE, false},
    {"default job", SIG_OTHER, false},
    {"job takes the payload", SIG_TAKE_PAYLOAD, true},
    {"job takes the signal", SIG_TAKE_SIGNAL, true},
    {"signal saved", SIG_SAVE, true},
};

}  // namespace

TEST(CVSXSignalWithCopy, CarriesACopyOfTheBytes)
{
    const std::string sentence = "$THVSX,24,\n\r";
    std::unique_ptr<CVSXSignal> signal(CVSXSignal::WithCopy(THVSX_24, sentence.data(), sentence.size()));
    EXPECT_EQ(signal->GetSignalNumber(), THVSX_24);
    EXPECT_EQ(signal->GetOwner(), nullptr);
    EXPECT_FALSE(signal->IsFromTimer());
    ASSERT_EQ(signal->GetPayloadLength(), 12);
    ASSERT_NE(signal->GetPayload(), nullptr);
    EXPECT_NE(static_cast<const void*>(signal->GetPayload()), static_cast<const void*>(sentence.data()));
    EXPECT_EQ(std::string(signal->GetPayload(), 12), sentence);
    signal->ReleasePayload();

    std::unique_ptr<CVSXSignal> empty(CVSXSignal::WithCopy(THVSX_6, sentence.data(), 0));
    EXPECT_EQ(empty->GetPayload(), nullptr);
    EXPECT_EQ(empty->GetPayloadLength(), 0);

    // More than the 32-bit length field holds is refused before anything is read.
    EXPECT_THROW(CVSXSignal::WithCopy(THVSX_6, sentence.data(), std::size_t(1) << 31), std::length_error);
}

// Each case dispatches payloads of a megabyte: the heap in use afterwards shows
// whether the engine freed them. A payload a job kept is still whole (and is
// freed once, by its keeper, below; a second free would fail the sanitizer run).
TEST(CFsmPayload, TheEngineFreesOnceWhatNoJobTook)
{
    constexpr std::size_t kPayload = 1 << 20;
    constexpr int kRounds = 8;
    const std::string bytes(kPayload, 'p');
    for (const SOwnerCase& c : kOwnerCases) {
        SCOPED_TRACE(c.label);
        {
            CPayloadFsm fsm;
            const std::size_t before = AllocatedBytes();
            for (int i = 0; i < kRounds; ++i)
                fsm.Dispatch(CVSXSignal::WithCopy(c.signal, bytes.data(), bytes.size()));
            const long long held = static_cast<long long>(AllocatedBytes()) - static_cast<long long>(before);
            if (c.jobKeepsPayload) {
                EXPECT_GE(held, static_cast<long long>(kRounds * kPayload));
            } else {
                EXPECT_LT(held, static_cast<long long>(kPayload / 2));
                EXPECT_EQ(fsm.m_readLengths, std::vector<int32_t>(kRounds, static_cast<int32_t>(kPayload)));
            }

            for (const auto& taken : fsm.m_takenPayloads) {
                EXPECT_EQ(std::string(taken.first, static_cast<std::size_t>(taken.second)), bytes);
                delete[] taken.first;
            }
            for (CVSXSignal* taken : fsm.m_takenSignals) {
                ASSERT_NE(taken->GetPayload(), nullptr);
                EXPECT_EQ(std::string(taken->GetPayload(), kPayload), bytes);
                CFsmBase::DiscardSignal(taken);
            }
            // A saved signal is freed with the queues.
        }
    }
}

TEST(CFsmPayload, PostExternalDiscardsWhatTheMachineCannotTake)
{
    // A machine of CVSXSignal cannot dispatch a plain CFsmSignal: it is
    // deleted at once, and a signal it can take waits in the queue.
    CPayloadFsm fsm;
    fsm.PostExternal(new CFsmSignal(SIG_LEAVE));
    EXPECT_EQ(fsm.GetInput().ExternalSize(), 0u);
    const std::string bytes = "#THB";
    fsm.PostExternal(CVSXSignal::WithCopy(SIG_LEAVE, bytes.data(), bytes.size()));
    EXPECT_EQ(fsm.GetInput().ExternalSize(), 1u);
}
