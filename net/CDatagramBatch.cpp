/*
 * Packs the datagrams of one read into a single block that becomes the signal's payload, and
 * charges the batch's memory to the shared backlog while the batch lives. The constructor packs
 * the block and calls Add, and the destructor calls Remove with the same charge and count. The
 * accessors read the count and the end offsets back out of the block.
 */
#include "CDatagramBatch.h"

#include "CDatagramBacklog.h"
#include "FsmSignalNumbers.h"

#include <malloc.h>

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kWord = sizeof(uint32_t);

std::size_t SumOfLengths(const SDatagramView* views, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += views[i].length;
    return total;
}

/// Besides each block: the allocator's chunk header, the signal object with
/// its own header, and the signal's slot in the queue.
constexpr std::size_t kChunkHeader = 16;
constexpr std::size_t kPerBatch = kChunkHeader + sizeof(CDatagramBatch) + kChunkHeader + 2 * sizeof(void*);
/// A block the allocator maps on its own is rounded up to whole pages.
constexpr std::size_t kPage = 4096;

uint32_t ReadWord(const char* at)
{
    uint32_t value = 0;
    std::memcpy(&value, at, kWord);
    return value;
}

}  // namespace

std::size_t CDatagramBatch::BlockSize(const SDatagramView* views, std::size_t count)
{
    // Example: datagrams of 3 and 5 bytes need 4 + 2 * 4 + 8 = 20 bytes.
    return kWord + count * kWord + SumOfLengths(views, count);
}

char* CDatagramBatch::Pack(const SDatagramView* views, std::size_t count)
{
    char* block = new char[BlockSize(views, count)];
    const uint32_t n = static_cast<uint32_t>(count);
    std::memcpy(block, &n, kWord);
    char* ends = block + kWord;
    char* bytes = ends + count * kWord;
    uint32_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The one copy of a datagram's bytes on its way to the file.
        std::memcpy(bytes + end, views[i].data, views[i].length);
        end += static_cast<uint32_t>(views[i].length);
        // Offsets are cumulative, so for lengths 3 and 5 the block holds the count 2, then the
        // ends 3 and 8.
        std::memcpy(ends + i * kWord, &end, kWord);
    }
    return block;
}

std::size_t CDatagramBatch::LargestCharge(std::size_t count, std::size_t length)
{
    // A bound for any mix of lengths up to `length`: the extra page covers the rounding of a block
    // the allocator maps on its own, on top of the block size and the per-batch overhead.
    return kWord + count * (kWord + length) + kPage + kPerBatch;
}

CDatagramBatch::CDatagramBatch(CFsmBase* owner, const SDatagramView* views, std::size_t count,
                               std::shared_ptr<CDatagramBacklog> backlog)
    : CVSXSignal(THBINARY_TGM, owner, Pack(views, count), static_cast<int32_t>(BlockSize(views, count))),
      m_charge(malloc_usable_size(GetPayload()) + kPerBatch),
      m_datagrams(count),
      m_backlog(std::move(backlog))
{
    if (m_backlog)
        m_backlog->Add(m_charge, count);
}

CDatagramBatch::~CDatagramBatch()
{
    // Removes m_datagrams rather than Count(), which is 0 once the payload is released, and the
    // same m_charge as Add, so the backlog returns to its earlier total.
    if (m_backlog)
        m_backlog->Remove(m_charge, m_datagrams);
}

std::size_t CDatagramBatch::Count() const
{
    const char* block = GetPayload();
    // A released payload is a null pointer and counts as 0 datagrams.
    return block ? ReadWord(block) : 0;
}

std::size_t CDatagramBatch::DatagramBytes() const
{
    // The end offset of the last datagram.
    const std::size_t count = Count();
    return count == 0 ? 0 : ReadWord(GetPayload() + kWord + (count - 1) * kWord);
}

SDatagramView CDatagramBatch::Datagram(std::size_t index) const
{
    const char* block = GetPayload();
    const std::size_t count = ReadWord(block);
    const char* ends = block + kWord;
    const char* bytes = ends + count * kWord;
    // For index 1 of the 3-and-5 example, start is 3 and end is 8: a view of 5 bytes at offset 3
    // of the bytes.
    const uint32_t start = index == 0 ? 0 : ReadWord(ends + (index - 1) * kWord);
    const uint32_t end = ReadWord(ends + index * kWord);
    return SDatagramView{bytes + start, end - start};
}
