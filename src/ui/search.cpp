#include "ui/search.h"

#include <QLineEdit>
#include <QScrollArea>

#include "core/configdir.h"
#include "core/once.h"
#include "core/search.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"
#include "ui/window.h"

namespace ostrel {
namespace {

CommandHandlers handlers;

void showSearchResult(PathList paths) {
  if (paths.empty()) return showListArea(ListArea::History);
  sortBytes(paths);
  maybeList()->setPaths(std::move(paths));
  showListArea(ListArea::Suggestions);
}

void matchPath(const std::string& text) {
  const auto found = matchCandidates(text, envValue("HOME"), envValue("PATH"));
  if (found) return showSearchResult(*found);
  showListArea(ListArea::History);
}

void onCommandChanged() {
  const std::string text = cmdText().get();
  switch (queryText(text)) {
    case TextKind::Missing: matchPath(text); break;
    case TextKind::Directory: {
      // A folder with nothing to list leaves the area blank.
      PathList listing = listDir(text);
      if (listing.empty()) {
        showListArea(ListArea::Blank);
      } else {
        showSearchResult(std::move(listing));
      }
      break;
    }
    case TextKind::File: showListArea(ListArea::History); break;
  }
}

void onSuggestionChosen(int row) {
  const auto path = maybeList()->pathAt(row);
  if (!path) return;
  setEntryText(window().cmdEntry, toQ(*path));
  // The focus goes back first: hiding the list while it holds the focus
  // would pass it on as if by Tab, which selects the whole entry.
  window().cmdEntry->setFocus();
  if (!path->ends_with('/')) {
    showListArea(ListArea::Blank);
    handlers.fileChosen();
  }
  maybeList()->unselectAll();
}

PathListView* createMaybeList() {
  auto* view = new PathListView;
  view->setAccessibleName(QString::fromUtf8("匹配的路径"));
  view->setAccessibleDescription(QString::fromUtf8("选择一项放入程序输入框；以/结尾的是目录"));
  QObject::connect(view, &PathListView::tapped, view, &PathListView::selectRow);
  QObject::connect(view, &PathListView::chosen, onSuggestionChosen);
  window().maybeScroll->setWidget(view);
  return view;
}

}  // namespace

Observable<std::string>& cmdText() {
  static Observable<std::string> value;
  return value;
}

QLineEdit* makeEntry(CommandHandlers commandHandlers) {
  handlers = std::move(commandHandlers);
  auto* entry = new QLineEdit;
  QObject::connect(entry, &QLineEdit::textChanged,
                   [](const QString& text) { cmdText().set(fromQ(text)); });
  cmdText().attach([entry] { setEntryText(entry, toQ(cmdText().get())); });
  cmdText().attach(onCommandChanged);
  QObject::connect(entry, &QLineEdit::returnPressed, [entry] { handlers.submit(entry->text()); });
  return entry;
}

PathListView* maybeList() {
  static Once maybeListOnce;
  static PathListView* view = nullptr;
  maybeListOnce.run([] {
    view = createMaybeList();
    return true;
  });
  return view;
}

}  // namespace ostrel
