#include "ui/search.h"

#include <QLineEdit>
#include <QScrollArea>

#include "core/configdir.h"
#include "ui/history.h"
#include "ui/launch.h"
#include "ui/main.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"

namespace ostrel {
namespace {

PathListView* maybeView = nullptr;

void showHistoryArea() {
  window().maybeScroll->hide();
  window().historyScroll->show();
}

void onCommandChanged() {
  const std::string text = cmdText().get();
  switch (queryText(text)) {
    case TextKind::Missing:
      matchPath(text);
      break;
    case TextKind::Directory:
      showSearchResult(listDir(text));
      window().historyScroll->hide();
      break;
    case TextKind::File:
      showHistoryArea();
      break;
  }
}

void onSuggestionChosen(int row) {
  const auto path = maybeView->pathAt(row);
  if (!path) return;
  setEntryText(window().cmdEntry, toQ(*path));
  // The focus goes back first: hiding the list while it holds the focus
  // would pass it on as if by Tab, which selects the whole entry.
  window().cmdEntry->setFocus();
  if (!path->ends_with('/')) {
    window().maybeScroll->hide();
    showHistory();
  }
  maybeView->unselectAll();
}

}  // namespace

Observable<std::string>& cmdText() {
  static Observable<std::string> value;
  return value;
}

void setEntryText(QLineEdit* entry, const QString& text) {
  if (entry->text() == text) return;
  const int column = entry->cursorPosition();
  entry->setText(text);
  entry->setCursorPosition(std::min(column, int(text.size())));
}

QLineEdit* makeEntry() {
  auto* entry = new QLineEdit;
  QObject::connect(entry, &QLineEdit::textChanged,
                   [](const QString& text) { cmdText().set(fromQ(text)); });
  cmdText().attach([entry] { setEntryText(entry, toQ(cmdText().get())); });
  cmdText().attach(onCommandChanged);
  QObject::connect(entry, &QLineEdit::returnPressed, [entry] { submitCommand(entry->text()); });
  return entry;
}

void matchPath(const std::string& text) {
  const auto found = matchCandidates(text, envValue("HOME"), envValue("PATH"));
  if (found) {
    showSearchResult(*found);
  } else {
    showHistoryArea();
  }
}

void showSearchResult(PathList paths) {
  if (paths.empty()) {
    showHistoryArea();
    return;
  }
  sortBytes(paths);
  updateMaybeList(std::move(paths));
  if (window().maybeScroll->widget() != maybeView) window().maybeScroll->setWidget(maybeView);
  window().historyScroll->hide();
  window().maybeScroll->show();
}

void updateMaybeList(PathList sorted) {
  if (maybeView == nullptr) {
    maybeView = new PathListView;
    maybeView->setAccessibleName(QString::fromUtf8("匹配的路径"));
    maybeView->setAccessibleDescription(QString::fromUtf8("选择一项放入程序输入框；以/结尾的是目录"));
    QObject::connect(maybeView, &PathListView::tapped, maybeView, &PathListView::selectRow);
    QObject::connect(maybeView, &PathListView::chosen, onSuggestionChosen);
  }
  maybeView->setPaths(std::move(sorted));
}

PathListView* maybeList() { return maybeView; }

}  // namespace ostrel
