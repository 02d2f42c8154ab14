#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>

#include "core/history.h"
#include "ui/launch.h"
#include "ui/main.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"
#include "ui/search.h"

namespace ostrel {
namespace {

PathListView* historyView = nullptr;

void onHistoryChosen(int row) {
  if (const auto path = historyView->pathAt(row)) setEntryText(window().cmdEntry, toQ(*path));
}

// Selects the first row holding the tapped row's path.
void onHistoryTapped(int row) {
  const auto path = historyView->pathAt(row);
  if (!path) return;
  const PathList& paths = historyView->paths();
  historyView->selectRow(int(std::find(paths.begin(), paths.end(), *path) - paths.begin()));
}

void onHistoryDoubleTapped(int row) {
  if (const auto path = historyView->pathAt(row)) execProg(*path);
}

void createHistoryList() {
  historyView = new PathListView;
  historyView->setAccessibleName(QString::fromUtf8("运行历史"));
  historyView->setAccessibleDescription(QString::fromUtf8("最近运行的在前；单击放入程序输入框，双击再次运行"));
  // A press on a row leaves the keyboard focus where it was.
  historyView->setFocusPolicy(Qt::TabFocus);
  historyView->setDoubleTaps(true);
  QObject::connect(historyView, &PathListView::chosen, onHistoryChosen);
  QObject::connect(historyView, &PathListView::tapped, onHistoryTapped);
  QObject::connect(historyView, &PathListView::doubleTapped, onHistoryDoubleTapped);
  window().historyScroll->setWidget(historyView);
}

}  // namespace

void showHistory() {
  if (historyView == nullptr) createHistoryList();
  const auto handle = getConn();
  if (!handle) return;
  auto paths = handle->readPaths();
  if (!paths) return;
  historyView->setPaths(std::move(*paths));
  historyView->unselectAll();
  window().historyScroll->show();
  window().mainWindow->show();
}

PathListView* historyList() { return historyView; }

}  // namespace ostrel
