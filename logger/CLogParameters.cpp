#include "CLogParameters.h"

#include "CTokenSource.h"
#include "CStartSentence.h"
#include "UdpPort.h"

CLogParameters CLogParameters::BuiltIn()
{
    CLogParameters parameters;
    parameters.directory = kDefaultLogDirectory;
    parameters.fileTemplate = kDefaultFileTemplate;
    parameters.interval = kDefaultInterval;
    return parameters;
}

CLogParameters CLogParameters::FromStartSentence(const char* payload, int32_t length, PortWithoutSentence port,
                                                 CTokenSource& tokens)
{
    const bool hasSentence = payload != nullptr && length > 0;
    // Without a sentence every field is empty and takes its token.
    const CStartSentence sentence = CStartSentence::Parse(payload, length);

    CLogParameters parameters;
    // The tokens are read in this order, and only for the fields they fill.
    parameters.directory =
        !sentence.directory.empty() ? sentence.directory : tokens.getTokValueStr("THB_CORR_DIR");
    parameters.fileTemplate =
        !sentence.fileTemplate.empty() ? sentence.fileTemplate : tokens.getTokValueStr("THB_FILE");
    parameters.interval = UsableInterval(!sentence.interval.empty()
                                             ? CStartSentence::LeadingInteger(sentence.interval)
                                             : tokens.getTokValueInt("RUNT_PARAM_THB_INTERVAL_TIME"));
    if (hasSentence || port == PortWithoutSentence::Read) {
        // No usable port from the token (0 when the token file cannot be
        // read): reception stays where it is rather than moving away from
        // the sensors.
        const int32_t token = tokens.getTokValueInt("THB_DATAPORT");
        if (IsUsablePort(token))
            parameters.dataPort = token;
    }
    // A missing token must not put the files at the root of the file system
    // or give them no name at all.
    if (parameters.directory.empty())
        parameters.directory = kDefaultLogDirectory;
    if (parameters.fileTemplate.empty())
        parameters.fileTemplate = kDefaultFileTemplate;
    return parameters;
}

int32_t CLogParameters::InitialDataPort(CTokenSource& tokens)
{
    // Port 0, or one outside the UDP range, would leave the data port unbound.
    const int32_t token = tokens.getTokValueInt("THB_DATAPORT");
    return IsUsablePort(token) ? token : kDefaultDataPort;
}

bool CLogParameters::IsUsablePort(int32_t port)
{
    return port > 0 && port <= kHighestUdpPort;
}

int32_t CLogParameters::UsableInterval(int32_t minutes)
{
    return minutes > 0 ? minutes : kDefaultInterval;
}
