#pragma once

namespace ostrel {

class PathListView;

// Reloads the history list from the store and shows it with the window.
void showHistory();

// The history list, created on first use; a tap on a row puts its path into
// cmdEntry. What a double tap does is wired by whoever builds the window.
PathListView* historyList();

}  // namespace ostrel
