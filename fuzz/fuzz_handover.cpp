// A spare's socket takes bytes from any of the user's processes: a request
// that is not one is refused, whatever it holds, and one that decodes says
// what encodes to it again.
#include <cstdlib>
#include <string>

#include "core/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<size_t> length = ostrel::requestLength(bytes);
  const std::optional<ostrel::HandoverRequest> request = ostrel::decodeRequest(bytes);
  if (request) {
    if (length != bytes.size() || ostrel::encodeRequest(*request) != bytes) std::abort();
    for (const std::string& entry : request->environment) {
      const std::string name = entry.substr(0, entry.find('='));
      if (!ostrel::valueIn(request->environment, name)) std::abort();
    }
    if (!ostrel::sameStart(request->environment, request->environment)) std::abort();
  }
  if (length && *length > ostrel::kMaxRequest) std::abort();
  return 0;
}
