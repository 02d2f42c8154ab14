#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/configdir.h"
#include "core/report.h"

namespace ostrel {

std::string lastFileDir;
std::string lastFolderDir;

namespace {

void appendJsonString(std::string& out, const std::string& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  forEachChar(value, [&out](char32_t cp, std::string_view bytes) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\f': out += "\\f"; return;
      case '\r': out += "\\r"; return;
      // Safe to embed in HTML and in JavaScript source.
      case '<': out += "\\u003c"; return;
      case '>': out += "\\u003e"; return;
      case '&': out += "\\u0026"; return;
      case 0x2028: out += "\\u2028"; return;
      case 0x2029: out += "\\u2029"; return;
      default: break;
    }
    if (cp < 0x20) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else if (bytes.empty()) {
      out += kReplacementUtf8;  // an invalid byte
    } else {
      out += bytes;
    }
  });
  out += '"';
}

using Json = nlohmann::json;

bool equalsIgnoringCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// Reads the events of the parser in document order; only the values of the
// top-level object's two keys are kept.
class ConfigReader : public nlohmann::json_sax<Json> {
 public:
  MyConfig config;
  std::string error;

  bool null() override { return scalar("null", std::nullopt); }
  bool boolean(bool) override { return scalar("bool", std::nullopt); }
  bool number_integer(number_integer_t) override { return scalar("number", std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", std::nullopt); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar("number", std::nullopt);
  }
  bool string(string_t& value) override { return scalar("string", value); }
  bool binary(binary_t&) override { return scalar("binary", std::nullopt); }

  bool start_object(std::size_t) override { return open("object"); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("array"); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth != 1) return true;
    field = equalsIgnoringCase(name, "filedir")     ? &config.fileDir
            : equalsIgnoringCase(name, "folderdir") ? &config.folderDir
                                                    : nullptr;
    fieldName = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    // Drop the library's "[json.exception.…] " tag.
    if (const size_t tag = error.find("] ");
        error.starts_with("[json.") && tag != std::string::npos) {
      error.erase(0, tag + 2);
    }
    return false;
  }

 private:
  bool fail(const std::string& type, const std::string& where) {
    error = "cannot read " + type + " as " + where;
    return false;
  }

  bool scalar(const char* type, const std::optional<std::string>& text) {
    if (depth == 0) {
      return std::strcmp(type, "null") == 0 || fail(type, "the settings object");
    }
    if (depth != 1 || field == nullptr) return true;
    std::string* target = std::exchange(field, nullptr);
    if (text) {
      *target = *text;
    } else if (std::strcmp(type, "null") == 0) {
      target->clear();
    } else {
      return fail(type, "the string " + fieldName);
    }
    return true;
  }

  bool open(const char* type) {
    if (depth == 0 && std::strcmp(type, "object") != 0) return fail(type, "the settings object");
    if (depth == 1 && field != nullptr) return fail(type, "the string " + fieldName);
    ++depth;
    return true;
  }

  bool close() {
    --depth;
    return true;
  }

  int depth = 0;
  std::string* field = nullptr;  // the known key whose value comes next
  std::string fieldName;
};

bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \u escape that begins at text[i], or -1.
int escapedUnit(const std::string& text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexDigit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isSurrogate(int unit, int first) { return unit >= first && unit <= first + 0x3FF; }

// A lone surrogate in the escape at text[i] becomes U+FFFD, as an invalid
// byte does. The index of the escape's last byte.
size_t mendEscape(std::string& text, size_t i) {
  const int unit = escapedUnit(text, i);
  if (isSurrogate(unit, 0xD800) && isSurrogate(escapedUnit(text, i + 6), 0xDC00)) return i + 11;
  if (isSurrogate(unit, 0xD800) || isSurrogate(unit, 0xDC00)) {
    text.replace(i + 2, 4, "fffd");
    return i + 5;
  }
  return i + 1;
}

// A number out of a double's range (tiny ones as well) at text[i] becomes 0,
// padded with blanks: no number's value is ever used. Only a whole number
// token changes. The index of the token's last byte.
size_t mendNumber(std::string& text, size_t i) {
  size_t end = i;
  while (end < text.size() && isNumberByte(text[end])) ++end;
  const std::string_view token(text.data() + i, end - i);
  double value;
  if (isJsonNumber(token) && std::from_chars(token.data(), token.data() + token.size(), value).ec ==
                                 std::errc::result_out_of_range) {
    text[i] = '0';
    std::fill(text.begin() + std::ptrdiff_t(i) + 1, text.begin() + std::ptrdiff_t(end), ' ');
  }
  return end - 1;
}

// The JSON reader refuses two things that are JSON all the same, wherever
// they stand, even under a key that is skipped: a number beyond the range of
// a double and the \u escape of a lone surrogate. Both are mended in place;
// lengths stay, so error texts keep their places, and a text that is no JSON
// stays no JSON.
std::string withinReaderLimits(std::string text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString && c == '\\') {
      i = mendEscape(text, i);
    } else if (c == '"') {
      inString = !inString;
    } else if (!inString && isNumberByte(c)) {
      i = mendNumber(text, i);
    }
  }
  return text;
}

std::string systemError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

struct FileContent {
  std::string bytes;
  Failure failure;
};

FileContent readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", systemError("open", path)};
  FileContent content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      content = {"", systemError("read", path)};
      break;
    }
    content.bytes.append(buffer, size_t(got));
  }
  close(fd);
  return content;
}

// Truncates and rewrites in place: a symbolic link is written through and an
// existing file keeps its mode.
Failure writeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  for (size_t done = 0; done < content.size();) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      Failure failure = systemError("write", path);
      close(fd);
      return failure;
    }
    done += size_t(wrote);
  }
  if (close(fd) != 0) return systemError("close", path);
  return std::nullopt;
}

}  // namespace

std::string encodeConfig(const MyConfig& config) {
  std::string out = "{\"filedir\":";
  appendJsonString(out, config.fileDir);
  out += ",\"folderdir\":";
  appendJsonString(out, config.folderDir);
  out += "}";
  return out;
}

std::variant<MyConfig, std::string> decodeConfig(const std::string& text) {
  ConfigReader reader;
  if (!Json::sax_parse(withinReaderLimits(toValidUtf8(text)), &reader)) return reader.error;
  return reader.config;
}

std::string getConfigPath() { return configFilePath("config.json"); }

std::optional<MyConfig> loadConfig() {
  const std::string path = getConfigPath();
  const FileContent content = readFile(path);
  if (content.failure) {
    report(*content.failure);
    return std::nullopt;
  }
  if (content.bytes.empty()) return std::nullopt;
  auto decoded = decodeConfig(content.bytes);
  if (const auto* error = std::get_if<std::string>(&decoded)) {
    report(*error);
    return std::nullopt;
  }
  return std::get<MyConfig>(std::move(decoded));
}

void saveConfig(const MyConfig& config) {
  const std::string path = getConfigPath();
  report("save config " + path);
  if (const Failure failure = writeFile(path, encodeConfig(config))) report(*failure);
}

}  // namespace ostrel
