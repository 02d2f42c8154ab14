#pragma once
#include <functional>
#include <memory>

#include "core/desktop.h"
#include "ui/inbox.h"

namespace ostrel {

// On a desktop that Qt takes for a GTK one, Qt loads its GTK theme plugin,
// and GTK with it: half the files the process opens, a third more memory
// and tens of milliseconds at every start, for the interface font's size,
// the double-click time, the cursor's blink, the drag threshold and the
// icon theme. There Qt is told to leave the desktop alone, and those
// settings are read as GTK reads them, without GTK. Elsewhere (KDE, whose
// theme is built into Qt, a theme the user named, any other desktop) Qt
// goes its own way.
class GtkDesktopSettings {
 public:
  // What the thread reads: GTK's settings.ini files, and on Wayland
  // GSettings over them.
  struct FromThread {
    DesktopSettings files;
    DesktopSettings gsettings;
  };
  using Reader = std::function<FromThread()>;

  // Before the application object: decides, and sends a thread for what
  // may wait on the outside world (files in HOME, GSettings). A test may
  // give what the thread reads.
  GtkDesktopSettings();
  explicit GtkDesktopSettings(Reader read);
  // Once the application object exists, before the first widget: the
  // settings go to Qt. What the thread has not answered within a few
  // hundredths of a second goes to Qt when it comes, through the inbox.
  void apply(const Inbox& inbox) const;

  // Whether the desktop's settings are still those that went to Qt, as the
  // window system and the files answer now; for a window made ahead. The
  // check is for any thread, and may wait on the files.
  std::function<bool()> stillApplied() const;

 private:
  struct Found;
  std::shared_ptr<Found> found;
};

}  // namespace ostrel
