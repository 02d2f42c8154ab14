#pragma once

#include "ui/window.h"

namespace ostrel {

// Builds the window with its rows, wires the parts to each other and loads
// the history, which shows it. Needs the application object.
void buildMainWindow();

// The whole program: settings, window, event loop, shutdown. Exit status 0.
int runOstrel(char* program);

}  // namespace ostrel
