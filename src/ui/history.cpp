#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>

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

}  // namespace

void showHistory() {
  PathListView* list = historyList();
  const auto handle = getConn();
  if (!handle) return;
  auto paths = handle->readPaths();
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
