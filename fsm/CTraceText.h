#pragma once
// Text that came from outside (a path or a field of a sentence) made safe for
// a trace line: a control byte would move the cursor, recolour the terminal
// or start a fake line. Thread affinity: stateless; any thread.

#include <string>

class CTraceText {
public:
    /// Every byte 0x00-0x1f and 0x7f as "\x" and two lower-case hex digits;
    /// every other byte as it is.
    static std::string Escaped(const std::string& text);
};
