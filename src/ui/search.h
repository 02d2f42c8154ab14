#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/files.h"
#include "core/once.h"
#include "core/suggest.h"
#include "core/workers.h"
#include "ui/inbox.h"
#include "ui/window.h"

class QLineEdit;

namespace ostrel {

class PathListView;

// The command entry and the suggestion list. The suggestions for a text are
// found on worker threads and shown when they come, unless the text has
// changed again meanwhile.
class CommandSearch : public QObject {
  Q_OBJECT

 public:
  // What the command entry hands on to the rest of the window.
  struct Handlers {
    std::function<void(const QString&)> submit;  // Enter, with the entry's text
    std::function<void()> fileChosen;            // a suggestion that names no folder went into it
  };

  CommandSearch(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files,
                Pool& workers);

  // Builds the command entry with its update handler, which runs after
  // each change of the text, once the change's own handling is done, and at
  // once for the empty text.
  QLineEdit* makeEntry(Handlers handlers);

  // The suggestion list, created on first use.
  PathListView* maybeList();

 signals:
  // The answer for a command text has been shown.
  void shown(const QString& text);

 private:
  void onCommandChanged();
  void request(const std::string& text, bool again);
  void take(Suggestions found, const std::set<MountId>& met);
  void show(Suggestions found);
  void onOverdue();
  void waitFor(const std::set<MountId>& mounts);
  void answering(MountId mount);
  void onChosen(int row);
  void makeList();

  const Window& window;
  const Inbox inbox;
  const std::shared_ptr<FileSystem> files;
  Pool& workers;
  Handlers handlers;
  QLineEdit* entry = nullptr;
  Once maybeListOnce;
  PathListView* list = nullptr;

  Inbox::Line requests;
  std::string pendingText;  // the text of the newest request
  bool answered = true;     // its answer, whole or short, is shown
  // The stalled mounts its answer met, which it waits for, and the answer
  // without what lies there.
  std::set<MountId> met;
  std::optional<Suggestions> shortAnswer;
  std::set<MountId> waitingFor;  // told of when they answer
  QTimer overdue;
  QTimer giveUp;
};

}  // namespace ostrel
