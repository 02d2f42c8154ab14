// Path cleaning is idempotent and leaves no empty, "." or doubled elements.
#include <cstdlib>
#include <string>

#include "core/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string clean = ostrel::cleanPath(path);
  if (clean.empty() || ostrel::cleanPath(clean) != clean) std::abort();
  if (clean.find("//") != std::string::npos || clean.find("/./") != std::string::npos) std::abort();
  if (clean.size() > 1 && clean.back() == '/') std::abort();
  return 0;
}
