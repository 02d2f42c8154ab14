#pragma once
#include <string>

namespace ostrel {

// Paths are byte strings, but the widgets speak UTF-16. These two convert
// without loss: every byte that is not part of valid UTF-8 becomes a lone
// surrogate U+DC80..U+DCFF on the way in and the same byte on the way out.
std::u16string decodeBytes(const std::string& bytes);
std::string encodeBytes(const std::u16string& text);

}  // namespace ostrel
