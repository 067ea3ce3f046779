/*
 * Splits raw .thb bytes into datagrams and then classifies the sequence numbers they carried. Feed
 * records each intact datagram's sequence in arrival order and skips damaged stretches. FeedFile
 * loads a file and passes it to Feed, so files must be fed in the order they were written. Finish
 * only reads the collected state.
 */
#include "CThbVerifier.h"

#include "CThbDatagram.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

/// Offset of the next "#THB" at or after `from`, or `size`.
std::size_t FindMarker(const unsigned char* data, std::size_t size, std::size_t from)
{
    // Stops four bytes before the end so memcmp never reads past the buffer.
    for (std::size_t i = from; i + 4 <= size; ++i) {
        if (data[i] == '#' && std::memcmp(data + i, "#THB", 4) == 0)
            return i;
    }
    return size;
}

bool IntactAt(const unsigned char* data, std::size_t size, std::size_t offset)
{
    std::uint64_t sequence = 0;
    std::uint32_t length = 0;
    return CThbDatagram::Verify(data + offset, size - offset, sequence, length) ==
           CThbDatagram::Check::Ok;
}

}  // namespace

void CThbVerifier::Note(const std::string& line)
{
    if (m_notes.size() < kMaxNotes)
        m_notes.push_back(line);
}

void CThbVerifier::Feed(const unsigned char* data, std::size_t size, const std::string& source)
{
    m_bytes += size;
    std::size_t offset = 0;
    while (offset < size) {
        std::uint64_t sequence = 0;
        std::uint32_t length = 0;
        const auto check = CThbDatagram::Verify(data + offset, size - offset, sequence, length);
        if (check == CThbDatagram::Check::Ok) {
            m_arrivals.push_back(sequence);
            offset += length;
            continue;
        }
        ++m_damaged;
        // A damaged body with a sound length field still ends where the next
        // datagram (or the file) begins; otherwise look for the next intact one.
        std::size_t next;
        // The length field is trusted only after a CRC or filler failure, and only if it lands on
        // the buffer's end or on another "#THB". For example, a BadCrc datagram of length 40
        // followed by "#THB" at +40 skips just those 40 bytes.
        const bool lengthHolds =
            (check == CThbDatagram::Check::BadCrc || check == CThbDatagram::Check::BadFiller) &&
            (offset + length == size ||
             (offset + length + 4 <= size && std::memcmp(data + offset + length, "#THB", 4) == 0));
        if (lengthHolds) {
            next = offset + length;
        } else {
            next = FindMarker(data, size, offset + 1);
            // A bare "#THB" inside damaged bytes is not enough, so the scan moves on until Verify
            // passes. When no intact datagram is left, the rest of the buffer is one damaged
            // stretch.
            while (next < size && !IntactAt(data, size, next))
                next = FindMarker(data, size, next + 1);
        }
        Note(source + " offset " + std::to_string(offset) + ": damaged (" +
             CThbDatagram::CheckName(check) + "), " + std::to_string(next - offset) +
             " bytes skipped");
        offset = next;
    }
}

bool CThbVerifier::FeedFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Note(path + ": cannot be read");
        // Counted as damaged, so the report cannot be Ok even though nothing was fed.
        ++m_damaged;
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    Feed(bytes.data(), bytes.size(), path);
    return true;
}

SVerifyReport CThbVerifier::Finish() const
{
    SVerifyReport report;
    report.notes = m_notes;
    report.damaged = m_damaged;
    report.bytes = m_bytes;
    report.received = m_arrivals.size();

    // Mark every arrival that repeats an earlier one.
    std::vector<std::pair<std::uint64_t, std::size_t>> sorted;
    sorted.reserve(m_arrivals.size());
    for (std::size_t i = 0; i < m_arrivals.size(); ++i)
        sorted.emplace_back(m_arrivals[i], i);
    // Sorting (sequence, arrival index) pairs puts each sequence's first arrival ahead of its
    // repeats, so only the later copies are marked duplicated.
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> repeat(m_arrivals.size(), false);
    std::uint64_t distinct = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && sorted[i].first == sorted[i - 1].first) {
            repeat[sorted[i].second] = true;
            ++report.duplicated;
            if (report.notes.size() < kMaxNotes)
                report.notes.push_back("sequence " + std::to_string(sorted[i].first) +
                                       " duplicated");
        } else {
            ++distinct;
        }
    }
    if (!sorted.empty()) {
        report.firstSequence = sorted.front().first;
        report.lastSequence = sorted.back().first;
    }

    bool any = false;
    std::uint64_t highest = 0;
    // Repeats are skipped, and an arrival below the highest sequence seen so far is out of order.
    // For example, arrivals 5, 6, 6, 4, 8 give one duplicate (the second 6) and one out-of-order
    // arrival (4 after 6).
    for (std::size_t i = 0; i < m_arrivals.size(); ++i) {
        if (repeat[i])
            continue;
        if (any && m_arrivals[i] < highest) {
            ++report.outOfOrder;
            if (report.notes.size() < kMaxNotes)
                report.notes.push_back("sequence " + std::to_string(m_arrivals[i]) +
                                       " arrived after " + std::to_string(highest));
        }
        if (!any || m_arrivals[i] > highest)
            highest = m_arrivals[i];
        any = true;
    }

    // Expected range [first, last]; empty when nothing is known.
    std::uint64_t first = m_hasFirst ? m_expectFirst : report.firstSequence;
    bool haveRange = m_hasFirst || !sorted.empty();
    std::uint64_t count = 0;
    if (m_hasCount)
        count = m_expectCount;
    else if (!sorted.empty() && report.lastSequence >= first)
        count = report.lastSequence - first + 1;
    if (!haveRange && m_hasCount)
        haveRange = true;  // count alone: range starts at 0

    std::uint64_t inRange = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && sorted[i].first == sorted[i - 1].first)
            continue;
        const std::uint64_t s = sorted[i].first;
        // Each distinct sequence is tested once, and s - first < count cannot overflow as first +
        // count could. With first 10, count 3 and arrivals 10, 11, 14, two are in range and 14 is
        // unexpected.
        if (haveRange && s >= first && s - first < count)
            ++inRange;
        else
            ++report.unexpected;
    }
    (void)distinct;
    // inRange never exceeds count, so in that example missing is 3 - 2 = 1 (sequence 12).
    report.missing = count - inRange;
    if (report.missing > 0 && report.notes.size() < kMaxNotes)
        report.notes.push_back(std::to_string(report.missing) + " of " + std::to_string(count) +
                               " expected sequences missing (from " + std::to_string(first) +
                               ")");
    if (report.unexpected > 0 && report.notes.size() < kMaxNotes)
        report.notes.push_back(std::to_string(report.unexpected) +
                               " sequences outside the expected range");
    return report;
}
