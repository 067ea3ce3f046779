// Who owns a payload: a signal built with a copy of given bytes, the handle
// that discards a signal with whatever payload is still in it, and the
// engine, which keeps its signals in such handles so that whatever no job
// took is freed once.

#include "CApplFsm.h"
#include "CVSXSignal.h"
#include "SignalHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t SIG_LEAVE = 2001;         // the job only reads the payload
constexpr int32_t SIG_TAKE_PAYLOAD = 2002;  // the job takes the payload
constexpr int32_t SIG_TAKE_SIGNAL = 2003;   // the job takes the whole signal
constexpr int32_t SIG_SAVE = 2004;          // put aside until the state changes
constexpr int32_t SIG_OTHER = 2005;         // no row: the default job runs

/// What became of the watched signals: how many were deleted, and how many
/// of those still carried a payload into the delete (which leaves the
/// payload without an owner, since deleting a signal never releases it).
struct SLedger {
    int deleted = 0;
    int deletedWithPayload = 0;
};

/// A CVSXSignal carrying a new[] copy of `bytes` that enters itself in the
/// ledger when it is deleted. Its destructor runs before the base's, so it
/// still sees the payload fields as the deleter left them.
class CWatchedSignal : public CVSXSignal {
public:
    CWatchedSignal(int32_t number, const std::string& bytes, SLedger& ledger)
        : CVSXSignal(number, Copy(bytes), static_cast<int32_t>(bytes.size())), m_ledger(ledger)
    {
    }

    ~CWatchedSignal() override
    {
        ++m_ledger.deleted;
        if (GetPayload() != nullptr)
            ++m_ledger.deletedWithPayload;
    }

private:
    static char* Copy(const std::string& bytes)
    {
        char* copy = new char[bytes.size()];
        std::memcpy(copy, bytes.data(), bytes.size());
        return copy;
    }

    SLedger& m_ledger;
};

class CPayloadFsm : public CApplFsm<CPayloadFsm, CVSXSignal> {
public:
    CPayloadFsm() : CApplFsm("PAYLOADS", 1, nullptr, 0) { m_stateTable = s_states; }

    void Leave(CVSXSignal*& signal) { m_readLengths.push_back(signal->GetPayloadLength()); }

    void TakePayload(CVSXSignal*& signal)
    {
        const int32_t length = signal->GetPayloadLength();
        m_takenPayloads.emplace_back(signal->TakePayload(), length);
    }

    void TakeSignal(CVSXSignal*& signal) { m_takenSignals.emplace_back(std::exchange(signal, nullptr)); }

    /// Lengths of the payloads the jobs only read.
    std::vector<int32_t> m_readLengths;
    std::vector<std::pair<std::unique_ptr<char[]>, int32_t>> m_takenPayloads;
    std::vector<Handle> m_takenSignals;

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

/// Who holds the payload once its signal has been dispatched.
enum class EKeeper {
    Engine,      // nobody: the engine discarded the signal with its payload
    JobPayload,  // the job, which moved the payload out of the signal
    JobSignal,   // the job, which took the whole signal
    SavedQueue,  // the saved queue, until the machine goes
};

struct SOwnerCase {
    const char* label;
    int32_t signal;
    EKeeper keeper;
};

const SOwnerCase kOwnerCases[] = {
    {"job only reads", SIG_LEAVE, EKeeper::Engine},
    {"default job", SIG_OTHER, EKeeper::Engine},
    {"job takes the payload", SIG_TAKE_PAYLOAD, EKeeper::JobPayload},
    {"job takes the signal", SIG_TAKE_SIGNAL, EKeeper::JobSignal},
    {"signal saved", SIG_SAVE, EKeeper::SavedQueue},
};

}  // namespace

TEST(CVSXSignalWithCopy, CarriesACopyOfTheBytes)
{
    const std::string sentence = "$THVSX,24,\n\r";
    SignalHandle<CVSXSignal> signal(CVSXSignal::WithCopy(THVSX_24, sentence.data(), sentence.size()));
    EXPECT_EQ(signal->GetSignalNumber(), THVSX_24);
    EXPECT_EQ(signal->GetOwner(), nullptr);
    EXPECT_FALSE(signal->IsFromTimer());
    ASSERT_EQ(signal->GetPayloadLength(), 12);
    ASSERT_NE(signal->GetPayload(), nullptr);
    EXPECT_NE(static_cast<const void*>(signal->GetPayload()), static_cast<const void*>(sentence.data()));
    EXPECT_EQ(std::string(signal->GetPayload(), 12), sentence);

    SignalHandle<CVSXSignal> empty(CVSXSignal::WithCopy(THVSX_6, sentence.data(), 0));
    EXPECT_EQ(empty->GetPayload(), nullptr);
    EXPECT_EQ(empty->GetPayloadLength(), 0);

    // More than the 32-bit length field holds is refused before anything is read.
    EXPECT_THROW(CVSXSignal::WithCopy(THVSX_6, sentence.data(), std::size_t(1) << 31), std::length_error);
}

TEST(CVSXSignal, DeletingTheSignalNeverReleasesItsPayload)
{
    // The test owns the payload; the signal only carries it. Had the delete
    // released it, the bytes would be gone and the test's own release below
    // a second one (which the allocator or the sanitizer run reports).
    std::unique_ptr<char[]> payload(new char[4]{'#', 'T', 'H', 'B'});
    auto* signal = new CVSXSignal(THBINARY_TGM, payload.get(), 4);
    delete signal;
    EXPECT_EQ(std::string(payload.get(), 4), "#THB");
}

