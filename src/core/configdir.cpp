/*
 * Gives the path of a file in the configuration folder under HOME, making the folders on the way,
 * or an empty string without HOME.
 */
#include "core/configdir.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/paths.h"

namespace ostrel {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string configFilePath(const std::string& name) {
  const std::string home = envValue("HOME");
  if (home.empty()) return "";
  const std::string dir = cleanPath(home + "/.config/ostrel");
  // mkdir makes one level at a time, so parents come first; existing folders stay unchanged.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    mkdir(dir.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
  return joinPath(dir, name);
}

}  // namespace ostrel
