/*
 * Converts between byte strings and Qt's UTF-16 strings, leaving whatever is not plain ASCII to
 * the decodeBytes and encodeBytes pair.
 */
#pragma once
#include <QString>
#include <algorithm>
#include <string>

#include "core/bytes.h"

namespace ostrel {

inline QString toQ(const std::string& bytes) {
  // Most paths are plain ASCII, which needs no decoding.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })) {
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
  }
  const std::u16string text = decodeBytes(bytes);
  // QString copies the units, so text may end with this call.
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

inline std::string fromQ(const QString& text) {
  // The explicit size keeps zero units inside the text.
  return encodeBytes(
      std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

}  // namespace ostrel
