#pragma once
// An inter-process byte-range lock on a lock file. Open-file-description
// locks (F_OFD_SETLK) conflict between two opens of the file even inside one
// process, as Windows byte-range locks do; closing the descriptor releases it.
// Thread affinity: one thread at a time per object.

#include <string>
#include <sys/types.h>

class CByteRangeLock {
public:
    CByteRangeLock() = default;
    ~CByteRangeLock();
    CByteRangeLock(const CByteRangeLock&) = delete;
    CByteRangeLock& operator=(const CByteRangeLock&) = delete;

    /// Creates (truncating) the lock file, read-write. False on failure.
    [[nodiscard]] bool Create(const std::string& systemPath);
    /// One attempt to lock [offset, offset + length); false when another
    /// open description holds an overlapping lock or nothing is open.
    bool TryLock(off_t offset, off_t length);
    /// Closes the descriptor, which drops the lock. Safe to call twice.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
