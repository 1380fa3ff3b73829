#pragma once
// An environment for tests: a fixed table of variables in place of the process's.

#include "platform/process/AppFolders.h"

#include <map>
#include <string>

inline EnvironmentLookup EnvironmentTable(std::map<std::string, std::string> values)
{
    return [values](const char* name) -> const char* {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}
