/*
 * Builds test datagrams: "#THB", the sequence as four little-endian bytes, then filler byte
 * (i*7+sequence) mod 256; sequence 1 with three payload bytes ends 1, 8, 15.
 */
#include "ThbDatagram.h"

namespace dadutest {

std::string Datagram(uint32_t sequence, std::size_t payloadSize)
{
    std::string bytes = "#THB";
    bytes.reserve(8 + payloadSize);
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((sequence >> shift) & 0xff);
    for (std::size_t i = 0; i < payloadSize; ++i)
        bytes += static_cast<char>((i * 7 + sequence) & 0xff);
    return bytes;
}

std::string DatagramOfSize(std::size_t size, uint32_t sequence)
{
    // A size of 8 or less builds the bare header and cuts it, so 4 gives "#THB".
    return Datagram(sequence, size > 8 ? size - 8 : 0).substr(0, size);
}

}  // namespace dadutest
