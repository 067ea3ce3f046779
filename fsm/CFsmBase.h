#pragma once
// Root of every state machine: the external input that other threads post to,
// and the trace helpers shared by the engine, the jobs and the I/O handlers.
// Thread affinity: ExternalInput, TraceData and TraceJob may be called from
// any thread (the trace log serialises its writers).

#include "CFsmSignal.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class LogTrace;

class CFsmBase {
public:
    /// Column width of the machine name in every trace line.
    static constexpr int kNameWidth = 12;

    CFsmBase(const char* machineName, LogTrace* traceLog, unsigned debugMask);
    virtual ~CFsmBase();

    CFsmBase(const CFsmBase&) = delete;
    CFsmBase& operator=(const CFsmBase&) = delete;

    /// Takes the signal over (the pointer is set to null). append: to the
    /// back of the external queue, else to its front. Safe from any thread.
    virtual void ExternalInput(CFsmSignal*& signal, bool append) = 0;

    /// Hands a new signal to the back of the external queue; whatever the
    /// machine does not keep is discarded. Safe from any thread.
    void PostExternal(CFsmSignal* signal);

    /// Deletes a signal that nobody keeps, with any payload still in it (a
    /// payload that no job took, or a timer request's): the one place where
    /// the engine frees a payload. The deleter of SignalHandle.
    static void DiscardSignal(CFsmSignal* signal);

    /// "*F: <name>                      Job: " + jobName used as a format.
    void TraceJob(const char* jobName, ...) __attribute__((format(printf, 2, 3)));
    /// "*F: <name>                      Data: " + format, cut to 2000 characters.
    void TraceData(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* GetName() const { return m_name; }
    LogTrace* GetTraceLog() const { return m_traceLog; }
    /// 0 for a zero debug mask, else the mask with bit 128 added.
    uint8_t GetTraceFlags() const { return m_traceFlags; }

protected:
    char* m_name;
    LogTrace* m_traceLog;
    uint8_t m_traceFlags;

private:
    /// One trace line of `prefix` + `format`, cut to `size` characters, when
    /// the trace flag `flag` is on.
    void TraceLine(uint8_t flag, std::size_t size, const char* prefix, const char* format, va_list args);
};
