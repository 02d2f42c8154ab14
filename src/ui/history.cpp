/*
 * Carries history rows from the store's thread to a list widget on the UI thread. Reading, and the
 * stamp that tells whether a reread is needed, stay in jobs on the store; reload jobs hand their
 * rows through the inbox to fill, which alone replaces those in the list. The first reload uses up
 * the read made ahead, and later ones read afresh.
 */
#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "core/history.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"

namespace ostrel {
namespace {

// The stamp of the history as last read; the store's thread's alone.
std::string& stampRead() {
  static std::string stamp;
  return stamp;
}

// The stamp is taken before the rows: a write landing between the two leaves an old stamp beside
// new rows, so the next check reads once more instead of missing it.
std::optional<PathList> readHistory() {
  stampRead() = historyStamp(getDbPath());
  const auto handle = getConn();
  return handle ? handle->readPaths() : std::nullopt;
}

}  // namespace

HistoryRead readHistoryAhead(SerialJobs& store) {
  auto read = std::make_shared<std::promise<std::optional<PathList>>>();
  HistoryRead ahead = read->get_future().share();
  store.post([read] { read->set_value(readHistory()); });
  return ahead;
}

HistoryList::HistoryList(const Window& window, Inbox inbox, SerialJobs& store, HistoryRead ahead)
    : window(window), inbox(inbox), store(store), ahead(std::move(ahead)) {}

void HistoryList::showHistory(std::function<void()> then) {
  window.historyScroll->show();
  reloadHistory(std::move(then));
}

void HistoryList::reloadHistory(std::function<void()> then) {
  historyList();
  if (ahead.valid() && ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    return fill(std::exchange(ahead, {}).get(), then);
  }
  // A read ahead still under way comes first in the store's queue.
  store.post([ahead = std::exchange(ahead, {}), inbox = inbox, then, this] {
    auto paths = ahead.valid() ? ahead.get() : readHistory();
    inbox.post([this, paths = std::move(paths), then]() mutable { fill(std::move(paths), then); });
  });
}

// The list must exist before the rows arrive, since neither this method nor fill creates it. An
// empty stamp counts as a change.
void HistoryList::reloadIfChanged() {
  store.post([inbox = inbox, this] {
    const std::string stamp = historyStamp(getDbPath());
    if (!stamp.empty() && stamp == stampRead()) return;
    inbox.post([this, paths = readHistory()]() mutable { fill(std::move(paths), {}); });
  });
}

void HistoryList::fill(std::optional<PathList> paths, const std::function<void()>& then) {
  if (!paths) return;
  list->setPaths(std::move(*paths));
  list->unselectAll();
  if (then) then();
}

PathListView* HistoryList::historyList() {
  historyListOnce.run([this] {
    makeList();
    return true;
  });
  return list;
}

void HistoryList::makeList() {
  list = new PathListView;
  list->setAccessibleName(QString::fromUtf8("运行历史"));
  list->setAccessibleDescription(
      QString::fromUtf8("最近运行的在前；单击放入程序输入框，双击再次运行"));
  // A press on a row leaves the keyboard focus where it was.
  list->setFocusPolicy(Qt::TabFocus);
  list->setDoubleTaps(true);
  connect(list, &PathListView::chosen, this, [this](int row) {
    if (const auto path = list->pathAt(row)) setEntryText(window.cmdEntry, toQ(*path));
  });
  // Selects the first row holding the tapped row's path.
  connect(list, &PathListView::tapped, this, [this](int row) {
    const auto path = list->pathAt(row);
    if (!path) return;
    const PathList& paths = list->paths();
    // With rows a, b, a, a tap on row 2 finds a at index 0 and selects row 0.
    list->selectRow(int(std::find(paths.begin(), paths.end(), *path) - paths.begin()));
  });
  // The scroll area owns the list from here on, so nothing in this class deletes it.
  window.historyScroll->setWidget(list);
}

}  // namespace ostrel
