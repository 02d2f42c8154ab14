#pragma once
#include <future>
#include <optional>

#include "core/settings.h"
#include "core/workers.h"

namespace ostrel {

// The settings file as the window has it: read on a thread of its own as
// the window is made, and written there as it goes, so that a HOME on a
// mount that does not answer holds that thread and not the window, and the
// end waits for it as long as it waits for the store's writes.
class SettingsFile {
 public:
  explicit SettingsFile(SerialJobs& thread);
  // Written with the folders as they stand.
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The folders read, once they are there, become the window's, each
  // unless a pick of this run came first. Before a picker reads them.
  void catchUp();
  // Reads the file again, for a window made ahead of its showing: the
  // window's folders are those read now.
  void reload();

 private:
  SerialJobs& thread;
  std::shared_future<std::optional<MyConfig>> fromFile;
  bool caughtUp = false;
};

}  // namespace ostrel
