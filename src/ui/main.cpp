#include "ui/main.h"

#include <signal.h>
#include <sys/socket.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "core/settings.h"
#include "ui/history.h"
#include "ui/launch.h"
#include "ui/search.h"
#include "ui/seat.h"
#include "ui/theme.h"

namespace ostrel {
namespace {

constexpr int kEntryWidth = 550;
constexpr int kEntryHeight = 38;
constexpr int kListWidth = 640;
constexpr int kListHeight = 480;

const char* const kCmdPlaceholder = "2种用法：1、输入完整路径;2、输入PATH中的程序名。";
const char* const kArgsPlaceholder = "此处输入运行参数，右侧按钮可以插入文件/目录路径";

// A child of the window from the start: shown before the rows are laid out,
// a parentless area would open as a window of its own.
QScrollArea* makeListArea(QWidget* window) {
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMinimumSize(kListWidth, kListHeight);
  area->setMaximumHeight(kListHeight);
  area->setFocusPolicy(Qt::NoFocus);  // the list inside takes the focus, if any
  auto* placeholder = new QWidget;
  placeholder->setAutoFillBackground(true);
  placeholder->setPalette(QPalette(Qt::black));
  area->setWidget(placeholder);
  return area;
}

// A button is exactly as wide as its label needs. A tap takes the keyboard
// focus away from the entries and keeps none itself.
QPushButton* makeButton(const char* label, void (*onTap)()) {
  auto* button = new QPushButton(QString::fromUtf8(label));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setFocusPolicy(Qt::TabFocus);
  QObject::connect(button, &QPushButton::clicked, onTap);
  // After the tap, so a button reached with Tab still sees its Space release.
  QObject::connect(button, &QPushButton::clicked, [] { window().mainWindow->setFocus(); });
  return button;
}

QHBoxLayout* makeRow(QLineEdit* entry, std::initializer_list<QPushButton*> buttons) {
  entry->setFixedSize(kEntryWidth, kEntryHeight);
  auto* row = new QHBoxLayout;
  row->addWidget(entry);
  for (QPushButton* button : buttons) row->addWidget(button);
  row->addStretch(1);
  return row;
}

// The hint, and what a screen reader says: the description stays when the
// hint goes.
void labelEntry(QLineEdit* entry, const char* name, const char* hint) {
  entry->setPlaceholderText(QString::fromUtf8(hint));
  entry->setAccessibleName(QString::fromUtf8(name));
  entry->setAccessibleDescription(QString::fromUtf8(hint));
}

void clearCommand() { window().cmdEntry->setText(QString()); }

void runInTerminal() { execProgInTerminal(); }

// The window closes as soon as the application, having been active, leaves
// the foreground; focus moving inside the window or to its dialogs does not
// count. Nor does a seat losing its last keyboard, which on Wayland looks
// the same to the application: it is active again when a keyboard returns.
void closeOnFocusLoss(QApplication& app) {
  KeyboardLosses* keyboards = KeyboardLosses::watch(&app);
  QObject* owner = keyboards != nullptr ? static_cast<QObject*>(keyboards) : &app;
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, owner, [keyboards](Qt::ApplicationState state) {
    static bool wasActive = false;
    static int lossesWhenActive = 0;
    const int losses = keyboards != nullptr ? keyboards->count() : 0;
    if (state == Qt::ApplicationActive) {
      wasActive = true;
      lossesWhenActive = losses;
    } else if (wasActive && losses == lossesWhenActive) {
      window().mainWindow->close();
    }
  });
}

// SIGINT and SIGTERM end the event loop in order. The handler only writes a
// byte; the loop reads it. The signal mask stays untouched, so started
// programs never inherit a blocked signal.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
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

// Qt ends a fatal error (no display to connect to, say) with abort(), which
// reports a crash and may leave a core dump for a plain start-up failure. Its
// message is out by then; the run ends with status 1 instead.
QtMessageHandler qtMessageOutput = nullptr;

void endOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  qtMessageOutput(type, context, message);
  if (type != QtFatalMsg) return;
  std::fflush(nullptr);
  std::_Exit(1);
}

// Reading fontconfig's configuration and caches does not need the window
// system, so it runs while the application connects to it.
class FontconfigWarmup {
 public:
  FontconfigWarmup() {
    try {
      worker = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
      // Then the font database does it itself, a little later.
    }
  }
  ~FontconfigWarmup() { wait(); }
  FontconfigWarmup(const FontconfigWarmup&) = delete;
  FontconfigWarmup& operator=(const FontconfigWarmup&) = delete;

  void wait() {
    if (worker.joinable()) worker.join();
  }

 private:
  std::thread worker;
};

// Qt's accessibility bridge connects to the session bus, synchronously, when
// the first widget is built. Connecting from a thread as soon as the
// application exists lets that overlap with the theme's font registration.
std::future<void> connectSessionBus() {
  try {
    return std::async(std::launch::async, [] { QDBusConnection::sessionBus(); });
  } catch (const std::system_error&) {
    return {};  // then the bridge connects when it needs the bus
  }
}

}  // namespace

Window& window() {
  static Window elements;
  return elements;
}

void buildMainWindow() {
  Window& w = window();
  w.mainWindow = new QWidget;
  w.mainWindow->setWindowTitle("Ostrel");
  w.maybeScroll = makeListArea(w.mainWindow);
  w.historyScroll = makeListArea(w.mainWindow);
  w.cmdEntry = makeEntry();
  labelEntry(w.cmdEntry, "程序", kCmdPlaceholder);
  QPushButton* clear = makeButton("清除", clearCommand);
  QPushButton* run = makeButton("运行", pressRun);
  QPushButton* runInTerm = makeButton("终端中运行", runInTerminal);
  w.argsEntry = makeArgsEntry();
  labelEntry(w.argsEntry, "运行参数", kArgsPlaceholder);
  QPushButton* chooseFile = makeButton("选择文件", pickFile);
  QPushButton* chooseFolder = makeButton("选择目录", pickFolder);

  auto* rows = new QVBoxLayout(w.mainWindow);
  rows->addLayout(makeRow(w.cmdEntry, {clear, run, runInTerm}));
  rows->addLayout(makeRow(w.argsEntry, {chooseFile, chooseFolder}));
  rows->addWidget(w.maybeScroll);
  rows->addWidget(w.historyScroll);
  rows->addStretch(1);
  w.mainWindow->resize(kListWidth, kListHeight);
  w.maybeScroll->hide();

  // The window itself holds the focus at start, so no entry has it until
  // the user clicks into one or tabs there.
  w.mainWindow->setFocus();
  showHistory();
}

int runOstrel(char* program) {
  FontconfigWarmup fontconfig;
  loadConfig();
  // Qt's dialogs keep their own memory in a settings file; it goes to a
  // folder that is removed at exit, so nothing of it outlives the run.
  const QTemporaryDir toolkitSettings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, toolkitSettings.path());
  // No command-line argument is read, Qt's own options included.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  qtMessageOutput = qInstallMessageHandler(endOnFatalMessage);
  QApplication app(argc, argv);
  const std::future<void> sessionBus = connectSessionBus();
  fontconfig.wait();
  GetMyTheme().install(app);
  closeOnFocusLoss(app);
  quitOnSignals(app);
  buildMainWindow();
  window().mainWindow->show();
  setNotificationsQueued(true);
  QApplication::exec();
  QCoreApplication::quit();
  saveConfig();
  return 0;
}

}  // namespace ostrel
