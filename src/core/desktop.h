#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// On the desktops that Qt takes for GTK ones, Qt loads its GTK theme plugin,
// and with it GTK itself, only to learn a few of the desktop's settings.
// These are those settings, read where GTK reads them: XSETTINGS on X,
// GSettings on Wayland, GTK's settings.ini files beneath both.

// The interface font's size: points, or pixels.
struct FontSize {
  double value = 0;
  bool pixels = false;
  bool operator==(const FontSize&) const = default;
};

struct DesktopSettings {
  std::optional<FontSize> fontSize = std::nullopt;
  std::optional<int> doubleClickMs = std::nullopt;
  std::optional<bool> cursorBlink = std::nullopt;
  std::optional<int> cursorBlinkMs = std::nullopt;  // one whole cycle, on and off
  std::optional<int> dragThreshold = std::nullopt;  // pixels
  std::optional<std::string> iconTheme = std::nullopt;
  bool operator==(const DesktopSettings&) const = default;

  // Takes a setting by GTK's name for it ("gtk-font-name"); names it does
  // not know, and values that make no sense for the name, are passed over.
  void take(std::string_view gtkName, std::string_view text);
  void take(std::string_view gtkName, int number);

  // These settings, each missing one taken from `beneath`.
  DesktopSettings over(const DesktopSettings& beneath) const;
};

// The variables by which Qt picks its platform theme.
struct DesktopEnvironment {
  std::string platformTheme = {};   // QT_QPA_PLATFORMTHEME
  std::string currentDesktop = {};  // XDG_CURRENT_DESKTOP
  std::string desktopSession = {};  // DESKTOP_SESSION
  bool kdeFullSession = false;      // KDE_FULL_SESSION
  bool gnomeSessionId = false;      // GNOME_DESKTOP_SESSION_ID

  static DesktopEnvironment current();
};

// Whether Qt, left to itself, would load its GTK theme plugin: on a desktop
// it counts among the GTK ones, unless the user named a theme.
bool qtPicksGtkTheme(const DesktopEnvironment& env);

// The size at the end of a Pango font description, "Sans Bold 10.5" or
// "Cantarell 14px"; none when it names no size that can be used.
std::optional<FontSize> pangoFontSize(std::string_view description);

// The _XSETTINGS_SETTINGS property of the XSETTINGS owner, as its bytes.
// A property cut short gives what came before the cut.
DesktopSettings parseXSettings(std::string_view property);

// A settings.ini of GTK's: the [Settings] group of a key file.
DesktopSettings parseGtkSettingsIni(std::string_view text);

// The folders of GTK's settings.ini files, as GTK reads them: the
// system's, then those of XDG_CONFIG_DIRS, then the user's, each over those
// before. From the environment, so on the thread that may change it.
std::vector<std::string> gtkSettingsFolders();

// Their gtk-3.0/settings.ini files, any thread.
DesktopSettings readGtkSettingsFiles(const std::vector<std::string>& folders);

}  // namespace ostrel
