#pragma once

class QLineEdit;
class QScrollArea;
class QWidget;

namespace ostrel {

// The window elements every handler reaches; built once, never destroyed.
struct Window {
  QWidget* mainWindow = nullptr;
  QLineEdit* cmdEntry = nullptr;
  QLineEdit* argsEntry = nullptr;
  QScrollArea* maybeScroll = nullptr;
  QScrollArea* historyScroll = nullptr;
};
Window& window();

// Builds the window with its rows and handlers and loads the history, which
// shows it. Needs the application object.
void buildMainWindow();

// The whole program: settings, window, event loop, shutdown. Exit status 0.
int runOstrel(char* program);

}  // namespace ostrel
