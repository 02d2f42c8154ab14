#include "core/configdir.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/search.h"

namespace ostrel {

std::string configFilePath(const std::string& name) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  const std::string dir = cleanPath(std::string(home) + "/.config/ostrel");
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    mkdir(dir.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
  return joinPath(dir, name);
}

}  // namespace ostrel
