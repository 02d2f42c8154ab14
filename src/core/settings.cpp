#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/bytes.h"
#include "core/configdir.h"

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
      out += "\xEF\xBF\xBD";  // an invalid byte
    } else {
      out += bytes;
    }
  });
  out += '"';
}

using Json = nlohmann::json;

bool equalsIgnoringCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) {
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
    if (const size_t tag = error.find("] "); error.starts_with("[json.") && tag != std::string::npos) {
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

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string systemError(const char* op, const std::string& path) {
  return std::string(op) + " " + path + ": " + std::strerror(errno);
}

struct FileContent {
  std::string bytes;
  std::string error;  // the error line; empty when the file was read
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
// existing file keeps its mode. Empty on success, else the error line.
std::string writeFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path);
  for (size_t done = 0; done < content.size();) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      std::string error = systemError("write", path);
      close(fd);
      return error;
    }
    done += size_t(wrote);
  }
  if (close(fd) != 0) return systemError("close", path);
  return "";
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
  if (!Json::sax_parse(toValidUtf8(text), &reader)) return reader.error;
  return reader.config;
}

std::string getConfigPath() { return configFilePath("config.json"); }

void loadConfig() {
  const std::string path = getConfigPath();
  const FileContent content = readFile(path);
  if (!content.error.empty()) return report(content.error);
  if (content.bytes.empty()) return;
  const auto decoded = decodeConfig(content.bytes);
  if (const auto* error = std::get_if<std::string>(&decoded)) return report(*error);
  const auto& config = std::get<MyConfig>(decoded);
  lastFileDir = config.fileDir;
  lastFolderDir = config.folderDir;
}

void saveConfig() {
  const std::string path = getConfigPath();
  report("save config " + path);
  const std::string error = writeFile(path, encodeConfig({lastFileDir, lastFolderDir}));
  if (!error.empty()) report(error);
}

}  // namespace ostrel
