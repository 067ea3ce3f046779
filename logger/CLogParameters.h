#pragma once
// The logging parameters (log folder, file name template, new-file interval
// and data port) as the logger works them out from a start sentence, the
// token store and its built-in values. A token is read only when its value is
// needed: the store notes every missing token it is asked for.
// Thread affinity: whoever may use the token store (the dispatch thread, or
// the main thread before the threads start).

#include <cstdint>
#include <optional>
#include <string>

class CTokenSource;

class CLogParameters {
public:
    /// Built-in values.
    static constexpr const char* kDefaultLogDirectory = "C:\\vsxdata\\common\\thbinary";
    static constexpr const char* kDefaultFileTemplate = "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb";
    static constexpr int32_t kDefaultInterval = 30;
    static constexpr int32_t kDefaultDataPort = 3021;

    /// Whether the port token is read when there is no start sentence: preparing
    /// logging reads it, starting a new file keeps the data port.
    enum class PortWithoutSentence { Read, Keep };

    std::string directory;
    std::string fileTemplate;
    int32_t interval = kDefaultInterval;  ///< minutes
    /// The data port the token asks for; none when the token was not read or
    /// gave no usable port, and then the data port stays where it is.
    std::optional<int32_t> dataPort;

    /// The built-in folder, template and interval (a parameter reread); no port.
    static CLogParameters BuiltIn();

    /// From a start sentence ("$THVSX,178,<folder>,<template>,<interval>,...";
    /// null or empty: no sentence). A field that is empty or missing takes
    /// its token ("THB_CORR_DIR", "THB_FILE", "RUNT_PARAM_THB_INTERVAL_TIME");
    /// a folder or template still empty takes the built-in one, an interval
    /// below 1 the built-in 30. With a sentence the port comes from
    /// "THB_DATAPORT"; without one only when `port` says Read.
    static CLogParameters FromStartSentence(const char* payload, int32_t length, PortWithoutSentence port,
                                            CTokenSource& tokens);

    /// The port the data receiver starts on: "THB_DATAPORT", or 3021 when it
    /// gives no usable port.
    static int32_t InitialDataPort(CTokenSource& tokens);

    /// A UDP port the data receiver can bind: 1 to 65535.
    static bool IsUsablePort(int32_t port);
    /// Minutes above 0 stay; anything else would rotate files every tick and
    /// gives the built-in 30.
    static int32_t UsableInterval(int32_t minutes);
};
