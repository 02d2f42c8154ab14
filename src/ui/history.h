#pragma once

namespace ostrel {

class PathListView;

// Reads the history on a thread of its own, for the first showHistory() to
// take; it needs no window system, so it can run while the application
// connects to one.
void readHistoryAhead();

// Reloads the history list from the store and shows it with the window.
void showHistory();

// The history list, created on first use; a tap on a row puts its path into
// cmdEntry. What a double tap does is wired by whoever builds the window.
PathListView* historyList();

}  // namespace ostrel
