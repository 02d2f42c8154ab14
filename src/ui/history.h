#pragma once
#include <functional>

namespace ostrel {

class PathListView;

// Starts reading the history on the store's thread, for the first
// showHistory() to take; it needs no window system, so it can run while the
// application connects to one.
void readHistoryAhead();

// Reloads the history list from the store. The rows come when the store has
// answered, on the UI thread; then then() runs. A store that cannot be read
// leaves the rows as they were, and then() does not run. The history read
// ahead is taken at once when it is there.
void reloadHistory(std::function<void()> then = {});
// The same, with the history list shown at once.
void showHistory(std::function<void()> then = {});

// The history list, created on first use; a tap on a row puts its path into
// cmdEntry. What a double tap does is wired by whoever builds the window.
PathListView* historyList();

}  // namespace ostrel
