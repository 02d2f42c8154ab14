#pragma once
#include <future>

#include "core/desktop.h"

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
  // Before the application object: decides, and sends a thread for what
  // may wait on the outside world (files in HOME, GSettings).
  GtkDesktopSettings();
  // Once the application object exists, before the first widget: the
  // settings go to Qt. What the thread has not answered within a few
  // hundredths of a second is left at Qt's default.
  void apply() const;

 private:
  struct FromThread {
    DesktopSettings files;      // GTK's settings.ini
    DesktopSettings gsettings;  // on Wayland, over the files
  };
  std::shared_future<FromThread> fromThread;
};

}  // namespace ostrel
