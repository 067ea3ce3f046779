#pragma once
// Sink of the process's debug trace: each entry becomes a debug event of the
// log4cplus logger "LogTrace" and, with console echo on, a line on stderr.
// Thread affinity: Append may be called from any thread; one ACE_Token makes
// each call exclusive. Construction, SetConsoleEcho and destruction belong to
// the main thread.

#include <log4cplus/logger.h>

class ACE_Token;

class LogTrace {
public:
    /// Entries longer than this are cut (the formatting buffer holds 30000 bytes).
    static constexpr int kMaxEntry = 29999;

    /// The file name and size limit are accepted for the callers' sake; where
    /// entries end up is decided by the log4cplus configuration.
    LogTrace(const char* traceFileName, long maxSize);
    virtual ~LogTrace();

    LogTrace(const LogTrace&) = delete;
    LogTrace& operator=(const LogTrace&) = delete;

    virtual void Reserved1();
    virtual void Reserved2();
    virtual void Reserved3();
    /// Non-zero turns the stderr copy on.
    virtual void SetConsoleEcho(int on);
    /// Formats one entry printf-style and writes it; the result is always 0.
    virtual int Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool m_consoleEcho;
    ACE_Token* m_lock;
    log4cplus::Logger m_logger;
};
