#pragma once
#include <QString>
#include <string>

#include "core/bytes.h"

namespace ostrel {

inline QString toQ(const std::string& bytes) {
  const std::u16string text = decodeBytes(bytes);
  return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

inline std::string fromQ(const QString& text) {
  return encodeBytes(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                    size_t(text.size())));
}

}  // namespace ostrel
