#pragma once
#include <string>

#include "core/search.h"
#include "ui/observable.h"

class QLineEdit;

namespace ostrel {

class PathListView;

// The command text, mirrored both ways with cmdEntry.
Observable<std::string>& cmdText();

// Builds the command entry, bound to cmdText with the update handler.
QLineEdit* makeEntry();

void matchPath(const std::string& text);
void showSearchResult(PathList paths);
void updateMaybeList(PathList sorted);

// nullptr until the first suggestions arrive.
PathListView* maybeList();

// Sets an entry's text as the program: the cursor keeps its column as far as
// the new text allows.
void setEntryText(QLineEdit* entry, const QString& text);

}  // namespace ostrel
