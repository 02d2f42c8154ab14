#include "ui/history.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QStringList>
#include <QStringListModel>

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
  setEntryText(window().cmdEntry, historyView->rowText(row));
}

void onHistoryTapped(int row) {
  const QString path = historyView->rowText(row);
  const int first = historyView->rows->stringList().indexOf(path);
  if (first >= 0) historyView->selectRow(first);
}

void onHistoryDoubleTapped(int row) { execProg(fromQ(historyView->rowText(row))); }

void createHistoryList() {
  historyView = new PathListView(new QStringListModel);
  historyView->rows->setParent(historyView);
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
  const auto paths = handle->readPaths();
  if (!paths) return;
  QStringList rows;
  rows.reserve(qsizetype(paths->size()));
  for (const std::string& path : *paths) rows.push_back(toQ(path));
  historyView->rows->setStringList(rows);
  historyView->unselectAll();
  window().historyScroll->show();
  window().mainWindow->show();
}

PathListView* historyList() { return historyView; }

}  // namespace ostrel
