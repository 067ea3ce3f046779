/*
 * Wraps CLoggerIo so that it is created lazily and its exceptions become results. The I/O object
 * comes into being only with the first data receiver start. Until then, every other call does
 * nothing, reports an error, or returns an empty value.
 */
#include "CLoggerIoAccess.h"

#include "CCommandSources.h"
#include "CLoggerIo.h"

#include <exception>
#include <utility>

CLoggerIoAccess::CLoggerIoAccess(CFsmBase& control) : m_control(control) {}

CLoggerIoAccess::~CLoggerIoAccess() = default;

bool CLoggerIoAccess::StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> backlog, std::string& error)
{
    // The network layer throws what fails; here it becomes a result.
    try {
        // A later call reuses the existing object rather than making another I/O context.
        if (!m_io)
            m_io = std::make_unique<CLoggerIo>(m_control);
        m_io->StartDataReceiver(port, std::move(backlog));
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return false;
}

bool CLoggerIoAccess::StartCommandReceiver(int port, std::string& error)
{
    // The command receiver shares the context made by the data receiver, so the data receiver must
    // be started first.
    if (!m_io) {
        error = "no I/O context";
        return false;
    }
    try {
        m_io->StartCommandReceiver(port, CCommandSources::FromEnvironment());
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return false;
}

void CLoggerIoAccess::StartThread()
{
    if (m_io)
        m_io->StartThread();
}

void CLoggerIoAccess::RebindDataPort(int port)
{
    if (m_io)
        m_io->RebindDataPort(port);
}

void CLoggerIoAccess::SendReply(const CVSXSignal& signal)
{
    if (m_io)
        m_io->SendReply(signal);
}

void CLoggerIoAccess::StopReceivers()
{
    if (m_io)
        m_io->StopReceivers();
}

void CLoggerIoAccess::Stop()
{
    if (m_io)
        m_io->Stop();
}

const std::string& CLoggerIoAccess::ReplyAddress() const
{
    // A static empty string, so a reference can still be returned when there is no I/O object.
    static const std::string kNone;
    return m_io ? m_io->ReplyAddress() : kNone;
}

uint64_t CLoggerIoAccess::KernelDrops() const
{
    // With no receiver yet, there are no kernel drops to report.
    return m_io ? m_io->DataReceiver().KernelDrops() : 0;
}
