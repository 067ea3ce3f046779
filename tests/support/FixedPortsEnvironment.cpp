// Linked into every suite that binds the system's fixed ports (3021, 5093,
// 4002). CTest's resource lock only orders tests of one ctest run; this
// file lock also orders runs from other build trees, the benchmark and the
// soak script on the same machine.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class CFixedPortsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* path = std::getenv("DADU_FIXED_PORTS_LOCK");
        const std::string lockPath = path && *path ? path : "/tmp/dadudazav-fixed-ports.lock";
        m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            std::perror(lockPath.c_str());
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
        }
    }

    void TearDown() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

::testing::Environment* const g_fixedPorts =
    ::testing::AddGlobalTestEnvironment(new CFixedPortsEnvironment);

}  // namespace
