#include "LogTrace.h"

#include <ace/Guard_T.h>
#include <ace/Token.h>

#include <log4cplus/loggingmacros.h>
#include <log4cplus/tstring.h>

#include <cstdarg>
#include <cstdio>

LogTrace::LogTrace(const char* /*traceFileName*/, long /*maxSize*/)
    : m_consoleEcho(false),
      m_lock(new ACE_Token()),
      m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace")))
{
}

LogTrace::~LogTrace()
{
    delete m_lock;
}

void LogTrace::Reserved1() {}

void LogTrace::Reserved2() {}

void LogTrace::Reserved3() {}

void LogTrace::SetConsoleEcho(int on)
{
    m_consoleEcho = on != 0;
}

int LogTrace::Append(const char* format, ...)
{
    // The guard releases the token on every way out, so one failing entry
    // cannot block every later writer.
    ACE_Guard<ACE_Token> guard(*m_lock);

    char entry[kMaxEntry + 1];
    entry[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // Longer entries are cut to kMaxEntry characters.
        if (std::vsnprintf(entry, sizeof entry, format, args) < 0)
            entry[0] = '\0';
        va_end(args);
    }

    try {
        if (m_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) {
            m_logger.forcedLog(log4cplus::DEBUG_LOG_LEVEL, LOG4CPLUS_C_STR_TO_TSTRING(entry),
                               __FILE__, __LINE__, LOG4CPLUS_MACRO_FUNCTION());
        }
    } catch (...) {
        // The trace reports nothing; a failing appender loses this entry only.
    }

    if (m_consoleEcho) {
        std::fputs(entry, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return 0;
}
