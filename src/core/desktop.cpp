#include "core/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/configdir.h"

namespace ostrel {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

template <typename Number>
std::optional<Number> numberIn(std::string_view text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A key file's booleans, as GTK reads them from settings.ini.
std::optional<int> booleanIn(std::string_view text) {
  if (text == "true" || text == "1") return 1;
  if (text == "false" || text == "0") return 0;
  return std::nullopt;
}

// Positive, as GTK requires of each of these times and distances.
std::optional<int> positive(int number) {
  return number > 0 ? std::optional(number) : std::nullopt;
}

// The names XSETTINGS gives the settings, and GTK's own names for them.
constexpr std::pair<std::string_view, std::string_view> kXSettingNames[] = {
    {"Gtk/FontName", "gtk-font-name"},
    {"Net/DoubleClickTime", "gtk-double-click-time"},
    {"Net/CursorBlink", "gtk-cursor-blink"},
    {"Net/CursorBlinkTime", "gtk-cursor-blink-time"},
    {"Net/DndDragThreshold", "gtk-dnd-drag-threshold"},
    {"Net/IconThemeName", "gtk-icon-theme-name"},
};

std::string_view gtkNameOf(std::string_view xsettingName) {
  for (const auto& [xsetting, gtk] : kXSettingNames) {
    if (xsetting == xsettingName) return gtk;
  }
  return {};
}

// Reads the numbers of an XSETTINGS property in the byte order it states.
class XSettingsBytes {
 public:
  explicit XSettingsBytes(std::string_view bytes) : bytes(bytes) {}

  bool has(size_t count) const { return at <= bytes.size() && bytes.size() - at >= count; }
  void skip(size_t count) { at += count; }
  uint8_t card8() { return uint8_t(bytes[at++]); }
  uint32_t card(int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      const uint32_t byte = uint8_t(bytes[at + size_t(msbFirst ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    at += size_t(size);
    return value;
  }
  std::string_view take(size_t count) {
    const std::string_view taken = bytes.substr(at, count);
    at += count;
    return taken;
  }

  bool msbFirst = false;

 private:
  std::string_view bytes;
  size_t at = 0;
};

constexpr size_t padded(size_t count) { return (count + 3) & ~size_t(3); }

}  // namespace

void DesktopSettings::take(std::string_view gtkName, std::string_view text) {
  text = trimmed(text);
  if (gtkName == "gtk-font-name") {
    if (const auto size = pangoFontSize(text)) fontSize = size;
  } else if (gtkName == "gtk-icon-theme-name") {
    if (!text.empty()) iconTheme = std::string(text);
  } else if (gtkName == "gtk-cursor-blink") {
    if (const auto value = booleanIn(text)) take(gtkName, *value);
  } else if (const auto number = numberIn<int>(text)) {
    take(gtkName, *number);
  }
}

void DesktopSettings::take(std::string_view gtkName, int number) {
  if (gtkName == "gtk-double-click-time") {
    if (const auto ms = positive(number)) doubleClickMs = ms;
  } else if (gtkName == "gtk-cursor-blink") {
    cursorBlink = number != 0;
  } else if (gtkName == "gtk-cursor-blink-time") {
    if (const auto ms = positive(number)) cursorBlinkMs = ms;
  } else if (gtkName == "gtk-dnd-drag-threshold") {
    if (const auto pixels = positive(number)) dragThreshold = pixels;
  }
}

DesktopSettings DesktopSettings::over(const DesktopSettings& beneath) const {
  DesktopSettings merged = beneath;
  if (fontSize) merged.fontSize = fontSize;
  if (doubleClickMs) merged.doubleClickMs = doubleClickMs;
  if (cursorBlink) merged.cursorBlink = cursorBlink;
  if (cursorBlinkMs) merged.cursorBlinkMs = cursorBlinkMs;
  if (dragThreshold) merged.dragThreshold = dragThreshold;
  if (iconTheme) merged.iconTheme = iconTheme;
  return merged;
}

DesktopEnvironment DesktopEnvironment::current() {
  return {
      .platformTheme = envValue("QT_QPA_PLATFORMTHEME"),
      .currentDesktop = envValue("XDG_CURRENT_DESKTOP"),
      .desktopSession = envValue("DESKTOP_SESSION"),
      .kdeFullSession = !envValue("KDE_FULL_SESSION").empty(),
      .gnomeSessionId = !envValue("GNOME_DESKTOP_SESSION_ID").empty(),
  };
}

// Qt's own rule: the desktop's names in capitals, the GTK ones among them;
// without a name, the older variables that tell GNOME, XFCE or KDE.
bool qtPicksGtkTheme(const DesktopEnvironment& env) {
  if (!env.platformTheme.empty()) return false;
  if (env.currentDesktop.empty()) {
    if (env.kdeFullSession) return false;
    return env.gnomeSessionId || env.desktopSession == "gnome" || env.desktopSession == "xfce";
  }
  static constexpr std::string_view kGtkDesktops[] = {"GNOME", "X-CINNAMON", "UNITY",
                                                      "MATE",  "XFCE",       "LXDE"};
  std::string upper = env.currentDesktop;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  for (const std::string& name : splitAt(upper, ':')) {
    if (std::find(std::begin(kGtkDesktops), std::end(kGtkDesktops), name) != std::end(kGtkDesktops))
      return true;
  }
  return false;
}

// Pango reads the size from the last word, after any variations ("@wght=300")
// and features ("#tnum=1"); words end at blanks and commas. Its limit on the
// size is kept too.
std::optional<FontSize> pangoFontSize(std::string_view description) {
  constexpr std::string_view kWordEnds = " \t\r\n,";
  for (std::string_view rest = description;;) {
    const size_t end = rest.find_last_not_of(kWordEnds);
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, end + 1);
    const size_t start = rest.find_last_of(kWordEnds) + 1;  // npos + 1 is 0
    std::string_view word = rest.substr(start);
    rest = rest.substr(0, start);
    if (word.starts_with('@') || word.starts_with('#')) continue;
    FontSize size;
    if (word.ends_with("px")) {
      size.pixels = true;
      word.remove_suffix(2);
    }
    const auto value = numberIn<double>(word);
    if (!value || !(*value > 0 && *value <= 1e6)) return std::nullopt;
    size.value = *value;
    return size;
  }
}

// Byte order, three unused bytes, the serial, the count; then each setting:
// its type, an unused byte, its name's length, the name padded to four
// bytes, the serial of its last change, and its value: an integer, a
// string with its length and padding, or a colour of four 16-bit parts.
DesktopSettings parseXSettings(std::string_view property) {
  DesktopSettings settings;
  XSettingsBytes in(property);
  if (!in.has(12)) return settings;
  in.msbFirst = in.card8() == 1;
  in.skip(7);
  const uint32_t count = in.card(4);
  for (uint32_t i = 0; i < count && in.has(4); ++i) {
    const uint8_t type = in.card8();
    in.skip(1);
    const size_t nameLength = in.card(2);
    if (!in.has(padded(nameLength) + 4)) break;
    const std::string_view gtkName = gtkNameOf(in.take(nameLength));
    in.skip(padded(nameLength) - nameLength + 4);
    if (type == 0 && in.has(4)) {
      settings.take(gtkName, int32_t(in.card(4)));
    } else if (type == 1 && in.has(4)) {
      const size_t length = in.card(4);
      if (!in.has(padded(length))) break;
      const std::string_view text = in.take(length);
      in.skip(padded(length) - length);
      if (!gtkName.empty()) settings.take(gtkName, text);
    } else if (type == 2 && in.has(8)) {
      in.skip(8);
    } else {
      break;  // an unknown type has no length to go by
    }
  }
  return settings;
}

DesktopSettings parseGtkSettingsIni(std::string_view text) {
  DesktopSettings settings;
  bool inSettings = false;
  for (const std::string& rawLine : splitAt(std::string(text), '\n')) {
    const std::string_view line = trimmed(rawLine);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      inSettings = line == "[Settings]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSettings || equals == std::string_view::npos) continue;
    settings.take(trimmed(line.substr(0, equals)), line.substr(equals + 1));
  }
  return settings;
}

std::vector<std::string> gtkSettingsFolders() {
  std::vector<std::string> folders = {"/usr/share", "/etc"};
  const std::string configDirs = envValue("XDG_CONFIG_DIRS");
  std::vector<std::string> systemConfig =
      splitAt(configDirs.empty() ? "/etc/xdg" : configDirs, ':');
  folders.insert(folders.end(), systemConfig.rbegin(), systemConfig.rend());
  const std::string configHome = envValue("XDG_CONFIG_HOME");
  if (configHome.starts_with('/')) {
    folders.push_back(configHome);
  } else if (const std::string home = envValue("HOME"); !home.empty()) {
    folders.push_back(home + "/.config");
  }
  return folders;
}

namespace {

// Far more than any settings.ini holds.
constexpr size_t kSettingsFileBound = 1 << 20;

// A settings.ini's text, if it is a plain file within the bound: one that
// never ends (a link to /dev/zero) reads as none, and a FIFO holds nothing up.
std::string readSettingsFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    ssize_t got;
    while (text.size() <= kSettingsFileBound && (got = read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, size_t(got));
    }
    if (text.size() > kSettingsFileBound) text.clear();
  }
  close(fd);
  return text;
}

}  // namespace

DesktopSettings readGtkSettingsFiles(const std::vector<std::string>& folders) {
  DesktopSettings settings;
  for (const std::string& folder : folders) {
    if (!folder.starts_with('/')) continue;
    settings =
        parseGtkSettingsIni(readSettingsFile(folder + "/gtk-3.0/settings.ini")).over(settings);
  }
  return settings;
}

}  // namespace ostrel
