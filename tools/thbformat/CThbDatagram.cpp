/*
 * Builds and checks simulator test datagrams, along with the CRC and little-endian helpers they
 * share. Encode writes the header, derives the filler from the sequence with Fill, and writes the
 * CRC last. Verify reads the fields back and recomputes both the CRC and the filler, so sender and
 * checker agree because both go through DatagramCrc and Fill. The CRC tables are built once on
 * first use and are only read afterwards.
 */
#include "CThbDatagram.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

/// The byte table and the seven tables of slicing-by-8 (eight bytes a step).
CrcTables MakeCrcTables()
{
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        // tables[0] is the one-byte table. Each further table t gives the effect of a byte
        // followed by t zero bytes, which lets eight bytes be folded in one step.
        tables[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

const CrcTables& CrcTable()
{
    static const CrcTables tables = MakeCrcTables();
    return tables;
}

/// CRC of a datagram: sequence and length fields, then the filler.
std::uint32_t DatagramCrc(const unsigned char* data, std::size_t length)
{
    // Bytes 4 to 15 are the sequence and length. The marker and the CRC field at 16 to 19 are left
    // out, and the filler from offset 20 is chained on by passing the first CRC as the start
    // value.
    std::uint32_t crc = CThbDatagram::Crc32(data + 4, 12);
    return CThbDatagram::Crc32(data + CThbDatagram::kHeaderSize,
                               length - CThbDatagram::kHeaderSize, crc);
}

}  // namespace

std::uint32_t CThbDatagram::Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc)
{
    const CrcTables& t = CrcTable();
    // Inverting on the way in and out lets calls chain: Crc32 of b, started from Crc32 of a,
    // equals Crc32 of a followed by b.
    crc = ~crc;
    // Eight bytes a step (the sender computes one CRC per datagram it sends).
    while (size >= 8) {
        // The running CRC is mixed into the first four bytes. The byte that entered first has
        // seven more behind it, so it uses tables[7].
        const std::uint32_t low = crc ^ ReadU32(data);
        const std::uint32_t high = ReadU32(data + 4);
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
        data += 8;
        size -= 8;
    }
    for (std::size_t i = 0; i < size; ++i)
        crc = t[0][(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::uint64_t CThbDatagram::ReadU64(const unsigned char* p)
{
    std::uint64_t v = 0;
    // Byte 7 is shifted in first, so byte 0 ends up least significant.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t CThbDatagram::ReadU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void CThbDatagram::WriteU64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void CThbDatagram::WriteU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void CThbDatagram::Fill(std::uint64_t sequence, unsigned char* filler, std::size_t size)
{
    // xorshift64 seeded from the sequence: cheap, and differs per datagram.
    std::uint64_t x = sequence * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    std::size_t i = 0;
    while (i < size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The same bytes, least significant first, eight at a time.
        if (size - i >= 8) {
            // On a little-endian host memcpy stores x least significant byte first, the same bytes
            // the loop below writes, so the filler does not depend on byte order.
            std::memcpy(filler + i, &x, 8);
            i += 8;
            continue;
        }
#endif
        // A tail under eight bytes takes the low bytes of a fresh x: a 13-byte filler is 8 bytes
        // from one x and 5 from the next.
        for (int k = 0; k < 8 && i < size; ++k, ++i)
            filler[i] = static_cast<unsigned char>(x >> (8 * k));
    }
}

void CThbDatagram::Encode(std::uint64_t sequence, std::size_t size, unsigned char* out)
{
    // Out-of-range sizes are clamped, not refused, so out must hold at least the clamped size.
    if (size < kHeaderSize)
        size = kHeaderSize;
    if (size > kMaxSize)
        size = kMaxSize;
    std::memcpy(out, "#THB", 4);
    WriteU64(out + 4, sequence);
    WriteU32(out + 12, static_cast<std::uint32_t>(size));
    Fill(sequence, out + kHeaderSize, size - kHeaderSize);
    WriteU32(out + 16, DatagramCrc(out, size));
}

std::string CThbDatagram::Build(std::uint64_t sequence, std::size_t size)
{
    if (size < kHeaderSize)
        size = kHeaderSize;
    if (size > kMaxSize)
        size = kMaxSize;
    // Clamping above makes the string exactly the size Encode writes.
    std::string bytes(size, '\0');
    Encode(sequence, size, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}

CThbDatagram::Check CThbDatagram::Verify(const unsigned char* data, std::size_t available,
                                         std::uint64_t& sequence, std::uint32_t& length)
{
    if (available < 4 || std::memcmp(data, "#THB", 4) != 0)
        return Check::NoMarker;
    if (available < kHeaderSize)
        return Check::Short;
    sequence = ReadU64(data + 4);
    length = ReadU32(data + 12);
    if (length < kHeaderSize || length > kMaxSize)
        return Check::BadLength;
    // Lengths past the data end are refused before the CRC is computed, so nothing beyond
    // available is read. Bytes after length are ignored.
    if (length > available)
        return Check::Truncated;
    if (DatagramCrc(data, length) != ReadU32(data + 16))
        return Check::BadCrc;
    std::vector<unsigned char> expected(length - kHeaderSize);
    Fill(sequence, expected.data(), expected.size());
    // A header-only datagram has no filler, so the compare is skipped for it.
    if (!expected.empty() && std::memcmp(expected.data(), data + kHeaderSize, expected.size()) != 0)
        return Check::BadFiller;
    return Check::Ok;
}

const char* CThbDatagram::CheckName(Check check)
{
    switch (check) {
    case Check::Ok: return "ok";
    case Check::NoMarker: return "no #THB marker";
    case Check::Short: return "shorter than a header";
    case Check::BadLength: return "impossible length field";
    case Check::Truncated: return "truncated";
    case Check::BadCrc: return "CRC mismatch";
    case Check::BadFiller: return "filler mismatch";
    }
    return "?";
}
