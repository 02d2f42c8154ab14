#include "ui/process.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "ui/seat.h"
#include "ui/theme.h"

namespace ostrel {
namespace {

// Ends without running a destructor.
[[noreturn]] void endWithStatus(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

QtMessageHandler qtMessageOutput = nullptr;

void endOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  qtMessageOutput(type, context, message);
  if (type == QtFatalMsg) endWithStatus(1);
}

// The handler only writes a byte; the loop reads it. The signal mask stays
// untouched, so started programs never inherit a blocked signal.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

// As the close control would, so that each window leaves the way it
// leaves on its own; the loop ends with the last of them. With none shown,
// the loop ends at once.
void closeShownWindows() {
  bool shown = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    shown = true;
    widget->close();
  }
  if (!shown) QCoreApplication::quit();
}

std::mutex inboxMutex;
QObject* inbox = nullptr;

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

void postToUi(std::function<void()> call) {
  const std::lock_guard lock(inboxMutex);
  if (inbox != nullptr) QMetaObject::invokeMethod(inbox, std::move(call), Qt::QueuedConnection);
}

void openInbox() {
  if (inbox != nullptr) return;
  auto* receiver = new QObject(qApp);
  // Its calls still queued go with it.
  QObject::connect(receiver, &QObject::destroyed, [] { closeInbox(); });
  const std::lock_guard lock(inboxMutex);
  inbox = receiver;
}

void closeInbox() {
  const std::lock_guard lock(inboxMutex);
  inbox = nullptr;
}

void endNow() { endWithStatus(0); }

void exitOnFatalMessage() { qtMessageOutput = qInstallMessageHandler(endOnFatalMessage); }

FontconfigWarmup::FontconfigWarmup() {
  try {
    worker = std::thread([] {
      useEmbeddedFontOnly();
      readEmbeddedFontPattern();
    });
  } catch (const std::system_error&) {
    // Then the theme does both itself, a little later.
  }
}

std::future<void> connectSessionBus() {
  try {
    return std::async(std::launch::async, [] { QDBusConnection::sessionBus(); });
  } catch (const std::system_error&) {
    return {};  // then the bridge connects when it needs the bus
  }
}

void quitOnSignals(QApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] const auto got = read(signalPipe[0], &byte, 1);
    closeShownWindows();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void closeOnFocusLoss(QApplication& app, QWidget* window) {
  auto* rule = new FocusLossRule(window);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, rule, &FocusLossRule::follow);
}

}  // namespace ostrel
