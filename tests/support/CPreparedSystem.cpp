/*
 * Prepares a throwaway system folder by running setup-system.sh into it. It then captures the
 * environment that the folder's env.sh produces, so that a child process can be started with it or
 * the current process can adopt it through Enter. Ready stays false unless the script exits with 0
 * and the captured environment defines VSX_ROOT.
 */
#include "CPreparedSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dadutest {

CPreparedSystem::CPreparedSystem(const std::string& tag) : m_dir(tag)
{
    const std::string command = std::string("'") + DADU_SOURCE_DIR + "/scripts/setup-system.sh' '" + Path() +
                                "' >'" + Join("setup.log") + "' 2>&1";
    // ReadEnvironment runs only when the script succeeded.
    m_ready = std::system(command.c_str()) == 0 && ReadEnvironment();
}

std::string CPreparedSystem::SetupLog() const
{
    return ReadFile(Join("setup.log"));
}

bool CPreparedSystem::ReadEnvironment()
{
    // env.sh is the one description of the system's environment: let the
    // shell read it and hand back the resulting environment.
    const std::string command = "bash -c 'source \"$0\" && exec env -0' '" + Join("env.sh") + "'";
    // The env.sh path reaches bash as $0, and env -0 ends every NAME=value with a null byte, so
    // values holding line ends stay whole.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string all;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        all.append(buffer, n);
    if (pclose(pipe) != 0)
        return false;
    m_environment.clear();
    std::size_t start = 0;
    // Each entry ends at a null byte; any bytes after the last one are dropped.
    for (std::size_t end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
        m_environment.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // An environment without VSX_ROOT leaves the system not ready.
    return std::any_of(m_environment.begin(), m_environment.end(),
                       [](const std::string& e) { return e.rfind("VSX_ROOT=", 0) == 0; });
}

std::string CPreparedSystem::NativePath(const std::string& systemPath) const
{
    std::string path = systemPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Example: "C:\\vsxdata\\x" becomes "C:/vsxdata/x", then the drive letter, lowercased and
    // without its colon, gives "c/vsxdata/x", and the result is vsx/c/vsxdata/x under the system
    // folder.
    if (path.size() >= 2 && path[1] == ':')
        path = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])))) +
               path.substr(2);
    return Join("vsx/" + path);
}

bool CPreparedSystem::Enter() const
{
    if (!m_ready)
        return false;
    for (const std::string& entry : m_environment) {
        const std::string::size_type equals = entry.find('=');
        // An entry without '=' holds no variable and is skipped.
        if (equals == std::string::npos)
            continue;
        const std::string name = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        const char* now = std::getenv(name.c_str());
        // Only what env.sh sets; the shell's own variables stay as they are.
        if ((now == nullptr || value != now) && name != "_" && name != "SHLVL" && name != "PWD" && name != "OLDPWD")
            setenv(name.c_str(), value.c_str(), 1);
    }
    // The directory changes only after the variables are set; false means chdir failed.
    return chdir(WorkDir().c_str()) == 0;
}

}  // namespace dadutest
