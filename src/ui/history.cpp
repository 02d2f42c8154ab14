#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>
#include <future>
#include <system_error>

#include "core/history.h"
#include "core/once.h"
#include "ui/pathlist.h"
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

std::future<std::optional<PathList>> historyReadAhead;

// The history read ahead, once; a read of the store when there is none.
std::optional<PathList> takeHistory() {
  return historyReadAhead.valid() ? historyReadAhead.get() : readHistory();
}

}  // namespace

void readHistoryAhead() {
  try {
    historyReadAhead = std::async(std::launch::async, readHistory);
  } catch (const std::system_error&) {
    // Then the first showHistory() reads it.
  }
}

void showHistory() {
  PathListView* list = historyList();
  auto paths = takeHistory();
  if (!paths) return;
  list->setPaths(std::move(*paths));
  list->unselectAll();
  showListArea(ListArea::History);
  window().mainWindow->show();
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