TEST(CVSXSignal, TakePayloadMovesThePayloadOutSoTheHandleFreesNothingTwice)
{
    const std::string sentence = "$THVSX,179,\n\r";
    SignalHandle<CVSXSignal> signal(CVSXSignal::WithCopy(THVSX_179, sentence.data(), sentence.size()));
    const char* carried = signal->GetPayload();
    std::unique_ptr<char[]> taken = signal->TakePayload();
    EXPECT_EQ(taken.get(), carried);
    EXPECT_EQ(signal->GetPayload(), nullptr);
    EXPECT_EQ(signal->GetPayloadLength(), 0);
    EXPECT_EQ(signal->TakePayload(), nullptr) << "taken once";

    signal.reset();  // discards the signal, which holds nothing now
    EXPECT_EQ(std::string(taken.get(), sentence.size()), sentence);
}

TEST(CFsmPayload, TheHandleDiscardsTheSignalWithItsPayload)
{
    SLedger ledger;
    {
        SignalHandle<CVSXSignal> signal(new CWatchedSignal(THBINARY_TGM, "#THB", ledger));
        SignalHandle<CVSXSignal> moved = std::move(signal);
        EXPECT_EQ(ledger.deleted, 0) << "a move hands the ownership on";
    }
    EXPECT_EQ(ledger.deleted, 1);
    EXPECT_EQ(ledger.deletedWithPayload, 0) << "the payload was released before the delete";
}

// Each case dispatches watched signals and follows every payload to its one
// keeper: the engine's handle (which releases it before the delete), the job
// (which holds it whole after the engine is done with the signal), or the
// saved queue (whose handles discard the signal with the machine).
TEST(CFsmPayload, TheEngineFreesOnceWhatNoJobTook)
{
    constexpr int kRounds = 8;
    const std::string bytes(1000, 'p');
    for (const SOwnerCase& c : kOwnerCases) {
        SCOPED_TRACE(c.label);
        SLedger ledger;
        {
            CPayloadFsm fsm;
            for (int i = 0; i < kRounds; ++i)
                fsm.Dispatch(CPayloadFsm::Handle(new CWatchedSignal(c.signal, bytes, ledger)));

            switch (c.keeper) {
            case EKeeper::Engine:
                EXPECT_EQ(ledger.deleted, kRounds);
                EXPECT_EQ(fsm.m_readLengths, std::vector<int32_t>(kRounds, static_cast<int32_t>(bytes.size())));
                break;
            case EKeeper::JobPayload:
                EXPECT_EQ(ledger.deleted, kRounds) << "the signals went, their payloads stayed";
                ASSERT_EQ(fsm.m_takenPayloads.size(), static_cast<std::size_t>(kRounds));
                for (const auto& taken : fsm.m_takenPayloads) {
                    ASSERT_EQ(taken.second, static_cast<int32_t>(bytes.size()));
                    EXPECT_EQ(std::string(taken.first.get(), bytes.size()), bytes);
                }
                break;
            case EKeeper::JobSignal:
                EXPECT_EQ(ledger.deleted, 0);
                ASSERT_EQ(fsm.m_takenSignals.size(), static_cast<std::size_t>(kRounds));
                for (const auto& taken : fsm.m_takenSignals) {
                    ASSERT_NE(taken->GetPayload(), nullptr);
                    EXPECT_EQ(std::string(taken->GetPayload(), bytes.size()), bytes);
                }
                fsm.m_takenSignals.clear();  // the keeper lets go: each signal with its payload
                EXPECT_EQ(ledger.deleted, kRounds);
                break;
            case EKeeper::SavedQueue:
                EXPECT_EQ(ledger.deleted, 0) << "the saved queue holds them";
                break;
            }
        }
        EXPECT_EQ(ledger.deleted, kRounds) << "every signal is deleted once";
        EXPECT_EQ(ledger.deletedWithPayload, 0) << "and never with a payload still in it";
    }
}

// Signals still waiting (and timers still running) when the machine goes
// are discarded by the handles that hold them; the sanitizer run reports a
// payload left behind, the ledger a signal deleted with its payload.
TEST(CFsmPayload, WaitingSignalsGoWithTheirPayloadsWhenTheMachineGoes)
{
    SLedger ledger;
    {
        CPayloadFsm fsm;
        CVSXSignal* external = new CWatchedSignal(SIG_LEAVE, "#THB", ledger);
        fsm.ExternalInput(external, true);
        EXPECT_EQ(external, nullptr) << "the queue took it over";
        fsm.InternalInput(new CWatchedSignal(SIG_LEAVE, "#THB", ledger));
        fsm.StartTimer(SIG_TAKE_PAYLOAD, 0, new char[2]{'o', 'k'}, 2);
        fsm.GetTimer().Tick();  // its expiry, a copy of the payload, waits internally
        fsm.StartTimer(SIG_TAKE_SIGNAL, 60000, new char[2]{'o', 'k'}, 2);
        EXPECT_EQ(fsm.GetInput().InternalSize(), 2u);
        EXPECT_EQ(fsm.GetInput().ExternalSize(), 2u);  // the signal and the expiry's wake-up
        EXPECT_EQ(ledger.deleted, 0);
    }
    EXPECT_EQ(ledger.deleted, 2);
    EXPECT_EQ(ledger.deletedWithPayload, 0);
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
