#include "ui/focus.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "ui/seat.h"

namespace ostrel {
namespace {

// Long enough for a compositor at work to answer, short enough that the
// window of one that stalls still seems to close with the focus.
constexpr std::chrono::milliseconds answerTimeout(100);

// Tells, without ever waiting for the compositor, whether the application
// left the foreground for another window or because a keyboard went away.
class FocusLossRule : public QObject {
 public:
  explicit FocusLossRule(QWidget* window)
      : QObject(window), window(window), keyboards(KeyboardLosses::watch(this)) {
    unanswered.setSingleShot(true);
    unanswered.setInterval(answerTimeout);
    connect(&unanswered, &QTimer::timeout, this, &FocusLossRule::closeWindow);
  }

  void follow(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      becameActive();
    } else {
      leftForeground();
    }
  }

 private:
  QWidget* window;
  KeyboardLosses* keyboards;
  QTimer unanswered;  // runs while a departure awaits the compositor's answer
  int activations = 0;
  int lossesWhenActive = 0;
  bool closing = false;

  // Coming back drops the decision a departure awaits; the losses so far
  // become the measure once the compositor has caught up with them.
  void becameActive() {
    ++activations;
    unanswered.stop();
    if (keyboards != nullptr) keyboards->catchUp([this](int losses) { lossesWhenActive = losses; });
  }

  void leftForeground() {
    if (activations == 0 || unanswered.isActive()) return;
    if (keyboards == nullptr) return closeWindow();
    keyboards->catchUp([this, activationsThen = activations](int losses) {
      if (activationsThen != activations) return;
      unanswered.stop();
      if (losses == lossesWhenActive) closeWindow();
    });
    unanswered.start();
  }

  void closeWindow() {
    if (closing) return;
    closing = true;
    window->close();
  }
};

}  // namespace

void closeOnFocusLoss(QApplication& app, QWidget* window) {
  auto* rule = new FocusLossRule(window);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, rule, &FocusLossRule::follow);
}

}  // namespace ostrel
