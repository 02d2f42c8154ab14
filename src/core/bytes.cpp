/*
 * Converts byte strings to UTF-16 and back, or to valid UTF-8 for showing. utf8Sequence alone
 * decides what is valid: decodeBytes and toValidUtf8 step by the length it returns, or by one byte
 * when it returns 0, so both find the same bytes invalid. encodeBytes turns the lone surrogates
 * that decodeBytes made back into those bytes.
 */
#include "core/bytes.h"

namespace ostrel {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and values above
// U+10FFFF are invalid too).
size_t utf8Sequence(const std::string& s, size_t i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Needed for the lossless round trip: ED B2 80 would give U+DC80, the escape of the lone byte
  // 80, and the overlong C0 AF would give 0x2F, the same as a plain "/".
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string decodeBytes(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const size_t len = utf8Sequence(bytes, i, cp);
    if (len == 0) {
      // A byte below 0x80 is always valid, so this gives U+DC80 to U+DCFF: FF becomes U+DCFF.
      out += static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string encodeBytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // Pairs are tested before escapes, because a pair's low half can itself lie in DC80 to DCFF.
    // decodeBytes writes no high surrogate without its low half, so an escape is not taken for
    // one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u & 0xFF);  // an escaped raw byte
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, 0xFFFD);  // any other lone surrogate has no byte form
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  for (size_t pos = 0;;) {
    const size_t end = text.find(separator, pos);
    // At the last piece end is npos, and the oversized count makes substr stop at the end of the
    // text.
    pieces.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) return pieces;
    pos = end + 1;
  }
}

std::string toValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  forEachChar(bytes, [&out](char32_t, std::string_view valid) {
    out += valid.empty() ? kReplacementUtf8 : valid;
  });
  return out;
}

}  // namespace ostrel
