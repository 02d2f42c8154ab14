#include "ui/search.h"

#include <QLineEdit>
#include <QScrollArea>

#include "core/configdir.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"

namespace ostrel {
namespace {

// How long the rows shown stay while the answer for newer text is pending.
constexpr int kOverdueMs = 200;
// How long an answer that met a stalled mount waits for it to answer; then
// the mount is taken for one that answers no more, and the answer is shown
// without what lies there, until it does.
constexpr int kGiveUpMs = 1000;

}  // namespace

CommandSearch::CommandSearch(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files,
                             Pool& workers)
    : window(window), inbox(inbox), files(std::move(files)), workers(workers) {
  overdue.setSingleShot(true);
  overdue.setInterval(kOverdueMs);
  connect(&overdue, &QTimer::timeout, this, &CommandSearch::onOverdue);
  giveUp.setSingleShot(true);
  giveUp.setInterval(kGiveUpMs);
  connect(&giveUp, &QTimer::timeout, this, [this] {
    if (shortAnswer) show(std::move(*std::exchange(shortAnswer, std::nullopt)));
  });
}

QLineEdit* CommandSearch::makeEntry(Handlers commandHandlers) {
  handlers = std::move(commandHandlers);
  entry = new QLineEdit;
  const auto update = [this] { inbox.notify([this] { onCommandChanged(); }); };
  connect(entry, &QLineEdit::textChanged, this, update);
  update();
  connect(entry, &QLineEdit::returnPressed, this, [this] { handlers.submit(entry->text()); });
  return entry;
}

// The update handler: reads the text as it stands when it runs.
void CommandSearch::onCommandChanged() {
  const std::string typed = fromQ(entry->text());
  if (!typed.empty()) return request(typed, false);
  // The empty text asks nothing of the file system.
  requests.draw();
  pendingText.clear();
  met.clear();
  shortAnswer.reset();
  show({});
}

// A request asked again, because a mount its answer met answers now, keeps
// what is shown until its answer comes.
void CommandSearch::request(const std::string& typed, bool again) {
  const Inbox::Line::Ticket ticket = requests.draw();
  pendingText = typed;
  answered = again && answered;
  met.clear();
  shortAnswer.reset();
  giveUp.stop();
  workers.post([files = files, inbox = inbox, line = requests, ticket, typed,
                home = envValue("HOME"), pathVar = envValue("PATH"), this] {
    Request request(line.staleCheck(ticket));
    SystemLookup lookup(*files, request);
    Suggestions found = suggest(typed, home, pathVar, lookup);
    if (request.isStale()) return;
    inbox.answer(line, ticket, [this, found = std::move(found), met = request.met()]() mutable {
      take(std::move(found), met);
    });
  });
  if (!again) overdue.start();
}

// An answer that met a stalled mount is no whole one: it waits for the
// mount, and is asked again when the mount answers.
void CommandSearch::take(Suggestions found, const std::set<MountId>& stalled) {
  if (stalled.empty()) return show(std::move(found));
  met = stalled;
  shortAnswer = std::move(found);
  waitFor(stalled);
  giveUp.start();
}

void CommandSearch::show(Suggestions found) {
  answered = true;
  overdue.stop();
  switch (found.area) {
    case Suggestions::Area::History: window.showListArea(Window::ListArea::History); break;
    case Suggestions::Area::Blank: window.showListArea(Window::ListArea::Blank); break;
    case Suggestions::Area::Paths:
      maybeList()->setPaths(std::move(found.paths));
      window.showListArea(Window::ListArea::Suggestions);
      break;
  }
  emit shown(toQ(pendingText));
}

// What a text shows while nothing of it can be read: nothing for a folder,
// the history otherwise.
void CommandSearch::onOverdue() {
  if (answered) return;
  window.showListArea(pendingText.ends_with('/') ? Window::ListArea::Blank
                                                 : Window::ListArea::History);
}

void CommandSearch::waitFor(const std::set<MountId>& mounts) {
  for (const MountId mount : mounts) {
    if (!waitingFor.insert(mount).second) continue;
    files->mounts().whenAnswering(
        mount, [inbox = inbox, mount, this] { inbox.post([this, mount] { answering(mount); }); });
  }
}

// The newest request, if it met the mount, is asked again; should it meet
// a new stall there, it waits again: it never asks in a loop.
void CommandSearch::answering(MountId mount) {
  waitingFor.erase(mount);
  if (met.contains(mount) && !pendingText.empty()) request(pendingText, true);
}

void CommandSearch::onChosen(int row) {
  const auto path = maybeList()->pathAt(row);
  if (!path) return;
  setEntryText(window.cmdEntry, toQ(*path));
  // The focus goes back first: hiding the list while it holds the focus
  // would pass it on as if by Tab, which selects the whole entry.
  window.cmdEntry->setFocus();
  if (!path->ends_with('/')) {
    window.showListArea(Window::ListArea::Blank);
    handlers.fileChosen();
  }
  maybeList()->unselectAll();
}

PathListView* CommandSearch::maybeList() {
  maybeListOnce.run([this] {
    makeList();
    return true;
  });
  return list;
}

void CommandSearch::makeList() {
  list = new PathListView;
  list->setAccessibleName(QString::fromUtf8("匹配的路径"));
  list->setAccessibleDescription(QString::fromUtf8("选择一项放入程序输入框；以/结尾的是目录"));
  connect(list, &PathListView::tapped, list, &PathListView::selectRow);
  connect(list, &PathListView::chosen, this, &CommandSearch::onChosen);
  window.maybeScroll->setWidget(list);
}

}  // namespace ostrel
