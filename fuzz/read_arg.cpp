// The argument vector: every NUL byte of the input ends one argument. ReadArg
// runs with the program's own option formats, then the whole option reading
// and the joined command line.

#include "CCommandLine.h"
#include "FuzzCheck.h"
#include "ReadArg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Most arguments taken from one input.
constexpr std::size_t kMaxArguments = 64;

/// Sends the option reader's messages to /dev/null while it runs. Only the
/// stdio stream is swapped: sanitizer and fuzzer reports still reach fd 2.
class CQuietStderr {
public:
    CQuietStderr() : m_saved(stderr)
    {
        static std::FILE* const devNull = std::fopen("/dev/null", "w");
        if (devNull != nullptr)
            stderr = devNull;
    }
    ~CQuietStderr() { stderr = m_saved; }
    CQuietStderr(const CQuietStderr&) = delete;
    CQuietStderr& operator=(const CQuietStderr&) = delete;

private:
    std::FILE* m_saved;
};

/// Index of the first argument equal to the option word, -1 when none is.
int Find(int argc, char* argv[], const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return i;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Each argument in its own allocation, so reading past one is caught.
    std::vector<std::string> texts{"dadudazav"};
    std::string current;
    for (std::size_t i = 0; i < size && texts.size() < kMaxArguments; ++i) {
        if (data[i] == '\0') {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (texts.size() < kMaxArguments)
        texts.push_back(current);
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& text : texts)
        storage.emplace_back(text.c_str(), text.c_str() + text.size() + 1);
    for (auto& bytes : storage)
        argv.push_back(bytes.data());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    char** args = argv.data();

    const char* name = nullptr;
    int result = ReadArg(argc, args, "-name %s", &name);
    const int nameAt = Find(argc, args, "-name");
    FUZZ_CHECK(result == (nameAt < 0 ? 1 : 2));
    if (nameAt >= 0)
        FUZZ_CHECK(name == (nameAt + 1 < argc ? args[nameAt + 1] : nullptr));

    char mask = 0;
    result = ReadArg(argc, args, "-debug %c", &mask);
    const int debugAt = Find(argc, args, "-debug");
    FUZZ_CHECK(result == (debugAt < 0 ? 1 : (debugAt + 1 < argc ? 2 : 0)));

    const char* logFile = nullptr;
    result = ReadArg(argc, args, "-logfile %s", &logFile);
    FUZZ_CHECK(result == (Find(argc, args, "-logfile") < 0 ? 1 : 2));

    FUZZ_CHECK(ReadArg(argc, args, "-noconsole") == (Find(argc, args, "-noconsole") < 0 ? 1 : 2));
    FUZZ_CHECK(ReadArg(argc, args, "-help") == (Find(argc, args, "-help") < 0 ? 1 : 2));

    CCommandLine::Options options;
    {
        CQuietStderr quiet;
        options = CCommandLine::Read(argc, args);
    }
    FUZZ_CHECK(options.failures == (debugAt >= 0 && debugAt + 1 == argc ? 1 : 0));
    FUZZ_CHECK(options.noConsole == (Find(argc, args, "-noconsole") >= 0));
    FUZZ_CHECK(options.help == (Find(argc, args, "-help") >= 0));

    const std::string joined = CCommandLine::Join(argc, args);
    FUZZ_CHECK(joined.size() <= CCommandLine::kJoinedMax);
    return 0;
}
