/*
 * This takes the shared token file's byte-range lock for the object's lifetime, retrying for about
 * ten seconds.
 */
#include "CTokenFileLock.h"

#include <QtCore/QtDebug>

#include <chrono>
#include <thread>

namespace {

const char* const kLockFile = "c:\\temp\\token.lck";
const int kLockTries = 100;
const std::chrono::milliseconds kLockRetryPause(100);

}  // namespace

CTokenFileLock::CTokenFileLock()
{
    if (!m_lock.Create(kLockFile)) {
        qWarning("Error creating handle to new file.");
        return;
    }
    for (int tries = 0; tries < kLockTries; ++tries) {
        // Each try is non-blocking, so at most 100 tries of 100 ms give roughly a 10 s wait.
        if (m_lock.TryLock(0, 256)) {
            qDebug("File lock secured");
            m_held = true;
            return;
        }
        qDebug("File lock failed. Sleep some");
        std::this_thread::sleep_for(kLockRetryPause);
    }
    qWarning("File lock failed. Giving up after 100 tries");
    // On giving up the handle is closed, and Held stays false.
    m_lock.Close();
}
