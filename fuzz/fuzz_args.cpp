// Argument words: never an empty word, and never more words than pieces
// between single spaces.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/launch.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto words = ostrel::splitArgs(text);
  const size_t pieces = size_t(std::count(text.begin(), text.end(), ' ')) + 1;
  if (words.size() > pieces) std::abort();
  for (const auto& word : words) {
    if (word.empty() || word.size() > text.size()) std::abort();
  }
  return 0;
}
