#pragma once
// Turns SIGINT and SIGTERM into calls on a thread of ours. The handlers that
// ACE_Sig_Action installs only write the signal number to a pipe
// (async-signal-safe); the relay thread reads it and calls the handler, where
// printing and posting are safe.
// Thread affinity: construct, Install and destroy on the main thread; the
// handler runs on the relay thread.

#include <csignal>
#include <functional>
#include <thread>

class CSignalRelay {
public:
    using Handler = std::function<void(int signalNumber)>;

    explicit CSignalRelay(Handler handler);
    ~CSignalRelay();
    CSignalRelay(const CSignalRelay&) = delete;
    CSignalRelay& operator=(const CSignalRelay&) = delete;

    /// Installs the SIGINT handler, then the SIGTERM handler, and starts the
    /// relay thread. False when the pipe or the thread cannot be created, or
    /// when a relay is installed already (one per process). The destructor
    /// puts the previous handlers back.
    bool Install();

    /// Blocks SIGINT and SIGTERM in the calling thread, so every thread it
    /// starts afterwards has them blocked too; the relay thread unblocks them
    /// for itself. A termination request then always reaches the relay thread,
    /// which waits in read(2), and never lands on a thread that sits in a
    /// receive or a wait and handles it only when that call returns. Call it
    /// on the main thread before any other thread starts. False if the mask
    /// cannot be changed.
    static bool ReserveSignals();

    /// Undoes ReserveSignals for the calling thread, for when no relay could
    /// be installed and the default actions must work again.
    static void ReleaseSignals();

private:
    void Run();
    void RestoreActions();
    void ClosePipe();

    Handler m_handler;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
    bool m_ownsSlot = false;         ///< this relay's pipe is the one the handlers write to
    bool m_savedInt = false;
    bool m_savedTerm = false;
    struct sigaction m_oldInt = {};  ///< actions in force before Install
    struct sigaction m_oldTerm = {};
};
