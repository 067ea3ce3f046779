// The I/O thread: runs the context, survives exceptions, traces its end.

#include "CIoThread.h"
#include "NetTestHarness.h"
#include "TestSupport.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;
using dadutest::WaitFor;

namespace {
const char* const kTerminated = "\n\tWarn: Thread for IO context for server connections terminated";
}

TEST(IoThread, StopTracesTheEndOnce)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    auto io = std::make_shared<boost::asio::io_context>();
    CIoThread thread;
    thread.Start(io, fsm);
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    const auto lines = trace.LinesWith("Warn: Thread for IO context");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("*F: NETTEST                           Data: ") + kTerminated);
    thread.Stop();  // a second stop is harmless
    EXPECT_EQ(trace.LinesWith("Warn: Thread for IO context").size(), 1u);
}

TEST(IoThread, WorkGuardKeepsContextRunningWithoutReceivers)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    auto io = std::make_shared<boost::asio::io_context>();
    CIoThread thread;
    thread.Start(io, fsm);
    std::atomic<bool> first{false};
    boost::asio::post(*io, [&] { first = true; });
    ASSERT_TRUE(WaitFor([&] { return first.load(); }));
    // Nothing is outstanding now; the thread must still be there for later work.
    std::atomic<bool> second{false};
    boost::asio::post(*io, [&] { second = true; });
    ASSERT_TRUE(WaitFor([&] { return second.load(); }));
    EXPECT_TRUE(trace.LinesWith("Warn: Thread for IO context").empty());
}

TEST(IoThread, ExceptionOutOfRunIsTracedAndRunningGoesOn)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    auto io = std::make_shared<boost::asio::io_context>();
    CIoThread thread;
    thread.Start(io, fsm);
    boost::asio::post(*io, [] { throw std::runtime_error("completion failed"); });
    std::atomic<bool> after{false};
    boost::asio::post(*io, [&] { after = true; });
    ASSERT_TRUE(WaitFor([&] { return after.load(); }));
    const auto lines = trace.LinesWith("completion failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Data: "), std::string::npos);
    EXPECT_TRUE(trace.LinesWith("Warn: Thread for IO context").empty());
    thread.Stop();
    EXPECT_EQ(trace.LinesWith("Warn: Thread for IO context").size(), 1u);
}

TEST(IoThread, DestructorStopsAndContextCanBeRunAgain)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    auto io = std::make_shared<boost::asio::io_context>();
    {
        CIoThread thread;
        thread.Start(io, fsm);
    }
    EXPECT_EQ(trace.LinesWith("Warn: Thread for IO context").size(), 1u);
    CIoThread again;
    again.Start(io, fsm);
    std::atomic<bool> ran{false};
    boost::asio::post(*io, [&] { ran = true; });
    EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
}
