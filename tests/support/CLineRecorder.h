#pragma once
// The one recorder of text lines in the tests: trace lines, a receiver's log
// lines, anything a subject writes line by line.
// Threads: Add and Handler's function from any thread; the readers from any thread.

#include "CRecorder.h"

#include <functional>
#include <string>
#include <vector>

namespace dadutest {

class CLineRecorder : public CRecorder<std::string> {
public:
    std::vector<std::string> Lines() const { return Snapshot(); }

    /// Lines that contain `needle`.
    std::vector<std::string> LinesWith(const std::string& needle) const
    {
        std::vector<std::string> found;
        for (std::string& line : Lines())
            if (line.find(needle) != std::string::npos)
                found.push_back(std::move(line));
        return found;
    }

    /// A function that records each line it is given, for a subject that
    /// reports through a callback. The recorder must outlive it.
    std::function<void(const std::string&)> Handler()
    {
        return [this](const std::string& line) { Add(line); };
    }
};

}  // namespace dadutest
