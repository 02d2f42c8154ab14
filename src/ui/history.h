#pragma once

namespace ostrel {

class PathListView;

// Reloads the history list from the store and shows it with the window.
void showHistory();

// nullptr until the first showHistory.
PathListView* historyList();

}  // namespace ostrel
