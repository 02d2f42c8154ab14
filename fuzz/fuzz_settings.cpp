// The settings reader: any input gives a clean error or two fields that the
// writer turns into a file the reader reads back to the same two fields.
#include <cstdlib>
#include <string>

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const auto first = ostrel::decodeConfig(std::string(reinterpret_cast<const char*>(data), size));
  if (const auto* error = std::get_if<std::string>(&first)) {
    if (error->empty()) std::abort();
    return 0;
  }
  const auto& config = std::get<ostrel::MyConfig>(first);
  const auto again = ostrel::decodeConfig(ostrel::encodeConfig(config));
  if (!std::holds_alternative<ostrel::MyConfig>(again) ||
      !(std::get<ostrel::MyConfig>(again) == config)) {
    std::abort();
  }
  return 0;
}
