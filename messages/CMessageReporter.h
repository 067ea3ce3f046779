#pragma once
// What a job needs of the message service: raise a numbered operator
// message. The message service (CMessages) is the process's one reporter.
// Thread affinity: that of the implementation.

#include "CMessageFormat.h"

#include <cstdint>
#include <string>
#include <vector>

class CMessageReporter {
public:
    virtual ~CMessageReporter() = default;

    /// Raises a message; the arguments fill its text (CMessageFormat).
    virtual void report(int32_t number, const std::vector<CMessageFormat::Argument>& arguments) = 0;
    /// Raises a message whose text takes one text argument.
    virtual void report(int32_t number, const std::string& text) = 0;
    /// Raises a message without text.
    virtual void reportNumber(int32_t number) = 0;
};
