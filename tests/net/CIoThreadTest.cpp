// The I/O thread: runs the context, survives exceptions, traces its end.

#include "CIoThread.h"
#include "NetTestHarness.h"
#include "TestSupport.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;
using dadutest::WaitFor;

namespace {

const char* const kTerminated = "\n\tWarn: Thread for IO context for server connections terminated";

/// A context, a machine that traces Data lines into memory, and the thread.
class IoThread : public testing::Test {
protected:
    /// Posts `work` to the context and waits until it has run.
    bool RunOnContext(const std::function<void()>& work)
    {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(*m_io, [work, ran] {
            work();
            *ran = true;
        });
        return WaitFor([ran] { return ran->load(); });
    }

    /// How many times the thread traced its end.
    std::size_t EndLines() const { return m_trace.LinesWith("Warn: Thread for IO context").size(); }

    CRecordingTrace m_trace;
    CRecordingFsm m_fsm{&m_trace, 8};
    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    CIoThread m_thread;
};

}  // namespace

TEST_F(IoThread, StopTracesTheEndOnce)
{
    m_thread.Start(m_io, m_fsm);
    EXPECT_TRUE(m_thread.IsRunning());
    m_thread.Stop();
    EXPECT_FALSE(m_thread.IsRunning());
    const auto lines = m_trace.LinesWith("Warn: Thread for IO context");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("*F: NETTEST                           Data: ") + kTerminated);
    m_thread.Stop();  // a second stop is harmless
    EXPECT_EQ(EndLines(), 1u);
}

TEST_F(IoThread, WorkGuardKeepsContextRunningWithoutReceivers)
{
    m_thread.Start(m_io, m_fsm);
    ASSERT_TRUE(RunOnContext([] {}));
    // Nothing is outstanding now; the thread must still be there for later work.
    ASSERT_TRUE(RunOnContext([] {}));
    EXPECT_EQ(EndLines(), 0u);
}

TEST_F(IoThread, ExceptionOutOfRunIsTracedAndRunningGoesOn)
{
    m_thread.Start(m_io, m_fsm);
    boost::asio::post(*m_io, [] { throw std::runtime_error("completion failed"); });
    ASSERT_TRUE(RunOnContext([] {}));
    const auto lines = m_trace.LinesWith("completion failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Data: "), std::string::npos);
    EXPECT_EQ(EndLines(), 0u);
    m_thread.Stop();
    EXPECT_EQ(EndLines(), 1u);
}

TEST_F(IoThread, DestructorStopsAndContextCanBeRunAgain)
{
    {
        CIoThread thread;
        thread.Start(m_io, m_fsm);
    }
    EXPECT_EQ(EndLines(), 1u);
    m_thread.Start(m_io, m_fsm);
    EXPECT_TRUE(RunOnContext([] {}));
}
