#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/files.h"
#include "core/launch.h"
#include "core/workers.h"
#include "ui/inbox.h"
#include "ui/window.h"

class QLineEdit;

namespace ostrel {

// The launcher: starts the program of the command entry, directly with the
// words of argsEntry or inside a new terminal. The status query runs on a
// worker, so a path on a file system that does not answer holds nothing
// up; of launches still waiting for theirs, only the newest starts.
class Launcher : public QObject {
 public:
  // What a launch answered: false when the path cannot be queried or names
  // a folder; true otherwise, started or not.
  using Done = std::function<void(bool)>;

  Launcher(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files, Pool& workers,
           SerialJobs& store);
  // The end: a launch whose status query answers within a quarter of a
  // second still starts, and is recorded; one held by a mount that does
  // not answer is dropped, and none starts after this. Once.
  void finish();
  ~Launcher() override { finish(); }

  // Starts path with the words of argsEntry, taken now; then() gets the
  // answer on the UI thread, unless a newer launch came first.
  void execProg(const std::string& path, Done then = {});
  // Starts the path in cmdEntry inside a new terminal, by the same rules.
  void execProgInTerminal();

  // The Run button: keypad Enter delivered to cmdEntry.
  void pressRun();

  // The argument entry with its change handler.
  QLineEdit* makeArgsEntry();

 private:
  // Whether a launch may still start: it starts, and is recorded, under the
  // lock, so none starts once the end has shut it, and none goes without
  // its row.
  struct Gate {
    std::timed_mutex mutex;
    std::atomic<bool> shut{false};
  };

  void launch(const std::string& path, Words argv, Done then);
  void waitFor(const std::set<MountId>& mounts, const std::function<void()>& again);

  const Window& window;
  const Inbox inbox;
  const std::shared_ptr<FileSystem> files;
  Pool& workers;
  SerialJobs& store;
  const std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  Inbox::Line launches;
};

}  // namespace ostrel
