#pragma once
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/files.h"
#include "core/launch.h"
#include "core/workers.h"
#include "ui/inbox.h"

class QLineEdit;

namespace ostrel {

// The launcher: starts a program directly with the words of an argument
// text, or inside a new terminal. The status query runs on a worker, so a
// path on a file system that does not answer holds nothing up; of launches
// still waiting for theirs, only the newest starts.
class Launcher : public QObject {
 public:
  // What a launch answered: false when the path cannot be queried, names a
  // folder, or its program could not be started; true when it started, or
  // when the file has no execute bit and nothing was to start.
  using Done = std::function<void(bool)>;

  Launcher(Inbox inbox, std::shared_ptr<FileSystem> files, Pool& workers, SerialJobs& store);
  // The end: a launch whose status query answers within a quarter of a
  // second still starts, and is recorded; one held by a mount that does
  // not answer is dropped, and none starts after this. Once.
  void finish();
  ~Launcher() override { finish(); }

  // Starts path with the words of argText; then() gets the answer on the
  // UI thread, unless a newer launch came first.
  void execProg(const std::string& path, const std::string& argText, Done then = {});
  // Starts path inside a new terminal, by the same rules.
  void execProgInTerminal(const std::string& path, const std::string& argText);

  // The argument entry with its change handler.
  QLineEdit* makeArgsEntry();

 private:
  // Whether a program may still start. Each start is counted in under the
  // lock and made outside it, so a start that hangs (the program's file on
  // a mount that holds open()) holds its own worker and no other start.
  // The end shuts it, and gives the starts under way a moment to finish,
  // each with its row.
  class StartGate {
   public:
    bool enter();  // false once shut
    // Ends a start; record() runs unless the end stopped waiting for it.
    void leave(const std::function<void()>& record);
    void shut(std::chrono::milliseconds grace);

   private:
    std::mutex mutex;
    std::condition_variable left;
    int starting = 0;
    bool closed = false;
    bool abandoned = false;  // the end went on without the starts under way
  };

  void launch(const std::string& path, Words argv, Done then);
  void waitFor(const std::set<MountId>& mounts, const std::function<void()>& again);

  const Inbox inbox;
  const std::shared_ptr<FileSystem> files;
  Pool& workers;
  SerialJobs& store;
  const std::shared_ptr<StartGate> gate = std::make_shared<StartGate>();
  bool finished = false;
  Inbox::Line launches;
};

}  // namespace ostrel
