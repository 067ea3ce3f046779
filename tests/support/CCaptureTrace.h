#pragma once
// A trace log that keeps every entry in memory, so tests can read the lines
// the engine and the jobs write. Thread-safe.

#include "LogTrace/LogTrace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(buffer);
        return 0;
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    /// Lines that contain `needle`.
    std::vector<std::string> LinesWith(const std::string& needle) const
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.find(needle) != std::string::npos)
                found.push_back(line);
        return found;
    }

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

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
