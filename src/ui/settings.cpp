#include "ui/settings.h"

#include <chrono>
#include <memory>

namespace ostrel {
namespace {

// A pick always gives a folder; an empty one was not picked.
void fillUnpicked(MyConfig& folders, const std::optional<MyConfig>& read) {
  if (!read) return;
  if (folders.fileDir.empty()) folders.fileDir = read->fileDir;
  if (folders.folderDir.empty()) folders.folderDir = read->folderDir;
}

}  // namespace

SettingsFile::SettingsFile(SerialJobs& thread) : thread(thread) { reload(); }

void SettingsFile::reload() {
  auto promise = std::make_shared<std::promise<std::optional<MyConfig>>>();
  fromFile = promise->get_future().share();
  caughtUp = false;
  lastFileDir.clear();
  lastFolderDir.clear();
  thread.post([promise] { promise->set_value(loadConfig()); });
}

void SettingsFile::catchUp() {
  if (caughtUp || fromFile.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  caughtUp = true;
  MyConfig folders{lastFileDir, lastFolderDir};
  fillUnpicked(folders, fromFile.get());
  lastFileDir = folders.fileDir;
  lastFolderDir = folders.folderDir;
}

// The read comes before the write on the thread, so the write knows what
// it read, whether the window caught up or not.
SettingsFile::~SettingsFile() {
  catchUp();
  thread.post([read = fromFile, folders = MyConfig{lastFileDir, lastFolderDir},
               caughtUp = caughtUp]() mutable {
    if (!caughtUp) fillUnpicked(folders, read.get());
    saveConfig(folders);
  });
}

}  // namespace ostrel
