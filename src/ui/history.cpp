#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "core/history.h"
#include "core/once.h"
#include "ui/pathlist.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
#include "ui/window.h"

namespace ostrel {
namespace {

void onHistoryChosen(int row) {
  if (const auto path = historyList()->pathAt(row)) setEntryText(window().cmdEntry, toQ(*path));
}

// Selects the first row holding the tapped row's path.
void onHistoryTapped(int row) {
  const auto path = historyList()->pathAt(row);
  if (!path) return;
  const PathList& paths = historyList()->paths();
  historyList()->selectRow(int(std::find(paths.begin(), paths.end(), *path) - paths.begin()));
}

PathListView* createHistoryList() {
  auto* view = new PathListView;
  view->setAccessibleName(QString::fromUtf8("运行历史"));
  view->setAccessibleDescription(
      QString::fromUtf8("最近运行的在前；单击放入程序输入框，双击再次运行"));
  // A press on a row leaves the keyboard focus where it was.
  view->setFocusPolicy(Qt::TabFocus);
  view->setDoubleTaps(true);
  QObject::connect(view, &PathListView::chosen, onHistoryChosen);
  QObject::connect(view, &PathListView::tapped, onHistoryTapped);
  window().historyScroll->setWidget(view);
  return view;
}

std::optional<PathList> readHistory() {
  const auto handle = getConn();
  return handle ? handle->readPaths() : std::nullopt;
}

using HistoryRead = std::shared_future<std::optional<PathList>>;
HistoryRead readAhead;

void fill(std::optional<PathList> paths, const std::function<void()>& then) {
  if (!paths) return;
  historyList()->setPaths(std::move(*paths));
  historyList()->unselectAll();
  if (then) then();
}

// The read ahead once, if it is there; otherwise none.
std::optional<std::optional<PathList>> takeReadAhead() {
  if (!readAhead.valid() ||
      readAhead.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return std::nullopt;
  return std::exchange(readAhead, {}).get();
}

}  // namespace

void readHistoryAhead() {
  auto read = std::make_shared<std::promise<std::optional<PathList>>>();
  readAhead = read->get_future().share();
  historyStore().post([read] { read->set_value(readHistory()); });
}

void showHistory(std::function<void()> then) {
  window().historyScroll->show();
  reloadHistory(std::move(then));
}

void reloadHistory(std::function<void()> then) {
  historyList();
  if (auto ahead = takeReadAhead()) return fill(std::move(*ahead), then);
  // A read ahead still under way comes first in the store's queue.
  historyStore().post([ahead = std::exchange(readAhead, {}), then] {
    auto paths = ahead.valid() ? ahead.get() : readHistory();
    postToUi([paths = std::move(paths), then]() mutable { fill(std::move(paths), then); });
  });
}

PathListView* historyList() {
  static Once historyListOnce;
  static PathListView* view = nullptr;
  historyListOnce.run([] {
    view = createHistoryList();
    return true;
  });
  return view;
}

}  // namespace ostrel
