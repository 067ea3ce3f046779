#pragma once
// A trace log that keeps every entry in memory, so tests can read the lines
// the engine and the jobs write. Thread-safe.

#include "CLineRecorder.h"
#include "LogTrace/LogTrace.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

class CCaptureTrace : public LogTrace {
public:
    CCaptureTrace() : LogTrace("capture", 0) {}

    int Append(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        char buffer[30000];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        m_lines.Add(buffer);
        return 0;
    }

    std::vector<std::string> Lines() const { return m_lines.Lines(); }

    /// Lines that contain `needle`.
    std::vector<std::string> LinesWith(const std::string& needle) const { return m_lines.LinesWith(needle); }

    /// The text of every Data line, after its "Data: " keyword.
    std::vector<std::string> DataLines() const
    {
        static const std::string keyword = "Data: ";
        std::vector<std::string> texts;
        for (const std::string& line : Lines()) {
            const std::string::size_type at = line.find(keyword);
            if (at != std::string::npos)
                texts.push_back(line.substr(at + keyword.size()));
        }
        return texts;
    }

    void Clear() { m_lines.Clear(); }

private:
    dadutest::CLineRecorder m_lines;
};
