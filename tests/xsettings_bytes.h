#pragma once
// An XSETTINGS property as a settings daemon writes it, in either byte order.
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

class XSettingsBytes {
 public:
  explicit XSettingsBytes(bool msbFirst = false) : msbFirst(msbFirst) {}

  XSettingsBytes& integer(const std::string& name, int32_t value) {
    head(0, name);
    card32(settings, uint32_t(value));
    return *this;
  }
  XSettingsBytes& string(const std::string& name, const std::string& value) {
    head(1, name);
    card32(settings, uint32_t(value.size()));
    padded(value);
    return *this;
  }
  XSettingsBytes& colour(const std::string& name) {
    head(2, name);
    settings.append(8, '\x7f');
    return *this;
  }

  // The whole property: byte order, the serial, the count, the settings.
  std::string bytes() const {
    std::string property(1, msbFirst ? '\1' : '\0');
    property.append(3, '\0');
    card32(property, 7);
    card32(property, count);
    return property + settings;
  }

 private:
  bool msbFirst;
  uint32_t count = 0;
  std::string settings;

  void card(std::string& out, uint32_t value, int size) const {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (msbFirst ? size - 1 - i : i);
      out += char((value >> shift) & 0xff);
    }
  }
  void card32(std::string& out, uint32_t value) const { card(out, value, 4); }
  void padded(const std::string& text) {
    settings += text;
    settings.append((4 - text.size() % 4) % 4, '\0');
  }
  void head(char type, const std::string& name) {
    settings += type;
    settings += '\0';
    card(settings, uint32_t(name.size()), 2);
    padded(name);
    card32(settings, 3);  // serial of the last change
    ++count;
  }
};

}  // namespace fixture
