#pragma once
// A view of one received datagram: its bytes stay where the receiver put
// them; whoever keeps them copies them.

#include <cstddef>

struct SDatagramView {
    const char* data;
    std::size_t length;
};
