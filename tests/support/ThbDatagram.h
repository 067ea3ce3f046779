#pragma once
// The datagrams the tests send and log: the sensor simulator's, built by the
// tools' datagram format, so the tests and the simulator speak one format.

#include "CThbDatagram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dadutest {

/// Bytes before a datagram's payload: "#THB", sequence, length and CRC.
inline constexpr std::size_t kDatagramHeader = CThbDatagram::kHeaderSize;
/// Payload of the largest datagram, 65507 bytes: the largest UDP payload over IPv4.
inline constexpr std::size_t kLargestPayload = CThbDatagram::kMaxSize - kDatagramHeader;

/// A simulator datagram: the header, then `payloadSize` bytes of filler
/// derived from `sequence` (at most kLargestPayload). Different sequence
/// numbers give different datagrams.
inline std::string Datagram(std::uint64_t sequence, std::size_t payloadSize)
{
    return CThbDatagram::Build(sequence, kDatagramHeader + payloadSize);
}

/// A datagram of exactly `size` bytes: the first bytes of a simulator
/// datagram below the header's size ("#THB" alone for 4); above the largest
/// UDP payload (only a file, never a socket, takes that) the filler repeats.
inline std::string DatagramOfSize(std::size_t size, std::uint64_t sequence)
{
    std::string bytes = CThbDatagram::Build(sequence, std::max(size, kDatagramHeader));
    while (bytes.size() < size)
        bytes += bytes.substr(kDatagramHeader, std::min(size - bytes.size(), bytes.size() - kDatagramHeader));
    return bytes.substr(0, size);
}

/// The sequence number in the header of the datagram at `data`.
inline std::uint64_t SequenceOf(const char* data)
{
    return CThbDatagram::ReadU64(reinterpret_cast<const unsigned char*>(data) + 4);
}

}  // namespace dadutest
