#pragma once
// An open-file-description write lock on bytes 0..255 of a file, as another
// process of the system holds it while it works on the token file.
// Threads: for the test thread only.

#include <fcntl.h>
#include <unistd.h>

#include <string>

class CHeldLock {
public:
    explicit CHeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 256;
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLKW, &lock) == 0;
    }
    ~CHeldLock() { Release(); }
    CHeldLock(const CHeldLock&) = delete;
    CHeldLock& operator=(const CHeldLock&) = delete;

    bool Held() const { return m_held; }
    /// Closing the descriptor drops the lock.
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_held = false;
    }

private:
    int m_fd;
    bool m_held = false;
};
