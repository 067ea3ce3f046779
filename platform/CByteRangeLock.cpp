#include "CByteRangeLock.h"

#include "CDurableFile.h"

#include <fcntl.h>
#include <unistd.h>

CByteRangeLock::~CByteRangeLock()
{
    Close();
}

bool CByteRangeLock::Create(const std::string& systemPath)
{
    Close();
    // Never truncated: another process may hold its lock on this very file.
    m_fd = CDurableFile::OpenScratch(systemPath, false, false);
    return m_fd >= 0;
}

bool CByteRangeLock::TryLock(off_t offset, off_t length)
{
    // A length of 0 would mean "to the end of the file and beyond" here.
    if (m_fd < 0 || offset < 0 || length <= 0)
        return false;
    struct flock region = {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    region.l_pid = 0;
    return ::fcntl(m_fd, F_OFD_SETLK, &region) == 0;
}

void CByteRangeLock::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
