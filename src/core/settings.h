#pragma once
#include <string>

namespace ostrel {

// The folders the file and folder pickers last confirmed; empty for none.
// Loaded before the window is built, saved after the event loop has ended,
// and touched only on the UI thread in between.
extern std::string lastFileDir;
extern std::string lastFolderDir;

}  // namespace ostrel
