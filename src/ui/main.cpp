#include "ui/main.h"

#include <sys/socket.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <cerrno>
#include <clocale>
#include <limits>
#include <thread>

#include "ui/activation.h"
#include "ui/clipboard.h"
#include "ui/focus.h"
#include "ui/frames.h"
#include "ui/pathlist.h"
#include "ui/popups.h"
#include "ui/qtbytes.h"
#include "ui/signals.h"
#include "ui/translation.h"

namespace ostrel {
namespace {

constexpr int kEntryWidth = 550;
constexpr int kEntryHeight = 38;
// A session bus that accepts the connection and then says nothing holds the
// window back no longer than this. A bus taken for silent costs the screen
// readers and the input method this run, so the wait is generous.
constexpr std::chrono::milliseconds kBusWaitAtStart{250};
// Nor does it keep the process alive at the end past this.
constexpr std::chrono::milliseconds kBusWaitAtEnd{100};
// The store's writes get this long at the end; one held longer is held by
// a file system that does not answer.
constexpr std::chrono::seconds kStoreWaitAtEnd{3};
// A spare is made this long after a window's end.
constexpr std::chrono::milliseconds kSpareDelay{400};
// A clipboard manager has this long to take what the window copied, when
// the end skips the toolkit's own, which would wait five seconds.
constexpr std::chrono::seconds kClipboardWaitAtEnd{1};
// Workers in all, however many of them dead mounts hold: suggestions and
// picker reads; launches, one of which a dead mount can hold while the other
// serves the next.
constexpr int kSearchThreads = 4;
constexpr int kLaunchThreads = 2;
constexpr int kReadThreads = 4;

const char* const kCmdPlaceholder = "2种用法：1、输入完整路径;2、输入PATH中的程序名。";
const char* const kArgsPlaceholder = "此处输入运行参数，右侧按钮可以插入文件/目录路径";

// A button is exactly as wide as its label needs and as high as the row:
// the entry beside it sets that. A tap takes the keyboard focus away from
// the entries and keeps none itself.
QPushButton* makeButton(QWidget* window, const char* label, const std::function<void()>& onTap) {
  auto* button = new QPushButton(QString::fromUtf8(label));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  button->setFocusPolicy(Qt::TabFocus);
  // On the click, so a button reached with Tab still sees its Space release;
  // before the handler, so a picker that it opens keeps the focus it takes.
  QObject::connect(button, &QPushButton::clicked, [window] { window->setFocus(); });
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

}  // namespace

Ostrel::EndGuard::~EndGuard() {
  if (leftRunning && ownsProcess) endNow();
}

Ostrel::OwnThread::~OwnThread() {
  if (!jobs.finish(kStoreWaitAtEnd)) end.leftRunning = true;
}

Ostrel::Ostrel(char* program)
    : settingsThread{end, {}},
      store{end, {}},
      settings(settingsThread.jobs),
      historyAhead(readHistoryAhead(store.jobs)),
      busAnswered(busCheck.answered(kBusWaitAtStart)),
      busHidden(!busAnswered),
      toolkit(setUpToolkit(program)),
      sessionBus(setUpSessionBus()),
      inbox(Inbox::open()),
      files(std::make_shared<FileSystem>()),
      suggestionWorkers(kSearchThreads),
      launchWorkers(kLaunchThreads),
      folderReads(kReadThreads),
      faces(inbox),
      theme(installTheme()),
      search(window, inbox, files, suggestionWorkers),
      launcher(inbox, files, launchWorkers, store.jobs),
      pickers(window, inbox, files, folderReads),
      history(window, inbox, store.jobs, historyAhead) {
  buildWindow();
  closeOnFocusLoss(*qApp, window.mainWindow, CloseBetweenFrames::install(window.mainWindow));
}

// No command-line argument is read, Qt's own options included.
bool Ostrel::setUpToolkit(char* program) {
  exitOnFatalMessage();
  if (QCoreApplication::instance() != nullptr) return false;
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  qt = std::make_unique<QApplication>(argc, argv);
  end.ownsProcess = true;
  return true;
}

std::shared_future<void> Ostrel::setUpSessionBus() {
  if (busAnswered) return connectSessionBus();
  busHidden.setUpAccessibility();
  return {};
}

InstalledTheme Ostrel::installTheme() {
  desktop.apply(inbox);
  fontconfig.wait();
  return InstalledTheme(GetMyTheme(), *qApp, faces);
}

void Ostrel::buildWindow() {
  QWidget* const main = window.mainWindow;
  quitOnSignals(*qApp);
  closeOnEscape(main, keys);
  passOnInputOfClosedPopups(main, keys);
  translateOnFirstMenu();
  window.cmdEntry = search.makeEntry({
      .submit = [this](const QString& text) { submit(text); },
      .fileChosen = [this] { history.showHistory(); },
  });
  labelEntry(window.cmdEntry, "程序", kCmdPlaceholder);
  QObject::connect(window.cmdEntry, &QLineEdit::textChanged, [this] { edits.draw(); });
  QPushButton* clear = makeButton(main, "清除", [this] { window.cmdEntry->setText(QString()); });
  QPushButton* run = makeButton(main, "运行", [this] { submit(window.cmdEntry->text()); });
  QPushButton* runInTerm = makeButton(main, "终端中运行", [this] {
    launcher.execProgInTerminal(fromQ(window.cmdEntry->text()), fromQ(window.argsEntry->text()));
  });
  window.argsEntry = launcher.makeArgsEntry();
  labelEntry(window.argsEntry, "运行参数", kArgsPlaceholder);
  QPushButton* chooseFile = makeButton(main, "选择文件", [this] {
    settings.catchUp();
    pickers.pickFile();
  });
  QPushButton* chooseFolder = makeButton(main, "选择目录", [this] {
    settings.catchUp();
    pickers.pickFolder();
  });

  auto* rows = new QVBoxLayout(main);
  rows->addLayout(makeRow(window.cmdEntry, {clear, run, runInTerm}));
  rows->addLayout(makeRow(window.argsEntry, {chooseFile, chooseFolder}));
  rows->addWidget(window.maybeScroll);
  rows->addWidget(window.historyScroll);
  rows->addStretch(1);
  main->resize(Window::kListWidth, Window::kListHeight);

  // The window itself holds the focus at start, so no entry has it until
  // the user clicks into one or tabs there.
  main->setFocus();
  // The history list comes last, after the rows, in the keyboard's Tab order too.
  history.showHistory();
  // A double tap on a history row starts its path again.
  QObject::connect(history.historyList(), &PathListView::doubleTapped, [this](int row) {
    if (const auto path = history.historyList()->pathAt(row)) {
      launcher.execProg(*path, fromQ(window.argsEntry->text()));
    }
  });
}

// Where the parts meet: Enter in cmdEntry, and the Run button. A
// successful submit reloads the history and selects its newest row, which
// puts that path into cmdEntry; but a launch that answers after the user has
// typed on only reloads the rows, and what was typed stays.
void Ostrel::submit(const QString& text) {
  const auto untouched = [this, typed = edits.last()] { return edits.current(typed); };
  launcher.execProg(fromQ(text), fromQ(window.argsEntry->text()), [this, untouched](bool launched) {
    if (!launched) return;
    if (!untouched()) return history.reloadHistory();
    history.showHistory([this, untouched] {
      if (untouched()) history.historyList()->selectRow(0);
    });
  });
}

std::unique_ptr<HandedStart> Ostrel::waitAsSpare(Spare& spare) {
  // Without the session bus a spare cannot follow the screen reader's state.
  if (!busAnswered) return nullptr;
  prepareFirstFrame(window.mainWindow);
  userTime.emplace(window.mainWindow);
  return spare.wait(inbox, desktop.stillApplied(), [this] { userTime->ask(); });
}

void Ostrel::takeOver(HandedStart& start) {
  start.enter();
  settings.reload();
  history.reloadIfChanged();
  auto* command = new QSocketNotifier(start.connection(), QSocketNotifier::Read, window.mainWindow);
  QObject::connect(command, &QSocketNotifier::activated, [command] {
    char message[2];
    const ssize_t got = recv(command->socket(), message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A signal the command was sent, or the command gone.
    command->setEnabled(false);
    closeInOrder();
  });
  userTime->await();
}

void Ostrel::show() {
  takeStartupId(window.mainWindow);
  window.mainWindow->show();
  completeStart(window.mainWindow);
  mergeExposes(window.mainWindow, [this] { faces.release(); });
  inbox.startQueueing();
}

void Ostrel::exec() {
  show();
  QApplication::exec();
}

Ostrel::~Ostrel() {
  inbox.close();
  window.leaveScreen();
  launcher.finish();
  if (!faces.finish(FaceLookups::kRoundWaitAtEnd)) end.leftRunning = true;
  for (Pool* workers : {&suggestionWorkers, &launchWorkers, &folderReads}) {
    if (workers->close()) end.leftRunning = true;
  }
  if (sessionBus.valid() && sessionBus.wait_for(kBusWaitAtEnd) != std::future_status::ready) {
    end.leftRunning = true;
  }
  QCoreApplication::quit();
  // What a thread still holds is not torn down under it, and the toolkit's
  // own end, which would hand the clipboard over, is skipped.
  if (end.leftRunning && end.ownsProcess) {
    handOverClipboard(kClipboardWaitAtEnd);
    leaveDisplay();
    (void)qt.release();
  }
}

namespace {

// What the run leaves when it ends, however it ends: a command that handed
// its start over hears the exit status; a window that was shown leaves a
// spare for the next start.
struct LastDeeds {
  std::unique_ptr<HandedStart> start;
  bool shown = false;

  LastDeeds() {
    atEnd([this](int status) {
      // The spare first: a command that has heard the end may start again.
      if (shown && status == 0) startSpare();
      if (start) start->ended(status);
    });
  }
  ~LastDeeds() { atEnd({}); }
  LastDeeds(const LastDeeds&) = delete;
  LastDeeds& operator=(const LastDeeds&) = delete;
};

}  // namespace

int runOstrel(char* program, bool spare) {
  // The messages' language, once for the whole run: the settings and the
  // store report before the application object would set it, the store
  // from a thread of its own.
  std::setlocale(LC_ALL, "");
  noteOwnProgram();
  std::unique_ptr<Spare> waiting;
  if (spare) {
    waiting = Spare::claim();
    if (!waiting) return 0;
    // Made a moment after a window closed, it leaves the machine to the
    // program just started.
    std::this_thread::sleep_for(kSpareDelay);
  }
  LastDeeds last;
  {
    Ostrel ostrel(program);
    if (waiting) {
      last.start = ostrel.waitAsSpare(*waiting);
      if (!last.start) {
        // Its socket and lock go first, so that the next spare may come at
        // once; never shown, it has nothing to write.
        waiting.reset();
        endNow();
      }
      ostrel.takeOver(*last.start);
    }
    last.shown = true;
    ostrel.exec();
  }
  runAtEnd(0);
  return 0;
}

}  // namespace ostrel
