#pragma once
#include <QObject>
#include <functional>
#include <future>
#include <optional>

#include "core/once.h"
#include "core/paths.h"
#include "core/workers.h"
#include "ui/inbox.h"
#include "ui/window.h"

namespace ostrel {

class PathListView;

// The history read on the store's thread as soon as the process starts: it
// needs no window system, so it is there by the time the window is built.
using HistoryRead = std::shared_future<std::optional<PathList>>;
HistoryRead readHistoryAhead(SerialJobs& store);

// The history list below the entries. A tap on a row puts its path into
// cmdEntry; what a double tap does is wired by whoever builds the window.
class HistoryList : public QObject {
 public:
  HistoryList(const Window& window, Inbox inbox, SerialJobs& store, HistoryRead ahead);

  // Reloads the list from the store. The rows come when the store has
  // answered, on the UI thread; then then() runs. A store that cannot be
  // read leaves the rows as they were, and then() does not run. The history
  // read ahead is taken at once when it is there.
  void reloadHistory(std::function<void()> then = {});
  // The same, with the history list shown at once.
  void showHistory(std::function<void()> then = {});
  // Reloads the list only if the store has changed since it was last read:
  // for a window made ahead of its showing.
  void reloadIfChanged();

  // Created on first use.
  PathListView* historyList();

 private:
  void fill(std::optional<PathList> paths, const std::function<void()>& then);
  void makeList();

  const Window& window;
  const Inbox inbox;
  SerialJobs& store;
  HistoryRead ahead;
  Once historyListOnce;
  PathListView* list = nullptr;
};

}  // namespace ostrel
