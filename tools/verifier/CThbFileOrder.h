#pragma once
// Orders .thb files by the sequence number of their first datagram.

#include <cstdint>
#include <string>
#include <vector>

/// File names carry the time to the second only, so files written within
/// one second sort by name in any order; the logger writes one file at a
/// time, so the first datagram's sequence gives the order of writing.
/// Stateless, safe from any thread.
class CThbFileOrder {
public:
    /// Key of a file that does not start with "#THB" and a sequence number
    /// (or cannot be read): such files go last.
    static constexpr std::uint64_t kNoSequence = UINT64_MAX;

    /// The sequence number in the file's first twelve bytes ("#THB", then a
    /// little-endian uint64), or kNoSequence. Only the header is read: a
    /// damaged first datagram still places its file.
    static std::uint64_t FirstSequence(const std::string& path);

    /// `paths` ordered by FirstSequence, equal keys by path.
    static std::vector<std::string> BySequence(const std::vector<std::string>& paths);
};
