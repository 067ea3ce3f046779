#pragma once
// Anything that can send a text on behalf of the message service.

#include <cstddef>

class CMessageSender {
public:
    virtual ~CMessageSender() = default;
    /// Sends `length` bytes of `text`; true when sent.
    virtual bool sendText(const char* text, std::size_t length) = 0;
};
