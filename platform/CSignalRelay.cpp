#include "CSignalRelay.h"

#include <ace/Signal.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace {

/// Write end of the installed relay's pipe; -1 when none is installed.
std::atomic<int> g_relayWriteFd{-1};

/// The byte that tells the relay thread to end (no signal has number 0).
constexpr unsigned char kStopByte = 0;

/// Runs in signal context: only write(2), with errno kept for the code that
/// was interrupted.
extern "C" void RelaySignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_relayWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        ssize_t written;
        do {
            written = ::write(fd, &byte, 1);
        } while (written < 0 && errno == EINTR);
    }
    errno = savedErrno;
}

/// SIGINT and SIGTERM, the signals the relay handles.
sigset_t TerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool CSignalRelay::ReserveSignals()
{
    const sigset_t set = TerminationSignals();
    return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void CSignalRelay::ReleaseSignals()
{
    const sigset_t set = TerminationSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

CSignalRelay::CSignalRelay(Handler handler) : m_handler(std::move(handler)) {}

CSignalRelay::~CSignalRelay()
{
    // Handlers first, so no signal writes into a pipe that is going away.
    RestoreActions();
    if (m_ownsSlot) {
        g_relayWriteFd.store(-1);
        m_ownsSlot = false;
    }
    if (m_thread.joinable()) {
        const unsigned char stop = kStopByte;
        if (::write(m_pipe[1], &stop, 1) != 1) {
            // Pipe full: closing the write end lets the thread read to EOF.
            ::close(m_pipe[1]);
            m_pipe[1] = -1;
        }
        m_thread.join();
    }
    ClosePipe();
}

bool CSignalRelay::Install()
{
    if (m_thread.joinable() || m_pipe[0] >= 0)
        return false;
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return false;
    }
    const int flags = ::fcntl(m_pipe[1], F_GETFL);
    if (flags < 0 || ::fcntl(m_pipe[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        ClosePipe();
        return false;
    }
    int expected = -1;
    if (!g_relayWriteFd.compare_exchange_strong(expected, m_pipe[1])) {
        ClosePipe();
        return false;
    }
    m_ownsSlot = true;

    try {
        m_thread = std::thread(&CSignalRelay::Run, this);
    } catch (const std::system_error&) {
        g_relayWriteFd.store(-1);
        m_ownsSlot = false;
        ClosePipe();
        return false;
    }

    ACE_Sig_Action action(RelaySignal, nullptr, SA_RESTART);
    ACE_Sig_Action previous;
    if (action.register_action(SIGINT, &previous) == 0) {
        m_oldInt = *previous.get();
        m_savedInt = true;
    }
    if (action.register_action(SIGTERM, &previous) == 0) {
        m_oldTerm = *previous.get();
        m_savedTerm = true;
    }
    return true;
}

void CSignalRelay::Run()
{
    // The one thread that takes the signals when the entry point reserved them.
    ReleaseSignals();
    for (;;) {
        // Wait in poll(2), then read what is there: a thread blocked in
        // poll takes the signal at once under the thread sanitizer too, which
        // holds a signal that arrives during read(2) until the read returns.
        pollfd ready = {m_pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        unsigned char byte = kStopByte;
        const ssize_t got = ::read(m_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == kStopByte)
            return;
        if (m_handler) {
            try {
                m_handler(byte);
            } catch (...) {
                // A failing handler must not end the relay: later signals
                // still have to arrive.
            }
        }
    }
}

void CSignalRelay::RestoreActions()
{
    if (m_savedInt) {
        ACE_Sig_Action restored;
        restored.set(&m_oldInt);
        restored.register_action(SIGINT);
        m_savedInt = false;
    }
    if (m_savedTerm) {
        ACE_Sig_Action restored;
        restored.set(&m_oldTerm);
        restored.register_action(SIGTERM);
        m_savedTerm = false;
    }
}

void CSignalRelay::ClosePipe()
{
    for (int& fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}
