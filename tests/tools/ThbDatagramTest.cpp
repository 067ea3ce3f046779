/*
 * Checks the THB datagram format through Build and Verify. The tests fix the layout: the marker
 * #THB, then a little-endian sequence and length, a CRC field at offset 16, and filler from offset
 * 20. They show that sizes are clamped to the header size and to kMaxSize. They also map each kind
 * of damage or shortness to the Check value that Verify returns.
 */
#include "CThbDatagram.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Check = CThbDatagram::Check;

CThbDatagram::Check VerifyBytes(const std::string& bytes, std::uint64_t& sequence,
                                std::uint32_t& length)
{
    return CThbDatagram::Verify(reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), sequence, length);
}

class DatagramSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DatagramSizes, BuildThenVerifyGivesTheSequenceAndLengthBack)
{
    // Every byte of this sequence differs, so a swapped or misplaced byte would show.
    const std::uint64_t sequence = 0x0123456789ABCDEFull;
    const std::string bytes = CThbDatagram::Build(sequence, GetParam());
    ASSERT_EQ(bytes.size(), GetParam());
    EXPECT_EQ(bytes.compare(0, 4, "#THB"), 0);
    std::uint64_t readSequence = 0;
    std::uint32_t readLength = 0;
    EXPECT_EQ(VerifyBytes(bytes, readSequence, readLength), Check::Ok);
    EXPECT_EQ(readSequence, sequence);
    EXPECT_EQ(readLength, GetParam());
}

// The sizes run from 20, the header alone, up to 65507.
INSTANTIATE_TEST_SUITE_P(Sizes, DatagramSizes,
                         ::testing::Values(20u, 21u, 27u, 28u, 64u, 1400u, 8192u, 65507u));

TEST(ThbDatagram, HeaderFieldsAreLittleEndianAtFixedOffsets)
{
    const std::string bytes = CThbDatagram::Build(0x0102030405060708ull, 64);
    const unsigned char expected[] = {'#', 'T', 'H', 'B', 8, 7, 6, 5, 4, 3, 2, 1, 64, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof expected), 0);
}

TEST(ThbDatagram, SizesOutsideTheRangeAreClamped)
{
    // Sizes below the header grow to kHeaderSize, and sizes above the limit shrink to kMaxSize.
    EXPECT_EQ(CThbDatagram::Build(1, 3).size(), CThbDatagram::kHeaderSize);
    EXPECT_EQ(CThbDatagram::Build(1, 70000).size(), CThbDatagram::kMaxSize);
}

TEST(ThbDatagram, FillerDiffersBetweenSequences)
{
    const std::string a = CThbDatagram::Build(1, 200);
    const std::string b = CThbDatagram::Build(2, 200);
    // The filler starts at offset 20 and depends on the sequence, so datagrams of equal length
    // differ past the header.
    EXPECT_NE(a.substr(20), b.substr(20));
}

struct SDamage {
    const char* name;
    std::size_t offset;     ///< byte to change
    unsigned char mask;     ///< XOR mask
    Check expected;
};

class DatagramDamage : public ::testing::TestWithParam<SDamage> {};

TEST_P(DatagramDamage, EveryDamagedByteIsDetected)
{
    std::string bytes = CThbDatagram::Build(77, 100);
    bytes[GetParam().offset] = static_cast<char>(bytes[GetParam().offset] ^ GetParam().mask);
    std::uint64_t sequence = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(VerifyBytes(bytes, sequence, length), GetParam().expected);
}

// The datagram is 100 bytes long. 100 ^ 0x01 is 101, more than the bytes present, so Truncated.
// 100 ^ 0x40 is 36, which fits but breaks the CRC. 0x10 in byte 14 adds 0x100000, beyond any size,
// so BadLength. Damage to the sequence, the CRC or the filler all shows as BadCrc.
INSTANTIATE_TEST_SUITE_P(
    Fields, DatagramDamage,
    ::testing::Values(SDamage{"marker", 0, 0x01, Check::NoMarker},
                      SDamage{"marker_last", 3, 0x40, Check::NoMarker},
                      SDamage{"sequence", 4, 0x01, Check::BadCrc},
                      SDamage{"sequence_high", 11, 0x80, Check::BadCrc},
                      SDamage{"length_longer", 12, 0x01, Check::Truncated},
                      SDamage{"length_shorter", 12, 0x40, Check::BadCrc},
                      SDamage{"length_huge", 14, 0x10, Check::BadLength},
                      SDamage{"crc", 16, 0x01, Check::BadCrc},
                      SDamage{"filler_first", 20, 0x01, Check::BadCrc},
                      SDamage{"filler_last", 99, 0x80, Check::BadCrc}),
    [](const ::testing::TestParamInfo<SDamage>& info) { return std::string(info.param.name); });

TEST(ThbDatagram, ShortAndTruncatedInputs)
{
    const std::string bytes = CThbDatagram::Build(5, 64);
    std::uint64_t sequence = 0;
    std::uint32_t length = 0;
    // 3 bytes cannot hold the marker, and 19 bytes hold it but not the 20-byte header. 63 of 64
    // bytes give Truncated, yet the header's sequence and length are still reported.
    EXPECT_EQ(VerifyBytes(bytes.substr(0, 3), sequence, length), Check::NoMarker);
    EXPECT_EQ(VerifyBytes(bytes.substr(0, 19), sequence, length), Check::Short);
    EXPECT_EQ(VerifyBytes(bytes.substr(0, 63), sequence, length), Check::Truncated);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(sequence, 5u);
}

TEST(ThbDatagram, CrcOfTheStandardCheckText)
{
    const char* text = "123456789";
    // 0xCBF43926 is the well-known CRC-32 check value of "123456789".
    EXPECT_EQ(CThbDatagram::Crc32(reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926u);
}

}  // namespace
