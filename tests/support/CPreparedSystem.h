#pragma once
// The one way the tests prepare a system: scripts/setup-system.sh in a fresh
// folder (database, ODBC set-up, token files, working directory, env.sh),
// used by the real-process fixture and by the suites that run the system's
// parts in their own process.

#include "TestSupport.h"

#include <string>
#include <vector>

namespace dadutest {

/// A prepared system folder, removed with everything in it when the object
/// goes away. Threads: one thread at a time.
class CPreparedSystem {
public:
    /// Prepares the system under a fresh folder named after `tag`; the
    /// script's output goes to setup.log in it.
    explicit CPreparedSystem(const std::string& tag = "dadu-system");
    CPreparedSystem(const CPreparedSystem&) = delete;
    CPreparedSystem& operator=(const CPreparedSystem&) = delete;

    /// True when setup-system.sh succeeded and its env.sh could be read.
    bool Ready() const { return m_ready; }
    const std::string& Path() const { return m_dir.Path(); }
    std::string Join(const std::string& relative) const { return m_dir.Join(relative); }
    /// What setup-system.sh wrote, for a failure message.
    std::string SetupLog() const;

    /// The system database behind the data source "RIZIDO".
    std::string DatabaseFile() const { return Join("db/rizido.sqlite"); }
    /// The working directory the logger runs in (translate.bin and the
    /// log configuration are there).
    std::string WorkDir() const { return Join("work"); }
    /// Where a system path ("C:\\vsxdata\\x") lives in this system folder.
    std::string NativePath(const std::string& systemPath) const;

    /// The whole environment of a shell that sourced env.sh ("NAME=value"),
    /// for a process started in the system.
    const std::vector<std::string>& Environment() const { return m_environment; }
    /// Lets this process live in the system for the rest of its run: sets
    /// the variables env.sh sets and makes WorkDir() the current directory.
    bool Enter() const;

private:
    bool ReadEnvironment();

    CTempDir m_dir;
    std::vector<std::string> m_environment;
    bool m_ready = false;
};

}  // namespace dadutest
