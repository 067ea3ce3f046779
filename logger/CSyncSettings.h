#pragma once
// How the log files are kept safe on disk, from the environment:
// DADU_SYNC_INTERVAL (seconds between syncs of an open file that was written
// since its last sync; 0 syncs only at close), DADU_MIN_FREE (free space of
// the log folder's file system below which the logger warns: a byte count,
// or a share of the file system with "%"), DADU_LOW_SPACE_MESSAGE (system
// message raised with the warning; unset: none) and DADU_CHECKSUMS=1
// (SHA256SUMS beside the closed files).
// Thread affinity: a value; any thread.

#include <chrono>
#include <cstdint>
#include <string>

class CSyncSettings {
public:
    static constexpr const char* kSyncIntervalVariable = "DADU_SYNC_INTERVAL";
    static constexpr const char* kMinFreeVariable = "DADU_MIN_FREE";
    static constexpr const char* kLowSpaceMessageVariable = "DADU_LOW_SPACE_MESSAGE";
    static constexpr const char* kChecksumsVariable = "DADU_CHECKSUMS";
    static constexpr uint64_t kDefaultMinFree = 1024ull * 1024 * 1024;

    /// Time between syncs of a written open file; zero: only at close.
    std::chrono::milliseconds syncInterval{1000};
    /// The mark: bytes, or (minFreePercent) a share of the file system.
    uint64_t minFreeBytes = kDefaultMinFree;
    bool minFreePercent = false;
    /// System message raised with the low-space warning; 0: none.
    int32_t lowSpaceMessage = 0;
    bool checksums = false;

    /// The settings of the environment; each unusable value keeps its
    /// default and adds one line to `complaint`.
    static CSyncSettings FromEnvironment(std::string& complaint);

    /// "1", "0.5", "0": seconds, at most a day; false for anything else.
    [[nodiscard]] static bool ParseInterval(const std::string& text, std::chrono::milliseconds& interval);
    /// "1073741824" or "5%" (0 to 100); false for anything else.
    [[nodiscard]] static bool ParseMinFree(const std::string& text, uint64_t& value, bool& percent);

    /// The mark in bytes for a file system of `totalBytes`.
    uint64_t MinFreeFor(uint64_t totalBytes) const;
};
