#include "ui/process.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "ui/seat.h"
#include "ui/theme.h"

namespace ostrel {
namespace {

// Its destructor removes the folder when the process exits; the fatal end,
// whose _Exit runs no destructor, removes it by hand.
std::optional<QTemporaryDir> toolkitSettings;

// Ends without running a destructor.
[[noreturn]] void endWithStatus(int status) {
  if (toolkitSettings) toolkitSettings->remove();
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

std::mutex inboxMutex;
QObject* inbox = nullptr;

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

void keepToolkitSettingsForTheRun() {
  if (toolkitSettings) return;
  toolkitSettings.emplace();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, toolkitSettings->path());
}

void exitOnFatalMessage() { qtMessageOutput = qInstallMessageHandler(endOnFatalMessage); }

FontconfigWarmup::FontconfigWarmup() {
  try {
    worker = std::thread(useEmbeddedFontOnly);
  } catch (const std::system_error&) {
    // Then the theme does it itself, a little later.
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
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void closeOnFocusLoss(QApplication& app, QWidget* window) {
  KeyboardLosses* keyboards = KeyboardLosses::watch(window);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, window,
                   [window, keyboards](Qt::ApplicationState state) {
                     static bool wasActive = false;
                     static int lossesWhenActive = 0;
                     const int losses = keyboards != nullptr ? keyboards->count() : 0;
                     if (state == Qt::ApplicationActive) {
                       wasActive = true;
                       lossesWhenActive = losses;
                     } else if (wasActive && losses == lossesWhenActive) {
                       window->close();
                     }
                   });
}

}  // namespace ostrel
