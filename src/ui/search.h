#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "ui/observable.h"

class QLineEdit;

namespace ostrel {

class PathListView;

// The command text, mirrored both ways with cmdEntry.
Observable<std::string>& cmdText();

// What the command entry hands on to the rest of the window.
struct CommandHandlers {
  std::function<void(const QString&)> submit;  // Enter, with the entry's text
  std::function<void()> fileChosen;            // a suggestion that names no folder went into it
};

// Builds the command entry, bound to cmdText with the update handler. The
// suggestions for a text are found on worker threads and shown when they
// come, unless the text has changed again meanwhile.
QLineEdit* makeEntry(CommandHandlers handlers);

// The suggestion list, created on first use.
PathListView* maybeList();

// Tells when the answer for a command text has been shown.
class SuggestionFeed : public QObject {
  Q_OBJECT

 signals:
  void shown(const QString& text);
};
SuggestionFeed& suggestionFeed();

// Takes no more suggestions; a worker stuck in a file system stays so. Whether
// one is still at work.
bool stopSuggestions();

}  // namespace ostrel
