#include "CEnvironment.h"

#include <cstdlib>
#include <cstring>

std::string CEnvironment::Get(const char* name, bool* isSet)
{
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (isSet != nullptr)
        *isSet = value != nullptr;
    if (value != nullptr)
        return value;
    // Windows always sets ProgramData; the system's paths are built on it.
    if (name != nullptr && std::strcmp(name, "ProgramData") == 0)
        return "C:\\ProgramData";
    return std::string();
}
