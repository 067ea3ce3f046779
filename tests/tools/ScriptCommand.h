#pragma once
// Runs one of the tools' programs the way the scripts do: arguments, its
// standard output captured into a file, its exit status.

#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace toolstest {

struct SCommandResult {
    int status = -1;     ///< exit status, -1 when it did not exit normally
    std::string output;  ///< standard output
};

/// Runs `program` with `args` and standard input from `input` (a path,
/// /dev/null by default); waits for it to end.
inline SCommandResult RunCommand(const std::string& program, std::vector<std::string> args,
                                 const std::string& input = "/dev/null")
{
    dadutest::CTempDir dir("command");
    const std::string outPath = dir.Join("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    SCommandResult result;
    pid_t pid = -1;
    char* noEnvironment[] = {nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), noEnvironment) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.output = dadutest::ReadFile(outPath);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace toolstest
