#pragma once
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

// Builds the command entry, bound to cmdText with the update handler.
QLineEdit* makeEntry(CommandHandlers handlers);

// The suggestion list, created on first use.
PathListView* maybeList();

}  // namespace ostrel
