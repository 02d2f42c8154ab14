#include "ui/desktop.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyleHints>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/configdir.h"
#include "ui/x11.h"

namespace ostrel {
namespace {

// Long enough for files on a local disk; a HOME on a mount that stalls
// costs the user's settings for this run, not the window.
constexpr std::chrono::milliseconds kThreadWait{50};

template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XReply<Reply> reply(Reply* answer) {
  return XReply<Reply>(answer, &std::free);
}

// The XSETTINGS owner's settings, as their bytes: the selection
// _XSETTINGS_S<screen> names the window that holds them. None without an
// owner. Three round trips to the X server, on the UI thread as Qt's own are.
std::optional<std::string> xsettingsProperty(xcb_connection_t* connection) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  std::free(host);
  const std::string selection = "_XSETTINGS_S" + std::to_string(screen);
  constexpr std::string_view kProperty = "_XSETTINGS_SETTINGS";
  const auto selectionAsked =
      xcb_intern_atom(connection, 1, uint16_t(selection.size()), selection.data());
  const auto propertyAsked =
      xcb_intern_atom(connection, 1, uint16_t(kProperty.size()), kProperty.data());
  const auto selectionAtom = reply(xcb_intern_atom_reply(connection, selectionAsked, nullptr));
  const auto propertyAtom = reply(xcb_intern_atom_reply(connection, propertyAsked, nullptr));
  if (!selectionAtom || !propertyAtom || selectionAtom->atom == XCB_ATOM_NONE ||
      propertyAtom->atom == XCB_ATOM_NONE)
    return std::nullopt;
  const auto owner = reply(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selectionAtom->atom), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  // A quarter of a megabyte, in 32-bit units: far more than any desktop sets.
  const auto property =
      reply(xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, owner->owner, propertyAtom->atom,
                                                    propertyAtom->atom, 0, 1 << 16),
                                   nullptr));
  if (!property || property->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(property.get())),
                     size_t(xcb_get_property_value_length(property.get())));
}

DesktopSettings fromXSettings() {
  xcb_connection_t* connection = xConnection();
  const std::optional<std::string> property =
      connection != nullptr ? xsettingsProperty(connection) : std::nullopt;
  return property ? parseXSettings(*property) : DesktopSettings{};
}

// GSettings through GIO, loaded only here: Ostrel links no GIO, so a start
// on X never maps it. The few calls are declared here, their types opaque.
class Gio {
 public:
  Gio() : library(dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
    if (library == nullptr) return;
    complete = find(schemaSource, "g_settings_schema_source_get_default") &&
               find(lookUp, "g_settings_schema_source_lookup") &&
               find(hasKey, "g_settings_schema_has_key") &&
               find(unrefSchema, "g_settings_schema_unref") &&
               find(newSettings, "g_settings_new_full") && find(value, "g_settings_get_value") &&
               find(isOfType, "g_variant_is_of_type") && find(string, "g_variant_get_string") &&
               find(int32, "g_variant_get_int32") && find(boolean, "g_variant_get_boolean") &&
               find(unrefValue, "g_variant_unref") && find(unrefObject, "g_object_unref");
  }
  // Unloading GIO, whose types stay registered, is not safe.
  Gio(const Gio&) = delete;
  Gio& operator=(const Gio&) = delete;

  // Each key of the schema that exists, with a value of the type GTK reads.
  void read(const char* schemaId, std::initializer_list<std::pair<const char*, const char*>> keys,
            DesktopSettings& settings) const {
    if (!complete) return;
    void* source = schemaSource();
    // Opening a schema that is not installed would abort the process.
    void* schema = source != nullptr ? lookUp(source, schemaId, 1) : nullptr;
    if (schema == nullptr) return;
    void* gsettings = newSettings(schema, nullptr, nullptr);
    for (const auto& [key, gtkName] : keys) {
      if (hasKey(schema, key) == 0) continue;
      void* variant = value(gsettings, key);
      if (isOfType(variant, "s") != 0) {
        settings.take(gtkName, string(variant, nullptr));
      } else if (isOfType(variant, "i") != 0) {
        settings.take(gtkName, int32(variant));
      } else if (isOfType(variant, "b") != 0) {
        settings.take(gtkName, boolean(variant) != 0 ? 1 : 0);
      }
      unrefValue(variant);
    }
    unrefObject(gsettings);
    unrefSchema(schema);
  }

 private:
  void* library;
  bool complete = false;
  void* (*schemaSource)() = nullptr;
  void* (*lookUp)(void*, const char*, int) = nullptr;
  int (*hasKey)(void*, const char*) = nullptr;
  void (*unrefSchema)(void*) = nullptr;
  void* (*newSettings)(void*, void*, const char*) = nullptr;
  void* (*value)(void*, const char*) = nullptr;
  int (*isOfType)(void*, const char*) = nullptr;
  const char* (*string)(void*, size_t*) = nullptr;
  int32_t (*int32)(void*) = nullptr;
  int (*boolean)(void*) = nullptr;
  void (*unrefValue)(void*) = nullptr;
  void (*unrefObject)(void*) = nullptr;

