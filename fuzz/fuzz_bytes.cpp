// The mapping between a path's bytes and the text the widgets show: every
// byte string comes back exactly as it went, and valid UTF-8 shows as the
// characters it encodes.
#include <QString>
#include <cstdlib>
#include <string>

#include "core/bytes.h"
#include "ui/qtbytes.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const QString shown = ostrel::toQ(bytes);
  if (ostrel::fromQ(shown) != bytes) std::abort();
  const bool validUtf8 = ostrel::toValidUtf8(bytes) == bytes;
  if (validUtf8 && shown != QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))) std::abort();
  return 0;
}
