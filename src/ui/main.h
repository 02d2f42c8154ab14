#pragma once
#include <QApplication>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "core/files.h"
#include "core/workers.h"
#include "ui/activation.h"
#include "ui/bus.h"
#include "ui/desktop.h"
#include "ui/history.h"
#include "ui/inbox.h"
#include "ui/keys.h"
#include "ui/launch.h"
#include "ui/picker.h"
#include "ui/search.h"
#include "ui/settings.h"
#include "ui/spare.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace ostrel {

// The application: its parts, each made in the order it depends on the
// parts before it, and each given the references it uses. They go in the
// reverse order, which is the order of the end: no answer is taken any
// more, the window leaves the screen, a launch asked for still starts, the
// workers are let go, the settings are written, the store's writes finish.
// A thread still held by the outside world (a mount, the bus) is not waited
// for: the process then ends at once, with status 0.
//
// The toolkit's application object is made here unless one exists (a
// test's); everything before it in the order is what needs no window system.
class Ostrel {
 public:
  explicit Ostrel(char* program);
  ~Ostrel();
  Ostrel(const Ostrel&) = delete;
  Ostrel& operator=(const Ostrel&) = delete;

  // Cold and warm starts share this sequence. The object is made ready to
  // map; a spare (spare.h) then waits for a command's start and takes it
  // over; exec() shows the window and runs the event loop until it ends.

  // For a spare: the window made up to its map, fonts and texts laid out,
  // it waits for a command's start; none when the spare is to end.
  std::unique_ptr<HandedStart> waitAsSpare(Spare& spare);
  // The command's start is the window's: the process becomes the command's,
  // the settings and the history are read as they are now, and the
  // command's signals, or its end, close the window in order.
  void takeOver(HandedStart& start);

  // Shows the window: from now on notifications are queued.
  void show();
  // Shows the window and runs the event loop until it ends.
  void exec();

  Window& mainWindow() { return window; }
  CommandSearch& commandSearch() { return search; }
  Launcher& programLauncher() { return launcher; }
  HistoryList& historyList() { return history; }
  Pickers& pathPickers() { return pickers; }
  SerialJobs& historyStore() { return store.jobs; }

 private:
  // Ends the process at once when it goes, if a part it was told of was
  // left running; not a process whose application object is another's,
  // such as a test's.
  struct EndGuard {
    bool leftRunning = false;
    bool ownsProcess = false;
    ~EndGuard();
  };
  // A thread for the outside world's work that must keep its order: the
  // history store's operations, or the settings file's. One locked or held
  // holds up its own jobs and nothing else; as it goes, its writes finish,
  // for as long as the end may wait.
  struct OwnThread {
    EndGuard& end;
    SerialJobs jobs;
    ~OwnThread();
  };

  bool setUpToolkit(char* program);
  std::shared_future<void> setUpSessionBus();
  InstalledTheme installTheme();
  void buildWindow();
  void submit(const QString& text);

  EndGuard end;
  SessionBusCheck busCheck;
  FontconfigWarmup fontconfig;
  GtkDesktopSettings desktop;
  // One operation at a time on the store also means one connection at a
  // time, as shared-cache mode needs. A store locked by another process
  // does not hold up the settings.
  OwnThread settingsThread;
  OwnThread store;
  SettingsFile settings;
  HistoryRead historyAhead;
  const bool busAnswered;
  SessionBusHidden busHidden;
  std::unique_ptr<QApplication> qt;
  const bool toolkit;
  std::shared_future<void> sessionBus;
  Inbox inbox;
  std::shared_ptr<FileSystem> files;
  Pool suggestionWorkers;
  Pool launchWorkers;
  Pool folderReads;
  FaceLookups faces;
  HeldKeys keys;
  InstalledTheme theme;
  Window window;
  CommandSearch search;
  Launcher launcher;
  Pickers pickers;
  HistoryList history;
  Inbox::Line edits;                      // a ticket for every change of the command text
  std::optional<FreshUserTime> userTime;  // for a window made ahead
};

// The whole program: settings, window, event loop, shutdown. Exit status 0.
// A spare waits for a command's start before it shows the window; one that
// gets none ends.
int runOstrel(char* program, bool spare);

}  // namespace ostrel
