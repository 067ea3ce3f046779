#pragma once
// THBINARY_TGM carrying the "#THB" datagrams of one read of the data socket,
// packed in one allocation: the number of datagrams, the end offset of each,
// then their bytes back to back in arrival order. The block is the signal's
// payload, freed like any other by the engine (CFsmBase::DiscardSignal);
// while the signal exists its memory (block and signal as the allocator sizes
// them, and its place in the queue) counts in the backlog.
// Thread affinity: built on the I/O thread; read and destroyed by the thread
// that dispatches it (or by the queue's owner at teardown).

#include "CVSXSignal.h"
#include "DatagramView.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CDatagramBacklog;

class CDatagramBatch : public CVSXSignal {
public:
    /// Copies the datagrams (each at most 65535 bytes) into one block and
    /// adds them to the backlog (which may be null).
    CDatagramBatch(CFsmBase* owner, const SDatagramView* views, std::size_t count,
                   std::shared_ptr<CDatagramBacklog> backlog);
    /// Removes the batch from the backlog.
    ~CDatagramBatch() override;

    /// Datagrams in the batch (0 once the payload has been released).
    std::size_t Count() const;
    /// The index-th datagram, index < Count().
    SDatagramView Datagram(std::size_t index) const;
    /// Bytes of all datagrams together.
    std::size_t DatagramBytes() const;
    /// Memory the batch holds while it waits, as counted in the backlog.
    std::size_t Charge() const { return m_charge; }

    /// Size of the block for these datagrams.
    static std::size_t BlockSize(const SDatagramView* views, std::size_t count);
    /// The most one batch of at most `count` datagrams of at most `length`
    /// bytes can hold while it waits (an upper bound of Charge()).
    static std::size_t LargestCharge(std::size_t count, std::size_t length);

private:
    static char* Pack(const SDatagramView* views, std::size_t count);

    std::size_t m_charge;
    /// Datagrams counted in the backlog (Count() is 0 once the payload is gone).
    std::size_t m_datagrams;
    std::shared_ptr<CDatagramBacklog> m_backlog;
};
