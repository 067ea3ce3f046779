/*
 * Copies the machine name, derives the trace flags, hands posted signals to the machine and
 * formats trace lines. TraceJob and TraceData both pass their arguments to TraceLine, which checks
 * the log and the flag before formatting into a stack buffer.
 */
#include "CFsmBase.h"

#include "CFsmTimeSignal.h"
#include "CVSXSignal.h"
#include "LogTrace/LogTrace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

CFsmBase::CFsmBase(const char* machineName, LogTrace* traceLog, unsigned debugMask)
    : m_name(nullptr), m_traceLog(traceLog), m_traceFlags(0)
{
    const char* name = machineName ? machineName : "";
    m_name = new char[std::strlen(name) + 1];
    std::strcpy(m_name, name);
    const uint8_t mask = static_cast<uint8_t>(debugMask);
    // A nonzero mask gains bit 0x80, which turns on the machine-name column of the dispatch trace:
    // debugMask 0x103 keeps its low byte 0x03 and becomes 0x83, while 0x100 truncates to 0 and
    // turns tracing off.
    m_traceFlags = mask == 0 ? 0 : static_cast<uint8_t>(mask | 0x80);
}

CFsmBase::~CFsmBase()
{
    delete[] m_name;
}

void CFsmBase::PostExternal(CFsmSignal* signal)
{
    ExternalInput(signal, true);
    // ExternalInput nulls the pointer when it keeps the signal, so only a refused signal is
    // deleted here.
    DiscardSignal(signal);
}

void CFsmBase::DiscardSignal(CFsmSignal* signal)
{
    // The payload is freed here because the signal destructors do not free it.
    if (auto* carrier = dynamic_cast<CVSXSignal*>(signal))
        carrier->ReleasePayload();
    else if (auto* request = dynamic_cast<CFsmTimeSignal*>(signal))
        request->ReleasePayload();
    delete signal;
}

namespace {

/// Appends the caller's format to `prefix` within a buffer of `size` bytes.
void FormatLine(char* buffer, std::size_t size, const char* name, const char* keyword,
                const char* format, va_list args)
{
    int used = std::snprintf(buffer, size, "*F: %-12.12s                      %s", name, keyword);
    if (used < 0)
        used = 0;
    if (static_cast<std::size_t>(used) < size)
        std::vsnprintf(buffer + used, size - static_cast<std::size_t>(used), format, args);
}

}  // namespace

void CFsmBase::TraceJob(const char* jobName, ...)
{
    va_list args;
    va_start(args, jobName);
    TraceLine(4, 512, "Job: ", jobName, args);
    va_end(args);
}

void CFsmBase::TraceData(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceLine(8, 2000, "Data: ", format, args);
    va_end(args);
}

void CFsmBase::TraceLine(uint8_t flag, std::size_t size, const char* prefix, const char* format, va_list args)
{
    // Nothing is formatted for a line that would not be written.
    if (!m_traceLog || !(m_traceFlags & flag))
        return;
    char line[2000];
    FormatLine(line, std::min(size, sizeof line), m_name, prefix, format, args);
    m_traceLog->Append("%s", line);
}
