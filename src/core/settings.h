#pragma once
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// The folders the file and folder pickers last confirmed; empty for none.
// The window's own, touched only on the UI thread: the file is read into
// them, and written from them, elsewhere (loadConfig, saveConfig).
extern std::string lastFileDir;
extern std::string lastFolderDir;

// The settings record, stored as {"filedir":…,"folderdir":…}.
struct MyConfig {
  std::string fileDir;
  std::string folderDir;
  bool operator==(const MyConfig&) const = default;
};

// The file as written: both keys in this order, no blanks, no newline.
std::string encodeConfig(const MyConfig& config);

// Any JSON text holding one object or null. Keys match without regard to
// letter case, the last of repeated keys counts, null leaves a field empty,
// unknown keys are skipped with whatever value they hold, numbers beyond the
// range of a double included; any other type for a known key fails the
// whole text. Invalid UTF-8 and escaped lone surrogates read as U+FFFD. The
// record, or the error's text.
std::variant<MyConfig, std::string> decodeConfig(const std::string& text);

// ~/.config/ostrel/config.json, creating the folder; empty without HOME.
std::string getConfigPath();

// Read once at start and written at every orderly end; each failure prints
// one line to standard output. What was read; none when the file could not
// be read, is empty or holds no settings, and the folders then stay as they
// were.
std::optional<MyConfig> loadConfig();
void saveConfig(const MyConfig& config);

}  // namespace ostrel
