#pragma once
// Test datagram of the sensor simulator:
//   "#THB" | uint64 sequence | uint32 length | uint32 CRC-32 | filler
// All integers little-endian. The length is the whole datagram's size.
// The CRC-32 covers every byte except the CRC field itself (sequence,
// length and filler), and the filler is derived from the sequence, so any
// damaged byte is detected.

#include <cstddef>
#include <cstdint>
#include <string>

/// Builds and checks simulator datagrams; stateless, safe from any thread.
class CThbDatagram {
public:
    static constexpr std::size_t kHeaderSize = 20;
    static constexpr std::size_t kMaxSize = 65507;  ///< largest IPv4 UDP payload

    enum class Check {
        Ok,
        NoMarker,      ///< does not start with "#THB"
        Short,         ///< fewer bytes than a header
        BadLength,     ///< length field below the header size or above kMaxSize
        Truncated,     ///< fewer bytes present than the length field says
        BadCrc,        ///< CRC-32 does not match
        BadFiller      ///< CRC matches but the filler is not the sequence's
    };

    /// Writes a datagram of `size` bytes (kHeaderSize..kMaxSize) into `out`.
    static void Encode(std::uint64_t sequence, std::size_t size, unsigned char* out);
    static std::string Build(std::uint64_t sequence, std::size_t size);

    /// Checks the datagram at `data` (at most `available` bytes there);
    /// on Ok, `sequence` and `length` hold its fields. On Truncated, BadCrc
    /// and BadFiller the fields are filled as read.
    static Check Verify(const unsigned char* data, std::size_t available,
                        std::uint64_t& sequence, std::uint32_t& length);

    static const char* CheckName(Check check);

    static std::uint32_t Crc32(const unsigned char* data, std::size_t size,
                               std::uint32_t crc = 0);
    static std::uint64_t ReadU64(const unsigned char* p);
    static std::uint32_t ReadU32(const unsigned char* p);
    static void WriteU64(unsigned char* p, std::uint64_t v);
    static void WriteU32(unsigned char* p, std::uint32_t v);

private:
    static void Fill(std::uint64_t sequence, unsigned char* filler, std::size_t size);
};