  template <typename Function>
  bool find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
  }
};

// Where GTK on Wayland reads them.
DesktopSettings fromGSettings() {
  DesktopSettings settings;
  const Gio gio;
  gio.read("org.gnome.desktop.interface",
           {{"font-name", "gtk-font-name"},
            {"cursor-blink", "gtk-cursor-blink"},
            {"cursor-blink-time", "gtk-cursor-blink-time"},
            {"icon-theme", "gtk-icon-theme-name"}},
           settings);
  gio.read(
      "org.gnome.desktop.peripherals.mouse",
      {{"double-click", "gtk-double-click-time"}, {"drag-threshold", "gtk-dnd-drag-threshold"}},
      settings);
  return settings;
}

void applyToQt(const DesktopSettings& settings) {
  QStyleHints* hints = QGuiApplication::styleHints();
  if (settings.doubleClickMs) hints->setMouseDoubleClickInterval(*settings.doubleClickMs);
  if (settings.dragThreshold) hints->setStartDragDistance(*settings.dragThreshold);
  if (settings.cursorBlink == false) {
    hints->setCursorFlashTime(0);
  } else if (settings.cursorBlinkMs) {
    hints->setCursorFlashTime(*settings.cursorBlinkMs);
  }
  if (settings.iconTheme) QIcon::setThemeName(QString::fromUtf8(*settings.iconTheme));
  if (settings.fontSize) {
    QFont font = QApplication::font();
    if (settings.fontSize->pixels) {
      font.setPixelSize(std::max(1, int(std::lround(settings.fontSize->value))));
    } else {
      font.setPointSizeF(settings.fontSize->value);
    }
    QApplication::setFont(font);
  }
}

}  // namespace

// Between the thread and apply(): the thread's answer, or what is to be
// done with it once apply() has gone on without it.
struct GtkDesktopSettings::Found {
  Reader read;
  bool onX = false;
  bool onWayland = false;
  std::mutex mutex;
  std::condition_variable came;
  std::optional<FromThread> settings;
  std::function<void(const FromThread&)> late;
  DesktopSettings applied;  // what went to Qt last

  DesktopSettings together(const DesktopSettings& fromX, const FromThread& read) const {
    return fromX.over(onWayland ? read.gsettings.over(read.files) : read.files);
  }
};

GtkDesktopSettings::GtkDesktopSettings()
    : GtkDesktopSettings(
          [folders = gtkSettingsFolders(), onWayland = !envValue("WAYLAND_DISPLAY").empty()] {
            FromThread read{.files = readGtkSettingsFiles(folders), .gsettings = {}};
            if (onWayland) read.gsettings = fromGSettings();
            return read;
          }) {}

GtkDesktopSettings::GtkDesktopSettings(Reader read) {
  if (!qtPicksGtkTheme(DesktopEnvironment::current())) return;
  QGuiApplication::setDesktopSettingsAware(false);
  found = std::make_shared<Found>();
  found->read = std::move(read);
  const auto answer = [found = found](FromThread settings) {
    std::unique_lock lock(found->mutex);
    if (const auto late = std::exchange(found->late, {})) {
      lock.unlock();
      return late(settings);
    }
    found->settings = std::move(settings);
    found->came.notify_all();
  };
  try {
    // Not joined: a file or a bus that never answers keeps it for good.
    std::thread([answer, read = found->read] { answer(read()); }).detach();
  } catch (const std::system_error&) {
    answer({});
  }
}

void GtkDesktopSettings::apply(const Inbox& inbox) const {
  if (!found) return;
  found->onX = QGuiApplication::platformName() == "xcb";
  found->onWayland = QGuiApplication::platformName().startsWith("wayland");
  const DesktopSettings fromX = found->onX ? fromXSettings() : DesktopSettings{};
  std::unique_lock lock(found->mutex);
  if (found->came.wait_for(lock, kThreadWait, [this] { return found->settings.has_value(); })) {
    found->applied = found->together(fromX, *found->settings);
    return applyToQt(found->applied);
  }
  found->applied = fromX;
  applyToQt(fromX);
  // One change of the font lays every widget out once more.
  found->late = [inbox, fromX, found = found](const FromThread& read) {
    inbox.post([found, settings = found->together(fromX, read)] {
      {
        const std::lock_guard lock(found->mutex);
        found->applied = settings;
      }
      applyToQt(settings);
    });
  };
}

std::function<bool()> GtkDesktopSettings::stillApplied() const {
  if (!found) return [] { return true; };
  return [found = found] {
    // The window system first, while the application object surely is;
    // then the files, which may wait.
    const DesktopSettings fromX = found->onX ? fromXSettings() : DesktopSettings{};
    const DesktopSettings now = found->together(fromX, found->read());
    const std::lock_guard lock(found->mutex);
    return now == found->applied;
  };
}

}  // namespace ostrel
