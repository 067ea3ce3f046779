#pragma once
// The lock around every read and write of the shared token file: bytes 0 to
// 255 of "c:\temp\token.lck", which every process of the survey system takes
// first. Taken at construction (created, then up to 100 tries 100 ms apart,
// with the store's messages on Qt's channels), dropped at destruction.
// Thread affinity: the thread that made it.

#include "CByteRangeLock.h"

class CTokenFileLock {
public:
    CTokenFileLock();
    ~CTokenFileLock() = default;

    CTokenFileLock(const CTokenFileLock&) = delete;
    CTokenFileLock& operator=(const CTokenFileLock&) = delete;

    /// True when the lock was taken; false when the lock file could not be
    /// created or the lock stayed taken by another process.
    bool Held() const { return m_held; }

private:
    CByteRangeLock m_lock;
    bool m_held = false;
};
