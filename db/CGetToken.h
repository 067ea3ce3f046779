#pragma once
// The token store: run-time parameters by name, served from the shared JSON
// token file and built from the local token database when that file is missing.
// Thread affinity: no in-process lock; one thread at a time (the main thread
// during start-up, afterwards only the state machine's dispatch thread).

#include "CTokenDatabase.h"
#include "CTokenSource.h"
#include "TokenRecord.h"

#include <QtCore/QByteArray>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <map>
#include <string>

class CGetToken : public CTokenSource {
public:
    /// Runs the start-up sequence, and once more when it fails.
    CGetToken();
    ~CGetToken() override;
    CGetToken(const CGetToken&) = delete;
    CGetToken& operator=(const CGetToken&) = delete;

    /// The process-wide store, constructed on first use.
    static CGetToken& Process();

    /// Integer value of the token, or 0.
    int32_t getTokValueInt(const char* name) override;
    /// Text value of the token, or the empty text.
    std::string getTokValueStr(const char* name) override;

    /// Locks and reads the JSON file and rebuilds the map from it; true when
    /// the file gave at least one token. Bytes equal to those of the last
    /// parse are not parsed again: they give the same map.
    bool readJson();
    /// Locks and writes the map to the JSON file.
    void saveJson();
    /// Fills the map from the token database; returns the number of tokens in the map.
    int32_t loadFromDatabase();
    /// Description of a token in a language; returns 0 or -1 and sets `status` alike.
    int32_t getDescription(const char* name, int32_t language, std::string& text, int32_t& status);

    /// The program-data directory, with a trailing backslash.
    static std::string programDataPath();

    /// Times the JSON file's bytes were parsed; for diagnostics.
    uint64_t ParseCount() const { return m_parses; }

private:
    /// One pass of the start-up sequence: 0 on success, -1 on failure.
    int32_t startUp();
    /// Appends one line to the missing-tokens file.
    void reportMissing(const char* function, const char* name);

    CTokenDatabase m_tokenDb;
    /// The missing-tokens file, opened for appending (a scratch file: 0600,
    /// never through a symbolic link).
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_missingTokens{nullptr, &std::fclose};
    std::map<std::string, TokenRecord> m_tokens;
    /// The bytes m_tokens was last parsed from; empty when m_tokens came from
    /// elsewhere since (the token database) or no parse succeeded yet.
    QByteArray m_parsedBytes;
    bool m_mapFromParsedBytes = false;
    uint64_t m_parses = 0;
};
