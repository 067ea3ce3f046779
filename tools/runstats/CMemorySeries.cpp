/*
 * Collects memory samples, from CSV rows or from Add, and reduces them to one summary whose flat
 * flags judge whether a run grew. ReadCsv parses each row into five numbers and appends them
 * through Add. Summarise then makes several passes over the stored samples: it finds the overall
 * VmRSS range, compares the peak VmRSS and descriptor counts of the first and last thirds against
 * the given margins, and fits a trend line. Line formats a summary for scripts.
 */
#include "CMemorySeries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

/// The number a field starts with, 0 when it starts with none.
double Number(const std::string& field)
{
    // strtod skips leading spaces and stops at the first character that cannot continue a number,
    // so "12abc" gives 12.
    return std::strtod(field.c_str(), nullptr);
}

}  // namespace

void CMemorySeries::ReadCsv(std::istream& in)
{
    std::string line;
    // With empty input, no samples are stored and Summarise returns the defaults.
    if (!std::getline(in, line))
        return;  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        // At most five fields are read. resize pads the missing ones with empty strings, which
        // read as 0, so a blank line becomes an all-zero sample.
        while (fields.size() < 5 && std::getline(row, field, ','))
            fields.push_back(field);
        fields.resize(5);
        SSample sample;
        sample.elapsed = Number(fields[0]);
        // The cast drops the fraction, so "1.9" becomes 1.
        sample.rss = static_cast<std::int64_t>(Number(fields[1]));
        sample.hwm = static_cast<std::int64_t>(Number(fields[2]));
        sample.threads = static_cast<std::int64_t>(Number(fields[3]));
        sample.fds = static_cast<std::int64_t>(Number(fields[4]));
        Add(sample);
    }
}

SMemorySummary CMemorySeries::Summarise(std::int64_t rssMarginKib, std::int64_t fdMargin) const
{
    SMemorySummary s;
    const std::size_t n = m_samples.size();
    s.samples = n;
    if (n == 0)
        return s;
    s.first = m_samples.front().rss;
    s.last = m_samples.back().rss;
    s.min = s.max = s.first;
    for (const auto& sample : m_samples) {
        s.min = std::min(s.min, sample.rss);
        s.max = std::max(s.max, sample.rss);
    }
    // For example, n = 10 gives third = 3: the first third is indices 0..2 and the last is 7..9.
    // When n < 6, the thirds overlap, and n = 1 uses sample 0 for both. The peaks start from 0, so
    // they are never below 0.
    const std::size_t third = std::max<std::size_t>(n / 3, 1);
    for (std::size_t i = 0; i < third; ++i) {
        s.maxFirstThird = std::max(s.maxFirstThird, m_samples[i].rss);
        s.fdsFirstThird = std::max(s.fdsFirstThird, m_samples[i].fds);
    }
    for (std::size_t i = n - third; i < n; ++i) {
        s.maxLastThird = std::max(s.maxLastThird, m_samples[i].rss);
        s.fdsLastThird = std::max(s.fdsLastThird, m_samples[i].fds);
    }
    // Least squares over the samples after the first third.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
    // The fit uses indices third..n-1. With n = 1 there are none and with n = 2 only one, so k
    // stays at or below 1 and the slope is 0.
    for (std::size_t i = third; i < n; ++i) {
        const double t = m_samples[i].elapsed;
        const double r = static_cast<double>(m_samples[i].rss);
        k += 1;
        sx += t;
        sy += r;
        sxx += t * t;
        sxy += t * r;
    }
    const double d = k * sxx - sx * sx;
    // The fit gives KiB per second, and * 60 turns it into KiB per minute. For example, 10 KiB
    // more every 60 s gives 1/6 * 60 = 10. d is 0 when every elapsed value is equal.
    s.slope = (k > 1 && d != 0) ? (k * sxy - sx * sy) / d * 60 : 0.0;
    s.threadsFirst = m_samples.front().threads;
    s.threadsLast = m_samples.back().threads;
    s.hwm = m_samples.back().hwm;
    // For example, a first-third peak of 50000 with a margin of 1024 counts as flat while the
    // last-third peak is at most 51024.
    s.rssFlat = s.maxLastThird <= s.maxFirstThird + rssMarginKib;
    s.fdsFlat = s.fdsLastThird <= s.fdsFirstThird + fdMargin;
    return s;
}

std::string CMemorySeries::Line(const SMemorySummary& s)
{
    char slope[32] = "0";
    if (s.samples > 0)
        std::snprintf(slope, sizeof slope, "%.1f", s.slope);
    std::ostringstream line;
    line << "samples=" << s.samples << " first=" << s.first << " last=" << s.last << " min=" << s.min
         << " max=" << s.max << " max_first_third=" << s.maxFirstThird
         << " max_last_third=" << s.maxLastThird << " fds_first_third=" << s.fdsFirstThird
         << " fds_last_third=" << s.fdsLastThird << " threads_first=" << s.threadsFirst
         << " threads_last=" << s.threadsLast << " slope=" << slope << " hwm=" << s.hwm
         << " rss_flat=" << s.rssFlat << " fds_flat=" << s.fdsFlat;
    return line.str();
}
