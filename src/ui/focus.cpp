#include "ui/focus.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "ui/frames.h"
#include "ui/seat.h"

namespace ostrel {
namespace {

// From the departure to the window's close, waits for the compositor
// included: short enough that the window still seems to close with the
// focus. Of it, the compositor's answer gets so much, a pending frame the
// rest (window.h).
constexpr std::chrono::milliseconds kCloseWithin(100);
constexpr std::chrono::milliseconds kAnswerWithin(60);

}  // namespace

FocusLossRule::FocusLossRule(QWidget* window, CloseBetweenFrames* frames, KeyboardWatch* keyboards)
    : QObject(window), window(window), frames(frames), keyboards(keyboards), unanswered(this) {
  unanswered.setSingleShot(true);
  unanswered.setInterval(kAnswerWithin);
  connect(&unanswered, &QTimer::timeout, this, &FocusLossRule::closeWindow);
}

void FocusLossRule::follow(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    becameActive();
  } else {
    leftForeground();
  }
}

// Coming back drops the decision a departure awaits. The losses known
// before it are the measure, and the answer to the activation refines it
// only where it can tell nothing of the departure to come: with no
// departure since, and a keyboard there. A keyboard that comes and goes at
// once brings the activation and its loss close together; Qt may deliver
// the departure before or after that answer, which then already counts the
// loss behind the departure.
void FocusLossRule::becameActive() {
  ++activations;
  unanswered.stop();
  lossesWhenActive = lossesKnown;
  if (keyboards == nullptr) return;
  keyboards->catchUp([this, departuresThen = departures](KeyboardWatch::Keyboards now) {
    lossesKnown = now.losses;
    if (departuresThen == departures && now.present) lossesWhenActive = now.losses;
  });
}

void FocusLossRule::leftForeground() {
  if (activations == 0 || unanswered.isActive()) return;
  ++departures;
  departed = std::chrono::steady_clock::now();
  if (keyboards == nullptr) return closeWindow();
  keyboards->catchUp([this, activationsThen = activations](KeyboardWatch::Keyboards now) {
    lossesKnown = now.losses;
    if (activationsThen != activations) return;
    unanswered.stop();
    if (now.losses == lossesWhenActive) closeWindow();
  });
  unanswered.start();
}

void FocusLossRule::closeWindow() {
  if (closing) return;
  closing = true;
  if (frames == nullptr) return (void)window->close();
  frames->closeBy(departed + kCloseWithin);
}

void closeOnFocusLoss(QApplication& app, QWidget* window, CloseBetweenFrames* frames) {
  auto* rule = new FocusLossRule(window, frames, KeyboardLosses::watch(window));
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, rule, &FocusLossRule::follow);
}

}  // namespace ostrel
