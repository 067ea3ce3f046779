#pragma once
// What a reader of run-time parameters needs of the token store: a token's
// value by name. The token store (CGetToken) is the process's one source.
// Thread affinity: that of the implementation.

#include <cstdint>
#include <string>

class CTokenSource {
public:
    virtual ~CTokenSource() = default;

    /// Integer value of the token, or 0.
    virtual int32_t getTokValueInt(const char* name) = 0;
    /// Text value of the token, or the empty text.
    virtual std::string getTokValueStr(const char* name) = 0;
};
