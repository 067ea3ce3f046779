// Log file names: time tokens at any time, the separator collapse and the
// whole name forming from a directory and a template. Input: 8 bytes of time,
// then the directory, a NUL byte, and the template.

#include "CDatagramLogFile.h"
#include "CRecordingFsm.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// These are the tokens expansion must remove; any one left in the result means it went unexpanded.
const char* const kTimeTokens[] = {"_TOKY_", "_TOKM_", "_TOKD_", "_TOKH_", "_TOKN_", "_TOKS_"};

bool HasRepeatedSeparator(const std::string& path)
{
    return path.find("//") != std::string::npos || path.find("\\\\") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static CRecordingFsm tracer;
    static CDatagramLogFile logFile(tracer);

    // Inputs shorter than 8 bytes keep time 0 and use every byte as text; memcpy avoids an
    // unaligned read.
    int64_t seconds = 0;
    if (size >= sizeof seconds) {
        std::memcpy(&seconds, data, sizeof seconds);
        data += sizeof seconds;
        size -= sizeof seconds;
    }
    const std::time_t now = static_cast<std::time_t>(seconds);
    const std::string rest(reinterpret_cast<const char*>(data), size);
    // Without a NUL byte, the whole text is the directory and the template is empty.
    const std::size_t split = rest.find('\0');
    const std::string directory = rest.substr(0, split);
    const std::string fileTemplate = split == std::string::npos ? std::string() : rest.substr(split + 1);

    // Expansion and collapsing run on the whole text, NUL byte included, not only on the split
    // parts.
    const std::string expanded = CDatagramLogFile::ExpandTimeTokens(rest, now);
    for (const char* token : kTimeTokens)
        FUZZ_CHECK(expanded.find(token) == std::string::npos);

    const std::string collapsed = CDatagramLogFile::CollapseRepeatedSeparators(rest);
    FUZZ_CHECK(!HasRepeatedSeparator(collapsed));
    // Together with the check above, one pass must remove every run of separators, so a second
    // pass finds nothing to change.
    FUZZ_CHECK(CDatagramLogFile::CollapseRepeatedSeparators(collapsed) == collapsed);

    logFile.BuildLogFilePath(directory, fileTemplate, now);
    const std::string& path = logFile.CurrentPath();
    // Whatever directory and template come in, empty ones included, the built path must end in
    // ".thb" and contain no token.
    FUZZ_CHECK(path.size() >= 4 && path.compare(path.size() - 4, 4, ".thb") == 0);
    for (const char* token : kTimeTokens)
        FUZZ_CHECK(path.find(token) == std::string::npos);
    // Clear is never called on tracer, so a post from building the path in any run fails here.
    FUZZ_CHECK(tracer.Count() == 0);
    return 0;
}
