#pragma once
// A logger's memory samples over a run, and whether they stayed flat.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

/// Figures of a memory series. Thirds are taken by sample index: the first
/// third is samples 1..a, the last third samples n-a+1..n, a = n / 3
/// (at least 1).
struct SMemorySummary {
    std::uint64_t samples = 0;
    std::int64_t first = 0;          ///< VmRSS (KiB) of the first sample
    std::int64_t last = 0;           ///< of the last sample
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t maxFirstThird = 0;  ///< highest VmRSS of the first third
    std::int64_t maxLastThird = 0;   ///< of the last third
    std::int64_t fdsFirstThird = 0;  ///< most open descriptors in the first third
    std::int64_t fdsLastThird = 0;   ///< in the last third
    std::int64_t threadsFirst = 0;
    std::int64_t threadsLast = 0;
    double slope = 0.0;              ///< least-squares VmRSS slope over the last two thirds, KiB/min
    std::int64_t hwm = 0;            ///< VmHWM of the last sample
    bool rssFlat = true;             ///< maxLastThird <= maxFirstThird + RSS margin
    bool fdsFlat = true;             ///< fdsLastThird <= fdsFirstThird + descriptor margin
};

/// One sample a row: elapsed seconds, VmRSS, VmHWM, threads, open
/// descriptors (further columns ignored). Single-threaded.
class CMemorySeries {
public:
    struct SSample {
        double elapsed = 0.0;
        std::int64_t rss = 0;
        std::int64_t hwm = 0;
        std::int64_t threads = 0;
        std::int64_t fds = 0;
    };

    void Add(const SSample& sample) { m_samples.push_back(sample); }

    /// Reads comma-separated rows after a header line; a field that is
    /// empty or not a number counts as 0.
    void ReadCsv(std::istream& in);

    SMemorySummary Summarise(std::int64_t rssMarginKib, std::int64_t fdMargin) const;

    /// The figures as one line of NAME=VALUE pairs (no line end); the slope
    /// with one decimal, or 0 without samples.
    static std::string Line(const SMemorySummary& summary);

private:
    std::vector<SSample> m_samples;
};
