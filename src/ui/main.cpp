#include "ui/main.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <clocale>
#include <future>
#include <limits>
#include <optional>

#include "core/history.h"
#include "core/settings.h"
#include "ui/desktop.h"
#include "ui/history.h"
#include "ui/launch.h"
#include "ui/pathlist.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
#include "ui/search.h"
#include "ui/theme.h"
#include "ui/translation.h"

namespace ostrel {
namespace {

constexpr int kEntryWidth = 550;
constexpr int kEntryHeight = 38;
constexpr int kListWidth = 640;
constexpr int kListHeight = 480;
// A session bus that accepts the connection and then says nothing holds the
// window back no longer than this. A bus taken for silent costs the screen
// readers and the input method this run, so the wait is generous.
constexpr std::chrono::milliseconds kBusWaitAtStart{250};
// Nor does it keep the process alive at the end past this.
constexpr std::chrono::milliseconds kBusWaitAtEnd{100};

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

// A button is exactly as wide as its label needs and as high as the row:
// the entry beside it sets that. A tap takes the keyboard focus away from
// the entries and keeps none itself.
QPushButton* makeButton(const char* label, void (*onTap)()) {
  auto* button = new QPushButton(QString::fromUtf8(label));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  button->setFocusPolicy(Qt::TabFocus);
  // On the click, so a button reached with Tab still sees its Space release;
  // before the handler, so a picker that it opens keeps the focus it takes.
  QObject::connect(button, &QPushButton::clicked, [] { window().mainWindow->setFocus(); });
  QObject::connect(button, &QPushButton::clicked, onTap);
  return button;
}

QHBoxLayout* makeRow(QLineEdit* entry, std::initializer_list<QPushButton*> buttons) {
  entry->setFixedSize(kEntryWidth, kEntryHeight);
  // QLineEdit would cut a pasted text or a picked path at 32767 characters.
  entry->setMaxLength(std::numeric_limits<int>::max());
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

// Where the parts meet. A successful submit reloads the history and selects
// its newest row, which puts that path into cmdEntry; but a launch that
// answers after the user has typed on only reloads the rows, and what was
// typed stays.
void submit(const QString& text) {
  const std::string typed = cmdText().get();
  const auto untouched = [typed] { return cmdText().get() == typed; };
  execProg(fromQ(text), [untouched](bool launched) {
    if (!launched) return;
    if (!untouched()) return reloadHistory();
    showHistory([untouched] {
      if (untouched()) historyList()->selectRow(0);
    });
  });
}

// A double tap on a history row starts its path again.
void restart(int row) {
  if (const auto path = historyList()->pathAt(row)) execProg(*path);
}

}  // namespace

void buildMainWindow() {
  openInbox();
  Window& w = window();
  w.mainWindow = new QWidget;
  w.mainWindow->setWindowTitle("Ostrel");
  closeOnEscape(w.mainWindow);
  translateOnFirstMenu();
  w.maybeScroll = makeListArea(w.mainWindow);
  w.historyScroll = makeListArea(w.mainWindow);
  w.cmdEntry = makeEntry({.submit = submit, .fileChosen = [] { showHistory(); }});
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

  // The window itself holds the focus at start, so no entry has it until
  // the user clicks into one or tabs there.
  w.mainWindow->setFocus();
  // The history list comes last, after the rows, in the keyboard's Tab order too.
  showHistory();
  QObject::connect(historyList(), &PathListView::doubleTapped, restart);
}

namespace {

// The end, in this order: the window goes from the screen; no result of a
// worker is taken any more; the settings are written; the store's writes
// are finished, so nothing recorded is lost. A worker stuck in a file
// system, or a session bus that never answered, is not waited for.
int endInOrder(std::future<void>& sessionBus) {
  window().mainWindow->hide();
  flushDisplay();
  closeInbox();
  const bool suggesting = stopSuggestions();
  const bool launching = stopLaunches();
  QCoreApplication::quit();
  saveConfig();
  historyStore().finish();
  const bool busPending =
      sessionBus.valid() && sessionBus.wait_for(kBusWaitAtEnd) != std::future_status::ready;
  if (suggesting || launching || busPending) endNow();
  return 0;
}

}  // namespace

int runOstrel(char* program) {
  // The messages' language, once for the whole run: the settings and the
  // store report before the application object would set it, the store
  // from a thread of its own.
  std::setlocale(LC_ALL, "");
  // First: its answer is there long before the window is built.
  const SessionBusCheck sessionBusCheck;
  FontconfigWarmup fontconfig;
  const GtkDesktopSettings desktop;
  // The settings are read first, so that their diagnostic lines always come
  // before the store's.
  loadConfig();
  readHistoryAhead();
  // No command-line argument is read, Qt's own options included.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  exitOnFatalMessage();
  const bool busAnswered = sessionBusCheck.answered(kBusWaitAtStart);
  std::optional<SessionBusHidden> busHidden;
  if (!busAnswered) busHidden.emplace();
  QApplication app(argc, argv);
  std::future<void> sessionBus;
  if (busAnswered) {
    sessionBus = connectSessionBus();
  } else {
    SessionBusHidden::setUpAccessibility();
    busHidden.reset();
  }
  desktop.apply();
  fontconfig.wait();
  GetMyTheme().install(app);
  quitOnSignals(app);
  passOnInputOfClosedPopups();
  holdFaceLookups();
  buildMainWindow();
  closeOnFocusLoss(app, window().mainWindow);
  closeBetweenFrames(window().mainWindow);
  window().mainWindow->show();
  mergeExposes(window().mainWindow, releaseFaceLookups);
  setNotificationsQueued(true);
  QApplication::exec();
  return endInOrder(sessionBus);
}

}  // namespace ostrel
