#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Paths are byte strings, but the widgets speak UTF-16. These two convert
// without loss: every byte that is not part of valid UTF-8 becomes a lone
// surrogate U+DC80..U+DCFF on the way in and the same byte on the way out.
std::u16string decodeBytes(const std::string& bytes);
std::string encodeBytes(const std::u16string& text);

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The pieces of text between the separators, empty ones included; a text
// without the separator is one piece.
std::vector<std::string> splitAt(const std::string& text, char separator);

// The bytes with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, one replacement per byte.
std::string toValidUtf8(const std::string& bytes);

// Calls onChar(code point, bytes) for each valid UTF-8 sequence and
// onChar(U+FFFD, "") for each invalid byte.
template <typename F>
void forEachChar(const std::string& bytes, F onChar);
size_t utf8Sequence(const std::string& bytes, size_t at, char32_t& codePoint);

template <typename F>
void forEachChar(const std::string& bytes, F onChar) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t len = utf8Sequence(bytes, i, cp);
    if (len == 0) {
      onChar(char32_t(0xFFFD), std::string_view());
      ++i;
    } else {
      onChar(cp, std::string_view(bytes).substr(i, len));
      i += len;
    }
  }
}

}  // namespace ostrel
