#pragma once
#include <QObject>
#include <QTimer>
#include <chrono>

class QApplication;
class QWidget;

namespace ostrel {

class CloseBetweenFrames;
class KeyboardWatch;

// The window closes as soon as the application, having been active, leaves
// the foreground; focus moving inside the window, into an open picker too,
// does not count. Nor does a seat losing its last keyboard, which on Wayland
// looks the same to the application: it is active again when a keyboard
// returns. Telling the two apart takes the compositor's answer; the window
// closes within a tenth of a second of the departure, waits for the
// compositor included: one that does not answer does not keep it.
void closeOnFocusLoss(QApplication& app, QWidget* window, CloseBetweenFrames* frames);

// The rule itself, which never waits for the compositor; without a watch
// (on X) every departure closes the window at once.
class FocusLossRule : public QObject {
 public:
  FocusLossRule(QWidget* window, CloseBetweenFrames* frames, KeyboardWatch* keyboards);

  void follow(Qt::ApplicationState state);

 private:
  void becameActive();
  void leftForeground();
  void closeWindow();

  QWidget* window;
  CloseBetweenFrames* frames;
  KeyboardWatch* keyboards;
  QTimer unanswered;  // runs while a departure awaits the compositor's answer
  std::chrono::steady_clock::time_point departed;
  int activations = 0;
  int departures = 0;
  int lossesKnown = 0;       // by the last answer
  int lossesWhenActive = 0;  // before the window last became active
  bool closing = false;
};

}  // namespace ostrel
