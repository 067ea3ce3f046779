// The shared JSON token file: each input is written as the file and read by
// one token store, which then serves the tokens this program asks for. The
// system root is a temporary folder made once at start.

#include "CGetToken.h"
#include "FuzzCheck.h"

#include <QtCore/QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const kTokenNames[] = {
    "THB_DATAPORT",
    "THB_CORR_DIR",
    "THB_FILE",
    "RUNT_PARAM_THB_INTERVAL_TIME",
    "RUNT_PARAM_THB_MAX_WAIT_TIME",
    "MAIN_W_LOGGING_STATUS_ON_OFF",
};

/// A token file that the store's start-up reads successfully.
const char* const kStartFile =
    "{\"lastsave\": \"20260101_000000\", \"tokens\": ["
    "{\"Descr\": \"d\", \"Name\": \"THB_DATAPORT\", \"Type\": 2, \"Value\": \"3021\"}], "
    "\"version\": \"1\"}\n";

/// The store's debug and warning lines would drown the fuzzer's output.
void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

/// Inputs between two truncations of the missing-tokens file, which grows
/// by a line for every token a read did not give.
constexpr unsigned kInputsPerTruncation = 1000;

}  // namespace

// Qt's JSON parser leaks the earlier value of a repeated key when it is a
// non-empty array or object (kept as a disabled test in
// tests/db/tokens/CGetTokenFuzzRegressionTest.cpp until the reader avoids it).
// Qt has no frame pointers, so the fast malloc stacks end inside Qt and only
// the library can be named; full stacks would name QJsonDocument::fromJson
// but cut the run rate eightfold. Leaks of memory allocated by our own code
// still show our frames first and are reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so.5\n";
}

namespace {

std::string g_root;
std::string g_jsonPath;
std::string g_missingPath;

void RemoveRoot()
{
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

void WriteTokenFile(const char* bytes, std::size_t size)
{
    std::ofstream file(g_jsonPath, std::ios::binary | std::ios::trunc);
    file.write(bytes, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/dadu-fuzz-tokens-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        std::abort();
    g_root = pattern;
    std::atexit(RemoveRoot);
    const std::string tvsx = g_root + "/c/ProgramData/Torvane Hydro/tvsx";
    fs::create_directories(tvsx);
    fs::create_directories(g_root + "/c/temp");
    g_missingPath = g_root + "/c/temp/missingtokens.txt";
    g_jsonPath = tvsx + "/VSXTokens.json";
    ::setenv("VSX_ROOT", g_root.c_str(), 1);
    ::setenv("ProgramData", "C:\\ProgramData", 1);
    qInstallMessageHandler(DropQtMessage);
    WriteTokenFile(kStartFile, std::char_traits<char>::length(kStartFile));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Constructed after the system root exists; its start-up reads kStartFile.
    static CGetToken store;
    WriteTokenFile(reinterpret_cast<const char*>(data), size);
    const bool read = store.readJson();
    for (const char* name : kTokenNames) {
        const int32_t value = store.getTokValueInt(name);
        const std::string text = store.getTokValueStr(name);
        if (!read)
            FUZZ_CHECK(value == 0 && text.empty());
    }
    static unsigned inputs = 0;
    if (++inputs % kInputsPerTruncation == 0)
        if (::truncate(g_missingPath.c_str(), 0) != 0) {
            // Nothing written yet: nothing to cut.
        }
    return 0;
}
