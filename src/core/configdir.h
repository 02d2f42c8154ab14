#pragma once
#include <string>

namespace ostrel {

// The environment variable's value; empty when it is unset.
std::string envValue(const char* name);

// home/.config/ostrel/name, cleaned, after creating the directory (mode 0700
// for every new level; a failure to create is left to the file operation that
// follows). Empty when HOME is unset or empty; nothing is created then.
std::string configFilePath(const std::string& name);

}  // namespace ostrel
