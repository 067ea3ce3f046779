#pragma once
// The token store: run-time parameters by name, served from the shared JSON
// token file and built from the local token database when that file is missing.
// Thread affinity: no in-process lock; one thread at a time (the main thread
// during start-up, afterwards only the state machine's dispatch thread).

#include "TokenRecord.h"

#include <QtSql/QSqlDatabase>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <map>
#include <string>

class CByteRangeLock;

class CGetToken {
public:
    /// Runs the start-up sequence, and once more when it fails.
    CGetToken();
    ~CGetToken();
    CGetToken(const CGetToken&) = delete;
    CGetToken& operator=(const CGetToken&) = delete;

    /// The process-wide store, constructed on first use.
    static CGetToken& Process();

    /// Integer value of the token, or 0.
    int32_t getTokValueInt(const char* name);
    /// Text value of the token, or the empty text.
    std::string getTokValueStr(const char* name);

    /// Locks, reads and parses the JSON file and rebuilds the map; true when
    /// the file gave at least one token.
    bool readJson();
    /// Locks and writes the map to the JSON file.
    void saveJson();
    /// Fills the map from the token database; returns the number of tokens in the map.
    int32_t loadFromDatabase();
    /// Description of a token in a language; returns 0 or -1 and sets `status` alike.
    int32_t getDescription(const char* name, int32_t language, std::string& text, int32_t& status);

    /// The program-data directory, with a trailing backslash.
    static std::string programDataPath();

private:
    /// One pass of the start-up sequence: 0 on success, -1 on failure.
    int32_t startUp();
    /// Creates the lock file and locks its first 256 bytes, retrying for about 10 s.
    static bool takeLock(CByteRangeLock& lock);
    /// Appends one line to the missing-tokens file.
    void reportMissing(const char* function, const char* name);

    QSqlDatabase m_tokenDb;
    bool m_ownsConnection = false;
    /// The missing-tokens file, opened for appending (a scratch file: 0600,
    /// never through a symbolic link).
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_missingTokens{nullptr, &std::fclose};
    std::map<std::string, TokenRecord> m_tokens;
};
