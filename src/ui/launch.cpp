#include "ui/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "core/configdir.h"
#include "core/history.h"
#include "core/launch.h"
#include "core/search.h"
#include "core/settings.h"
#include "core/workers.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
#include "ui/theme.h"
#include "ui/translation.h"
#include "ui/window.h"

namespace ostrel {
namespace {

// The hardware scan code of the keypad Enter key.
constexpr quint32 kKeypadEnterScanCode = 0x1c00;

// Workers for the status queries of launches: one can be held by a dead
// mount while the other serves the next launch.
constexpr int kLaunchThreads = 2;

std::string argText() { return fromQ(window().argsEntry->text()); }

// The newest launch wins: one still waiting for its status query when a
// newer one is made starts nothing.
NewestJobs& launches() {
  static auto* jobs = new NewestJobs(kLaunchThreads);
  return *jobs;
}

// Checks path on a worker, then hands argv to a background task and records
// the start; then() gets the launch's answer on the UI thread. What the
// worker needs is taken here, when the user acts.
void launch(const std::string& path, Words argv, LaunchDone then) {
  launches().post([path, argv = std::move(argv), pathVar = envValue("PATH"),
                   then = std::move(then)](const StaleCheck& stale) {
    const LaunchCheck check = checkProgram(path);
    if (stale()) return;
    if (check == LaunchCheck::Start) {
      startInBackground(argv.front(), argv, pathVar);
      historyStore().post([path] { saveHistory(path); });
    }
    if (then) postToUi([then, started = check != LaunchCheck::Refused] { then(started); });
  });
}

// Where a dialog without a usable remembered folder opens: the folder a
// dialog of this run showed last, else the home folder.
QString lastShownFolder;

// Qt's file dialog as a part of the window, not a window of its own: the
// window system has nothing to place or focus, so the launcher keeps the
// desktop focus while a picker is open.
class Picker : public QFileDialog {
 public:
  explicit Picker(QWidget* window) : QFileDialog(window) {
    setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);  // a window has its background drawn, a child not
    setSizeGripEnabled(false);    // it would drag the size of the whole window
    setOption(DontUseNativeDialog);
    // Nothing is deleted, renamed or created from a launcher's picker, and
    // those are what bring up Qt's question and error boxes.
    setOption(ReadOnly);
  }

 protected:
  // A typed name that does not exist leaves the picker open without a word,
  // where Qt would answer with a message box.
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !QFileInfo::exists(chosen.first())) return;
    QFileDialog::accept();
  }
};

// While a picker is open it covers the window's content and follows its
// size, and the widgets below it are disabled, so neither Tab nor a click
// reaches them. When it closes they come back, and the keyboard focus goes
// back where it was.
class Cover : public QObject {
 public:
  explicit Cover(QFileDialog* picker)
      : QObject(picker), picker(picker), window(picker->parentWidget()) {
    focus = window->focusWidget();
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child == picker || !child->isEnabled()) continue;
      child->setEnabled(false);
      below.append(child);
    }
    picker->setGeometry(window->rect());
    window->installEventFilter(this);
    connect(picker, &QDialog::finished, this, &Cover::uncover);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) picker->setGeometry(window->rect());
    return false;
  }

 private:
  QFileDialog* picker;
  QWidget* window;
  QPointer<QWidget> focus;
  QList<QPointer<QWidget>> below;

  void uncover() {
    window->removeEventFilter(this);
    for (const QPointer<QWidget>& child : below) {
      if (child) child->setEnabled(true);
    }
    (focus ? focus.data() : window)->setFocus();
  }
};

// The names a picker shows come from anywhere: every folder it enters, and
// every batch of names its model loads, is checked before it is drawn.
void coverNames(QFileDialog* dialog) {
  QObject::connect(dialog, &QFileDialog::directoryEntered,
                   [](const QString& folder) { coverText(folder); });
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (model == nullptr) return;
  QObject::connect(model, &QAbstractItemModel::rowsInserted, dialog,
                   [model](const QModelIndex& parent, int first, int last) {
                     for (int row = first; row <= last; ++row)
                       coverText(model->index(row, 0, parent).data().toString());
                   });
}

QFileDialog* makeDialog(const std::string& remembered) {
  keepToolkitSettingsForTheRun();
  translateQtTexts();
  auto* dialog = new Picker(window().mainWindow);
  coverNames(dialog);
  if (!remembered.empty() && isListableDir(remembered)) {
    dialog->setDirectory(QDir(toQ(remembered)).absolutePath());
  } else {
    dialog->setDirectory(lastShownFolder.isEmpty() ? QDir::homePath() : lastShownFolder);
  }
  coverText(dialog->directory().absolutePath());
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog] { lastShownFolder = dialog->directory().absolutePath(); });
  return dialog;
}

// Opens the picker over the window; it takes the keyboard focus inside it.
void showOverWindow(QFileDialog* dialog) {
  new Cover(dialog);
  dialog->show();
  dialog->raise();
}

// Asks the system whether the file could be opened for reading, without
// opening it: opening a FIFO waits for a writer, and opening a device may
// act on it.
bool isReadable(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

void appendPickedPath(const std::string& path) {
  std::string escaped;
  for (const char c : path) escaped += c == ' ' ? std::string("\\s") : std::string(1, c);
  window().argsEntry->setText(window().argsEntry->text() + toQ(escaped));
}

}  // namespace

void pickFile() {
  QFileDialog* dialog = makeDialog(lastFileDir);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QObject::connect(dialog, &QFileDialog::fileSelected, [](const QString& file) {
    // Only the path is used, but the file has to be readable to count.
    const std::string path = fromQ(file);
    if (!isReadable(path)) return;
    lastFileDir = parentDir(path);
    appendPickedPath(path);
  });
  showOverWindow(dialog);
}

void pickFolder() {
  QFileDialog* dialog = makeDialog(lastFolderDir);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  QObject::connect(dialog, &QFileDialog::fileSelected, [](const QString& folder) {
    const std::string path = fromQ(folder);
    lastFolderDir = path;
    appendPickedPath(path);
  });
  showOverWindow(dialog);
}

void execProg(const std::string& path, LaunchDone then) {
  Words argv{path};
  for (std::string& word : splitArgs(argText())) argv.push_back(std::move(word));
  launch(path, std::move(argv), std::move(then));
}

void execProgInTerminal() {
  const std::string path = fromQ(window().cmdEntry->text());
  launch(path, terminalArgs(path, argText()), {});
}

bool stopLaunches() { return launches().close(); }

void pressRun() {
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, kKeypadEnterScanCode, 0, 0);
  QCoreApplication::sendEvent(window().cmdEntry, &enter);
}

QLineEdit* makeArgsEntry() {
  auto* entry = new QLineEdit;
  // The hint goes for good with the first change of the text.
  QObject::connect(entry, &QLineEdit::textChanged, entry,
                   [entry] { entry->setPlaceholderText(QString()); });
  return entry;
}

}  // namespace ostrel
