#pragma once
// The I/O thread: runs the shared I/O context (the UDP receivers'
// completions) until it is stopped.
// Thread affinity: Start, Stop and the destructor belong to the owner's
// thread (start-up and teardown); the thread itself only runs the context.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <thread>

class CFsmBase;

class CIoThread {
public:
    CIoThread() = default;
    /// Stop().
    ~CIoThread();

    CIoThread(const CIoThread&) = delete;
    CIoThread& operator=(const CIoThread&) = delete;

    /// Runs io->run() on a new thread. A work guard keeps the context running
    /// while no receive is outstanding (between Stop and Restart of a rebind).
    /// An exception out of run() is traced and the context run again; when
    /// run() returns the thread traces its end. Does nothing while running.
    void Start(std::shared_ptr<boost::asio::io_context> io, CFsmBase& control);
    /// Stops the context and joins the thread.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    static void Run(std::shared_ptr<boost::asio::io_context> io, CFsmBase* control);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guard;
    std::thread m_thread;
};
