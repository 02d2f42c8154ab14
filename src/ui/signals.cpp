#include "ui/signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace ostrel {
namespace {

std::function<void(int)>& lastDeeds() {
  static std::function<void(int)> last;
  return last;
}

// Ends without running a destructor.
[[noreturn]] void endWithStatus(int status) {
  runAtEnd(status);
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

}  // namespace

void atEnd(std::function<void(int)> last) { lastDeeds() = std::move(last); }

void runAtEnd(int status) {
  if (const auto last = std::exchange(lastDeeds(), {})) last(status);
}

void closeInOrder() {
  bool shown = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    shown = true;
    widget->close();
  }
  if (!shown) QCoreApplication::quit();
}

void endNow() { endWithStatus(0); }

// Once a process: installed again, the handler would take itself for the
// one before it, and call itself for good.
void exitOnFatalMessage() {
  if (qtMessageOutput == nullptr) qtMessageOutput = qInstallMessageHandler(endOnFatalMessage);
}

// The handlers and the pipe once a process; a notifier that reads the pipe
// for each application object, which takes it along when it goes.
void quitOnSignals(QApplication& app) {
  static QPointer<QSocketNotifier> reader;
  if (reader != nullptr) return;
  if (signalPipe[0] < 0) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A standard output whose reader went away (the command that started
    // the window was killed) fails a diagnostic line, and ends nothing.
    // Started programs get default handling back.
    signal(SIGPIPE, SIG_IGN);
  }
  reader = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(reader, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] const auto got = read(signalPipe[0], &byte, 1);
    closeInOrder();
  });
}

}  // namespace ostrel
