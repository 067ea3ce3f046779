#pragma once
// Checks a folder of log files against its SHA256SUMS, as sha256sum -c does,
// and also names every ".thb" file that has no line there.

#include <cstdint>
#include <ostream>
#include <string>

struct SChecksumReport {
    std::uint64_t ok = 0;        ///< listed files whose digest matches
    std::uint64_t failed = 0;    ///< listed files that differ or cannot be read
    std::uint64_t unlisted = 0;  ///< ".thb" files without a line
    bool sumsFound = false;

    bool Ok() const { return sumsFound && failed == 0 && unlisted == 0; }
};

class CChecksumCheck {
public:
    /// Checks `folder`, writing one line per file that is not in order
    /// (every file unless `quiet`) to `out`.
    static SChecksumReport Check(const std::string& folder, std::ostream& out, bool quiet);
};
