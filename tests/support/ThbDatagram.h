#pragma once
// The datagrams the tests send and log, built in one way.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dadutest {

/// "#THB", a 4-byte sequence number (least significant byte first, so small
/// numbers put zero bytes in it) and `payloadSize` bytes that run through
/// every byte value. Different sequence numbers give different datagrams.
std::string Datagram(uint32_t sequence, std::size_t payloadSize);

/// The first `size` bytes of Datagram(sequence, ...): a datagram of exactly
/// that size ("#THB" alone for 4).
std::string DatagramOfSize(std::size_t size, uint32_t sequence);

}  // namespace dadutest
