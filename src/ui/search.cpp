#include "ui/search.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <memory>

#include "core/configdir.h"
#include "core/once.h"
#include "core/search.h"
#include "core/workers.h"
#include "ui/pathlist.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
#include "ui/window.h"

namespace ostrel {
namespace {

// Room for every folder of PATH, searched on every keystroke, and for the
// recent folders typed into: some 20 MB of names at most.
constexpr size_t kKeptFolders = 64;
constexpr size_t kKeptEntries = 500000;
// Workers in all, however many of them a dead mount holds.
constexpr int kSuggestionThreads = 4;
// How long the rows shown stay while the answer for newer text is pending.
constexpr int kOverdueMs = 200;

CommandHandlers handlers;

// The requests for suggestions and their answers. Each request is numbered;
// only the answer to the newest is shown.
class Suggester {
 public:
  Suggester() {
    overdue.setSingleShot(true);
    overdue.setInterval(kOverdueMs);
    QObject::connect(&overdue, &QTimer::timeout, [this] { onOverdue(); });
  }

  void request(const std::string& text) {
    const uint64_t number = ++newest;
    pendingText = text;
    answered = false;
    jobs.post([this, folders = folders, number, text, home = envValue("HOME"),
               pathVar = envValue("PATH")](const StaleCheck& stale) {
      Suggestions found = suggest(text, home, pathVar, Lookup{folders.get(), stale});
      if (stale()) return;
      postToUi([this, number, found = std::move(found)]() mutable {
        if (number == newest) show(std::move(found));
      });
    });
    overdue.start();
  }

  // The empty text asks nothing of the file system.
  void answerAtOnce() {
    ++newest;
    jobs.dropAll();
    pendingText.clear();
    show({});
  }

  bool stop() {
    overdue.stop();
    return jobs.close();
  }

 private:
  void show(Suggestions found) {
    answered = true;
    overdue.stop();
    switch (found.area) {
      case Suggestions::Area::History: showListArea(ListArea::History); break;
      case Suggestions::Area::Blank: showListArea(ListArea::Blank); break;
      case Suggestions::Area::Paths:
        maybeList()->setPaths(std::move(found.paths));
        showListArea(ListArea::Suggestions);
        break;
    }
    emit suggestionFeed().shown(toQ(pendingText));
  }

  // What a text shows when nothing of it can be read: nothing for a folder,
  // the history otherwise. The worker is looked after, and again later.
  void onOverdue() {
    if (answered) return;
    showListArea(pendingText.ends_with('/') ? ListArea::Blank : ListArea::History);
    jobs.poke();
    overdue.start();
  }

  std::shared_ptr<Folders> folders = std::make_shared<Folders>(kKeptFolders, kKeptEntries);
  NewestJobs jobs{kSuggestionThreads};
  QTimer overdue;
  uint64_t newest = 0;
  std::string pendingText;
  bool answered = true;
};

// Lives as long as the process: workers may still answer into it.
Suggester& suggester() {
  static auto* instance = new Suggester;
  return *instance;
}

void onCommandChanged() {
  const std::string text = cmdText().get();
  if (text.empty()) return suggester().answerAtOnce();
  suggester().request(text);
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

SuggestionFeed& suggestionFeed() {
  static auto* feed = new SuggestionFeed;
  return *feed;
}

bool stopSuggestions() { return suggester().stop(); }

}  // namespace ostrel
