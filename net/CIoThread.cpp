/*
 * Owns the thread that runs the shared I/O context. Start restarts a stopped context, holds a work
 * guard and launches Run; Stop drops the guard, stops the context and joins the thread.
 */
#include "CIoThread.h"

#include "CFsmBase.h"

#include <exception>

CIoThread::~CIoThread()
{
    Stop();
}

void CIoThread::Start(std::shared_ptr<boost::asio::io_context> io, CFsmBase& control)
{
    if (m_thread.joinable() || !io)
        return;
    m_io = std::move(io);
    // A context stopped by an earlier Stop stays stopped until restart(), and run() would return
    // at once.
    if (m_io->stopped())
        m_io->restart();
    m_guard.emplace(m_io->get_executor());
    m_thread = std::thread(&CIoThread::Run, m_io, &control);
}

void CIoThread::Stop()
{
    // The guard is released before stop() so nothing keeps run() busy while the thread is joined.
    if (m_guard)
        m_guard->reset();
    m_guard.reset();
    if (m_io)
        m_io->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_io.reset();
}

void CIoThread::Run(std::shared_ptr<boost::asio::io_context> io, CFsmBase* control)
{
    for (;;) {
        try {
            io->run();
            break;
        } catch (const std::exception& e) {
            control->TraceData("\n\tError: IO context: %s", e.what());
        } catch (...) {
            control->TraceData("\n\tError: IO context: unknown exception");
        }
    }
    control->TraceData("\n\tWarn: Thread for IO context for server connections terminated");
}
