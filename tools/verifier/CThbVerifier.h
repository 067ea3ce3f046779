#pragma once
// Checks .thb files written from the sensor simulator's datagrams.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// Counts of one verification. A damaged datagram is not received, so its
/// sequence number also shows as missing.
struct SVerifyReport {
    std::uint64_t received = 0;     ///< intact datagrams, duplicates included
    std::uint64_t missing = 0;      ///< expected sequence numbers never received intact
    std::uint64_t duplicated = 0;   ///< intact datagrams whose sequence came before
    std::uint64_t outOfOrder = 0;   ///< first arrivals below a sequence seen earlier
    std::uint64_t damaged = 0;      ///< damaged datagrams or stretches of unreadable bytes
    std::uint64_t unexpected = 0;   ///< intact datagrams outside the expected range
    std::uint64_t bytes = 0;        ///< bytes read
    std::uint64_t firstSequence = 0;  ///< lowest intact sequence (0 when none)
    std::uint64_t lastSequence = 0;   ///< highest intact sequence (0 when none)
    std::vector<std::string> notes;   ///< the first problems, one line each

    bool Ok() const
    {
        return missing == 0 && duplicated == 0 && outOfOrder == 0 && damaged == 0 &&
               unexpected == 0 && received > 0;
    }
};

/// Feeds files or buffers in arrival order, then Finish() classifies.
/// Single-threaded.
class CThbVerifier {
public:
    static constexpr std::size_t kMaxNotes = 20;

    /// Expected range: first sequence and count; without them the range is
    /// the lowest to the highest sequence received.
    void ExpectFirst(std::uint64_t first) { m_expectFirst = first; m_hasFirst = true; }
    void ExpectCount(std::uint64_t count) { m_expectCount = count; m_hasCount = true; }

    /// Splits one file's bytes into datagrams; `source` names it in notes.
    void Feed(const unsigned char* data, std::size_t size, const std::string& source);
    /// Reads and feeds a whole file; false (with a note) when it cannot be read.
    bool FeedFile(const std::string& path);

    SVerifyReport Finish() const;

private:
    void Note(const std::string& line);

    std::vector<std::uint64_t> m_arrivals;  ///< intact sequences in arrival order
    std::uint64_t m_damaged = 0;
    std::uint64_t m_bytes = 0;
    std::vector<std::string> m_notes;
    std::uint64_t m_expectFirst = 0;
    std::uint64_t m_expectCount = 0;
    bool m_hasFirst = false;
    bool m_hasCount = false;
};
