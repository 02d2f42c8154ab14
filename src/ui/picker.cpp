#include "ui/picker.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <optional>
#include <utility>

#include "core/configdir.h"
#include "core/search.h"
#include "core/stalls.h"
#include "core/workers.h"
#include "ui/pathlist.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
#include "ui/window.h"

namespace ostrel {
namespace {

// Workers held by mounts that stopped answering, one per mount, leave the
// others to read the next folder.
constexpr int kReadThreads = 4;

// How long a read may take before the picker looks whether it is stuck.
constexpr std::chrono::milliseconds kOverdue{200};

NewestJobs& folderReads() {
  static auto* jobs = new NewestJobs(kReadThreads);
  return *jobs;
}

// Where a picker without a usable remembered folder opens: the folder a
// picker of this run showed last, else the home folder.
std::string lastShownFolder;

std::string defaultFolder() {
  if (!lastShownFolder.empty()) return lastShownFolder;
  const std::string home = envValue("HOME");
  return home.empty() ? "/" : home;
}

// A typed path, taken against the folder shown; nothing while no folder is
// shown yet.
std::optional<std::string> typedPath(const std::string& typed, const std::string& shown) {
  if (typed.starts_with('/')) return cleanPath(typed);
  if (typed.empty() || shown.empty()) return std::nullopt;
  return joinPath(shown, typed);
}

std::string workingFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// Asks the system whether the file could be opened for reading, without
// opening it: opening a FIFO waits for a writer, and opening a device may
// act on it.
bool isReadable(const std::string& path) {
  if (pathHung(path)) return false;
  const WatchedCall call(path);
  return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

// A name the list shows: hidden entries are left out, as in the system's own
// file choosers; a folder ends in "/", as in the suggestions.
PathList shownNames(const FolderContents& contents, PickerKind kind) {
  PathList names;
  for (const std::string& folder : contents.folders) {
    if (!folder.starts_with('.')) names.push_back(folder + "/");
  }
  if (kind == PickerKind::Folder) return names;
  for (const std::string& file : contents.files) {
    if (!file.starts_with('.')) names.push_back(file);
  }
  return names;
}

// A picker drawn inside the window, not a window of its own: the window
// system has nothing to place or focus, so the launcher keeps the desktop
// focus while it is open. It covers the window's content and follows its
// size; the widgets below are disabled, so neither Tab nor a click reaches
// them, and when it closes they come back with the keyboard focus.
class Picker : public QWidget {
  Q_OBJECT

 public:
  Picker(QWidget* window, PickerKind kind, Picked picked)
      : QWidget(window), kind(kind), picked(std::move(picked)), window(window) {
    setObjectName("picker");
    setAutoFillBackground(true);  // a window has its background drawn, a child not
    overdue.setSingleShot(true);
    overdue.setInterval(kOverdue);
    connect(&overdue, &QTimer::timeout, this, &Picker::askAgainIfStuck);
    build();
    cover();
  }

  // Shows the first of the folders that can be listed, else the last one,
  // empty.
  void open(const std::vector<std::string>& folders) { visit(folders, Then::ShowEmptyLast); }

 signals:
  // A read was answered and its answer taken, whatever it was.
  void answered();

 private:
  // What a folder read does once it is answered.
  enum class Then { Show, ShowEmptyLast, Pick };

  void build() {
    location = new QLineEdit;
    location->setObjectName("location");
    up = new QPushButton("上一级");
    list = new QListView;
    list->setObjectName("list");
    list->setModel(&names);
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    confirm = new QPushButton(kind == PickerKind::File ? "打开" : "选择");
    auto* cancel = new QPushButton("取消");

    auto* top = new QHBoxLayout;
    top->addWidget(up);
    top->addWidget(location, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    auto* rows = new QVBoxLayout(this);
    rows->addLayout(top);
    rows->addWidget(list, 1);
    if (kind == PickerKind::File) {
      nameField = new QLineEdit;
      nameField->setObjectName("name");
      auto* nameRow = new QHBoxLayout;
      nameRow->addWidget(new QLabel("文件名："));
      nameRow->addWidget(nameField, 1);
      rows->addLayout(nameRow);
      connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
              [this](const QModelIndex& current) { nameFromList(current.row()); });
    }
    rows->addLayout(buttons);

    up->setEnabled(false);
    confirm->setEnabled(false);
    connect(up, &QPushButton::clicked, this, [this] { visit({parentDir(shown)}, Then::Show); });
    connect(confirm, &QPushButton::clicked, this, &Picker::confirmed);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(list, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { activate(index.row()); });
  }

  void cover() {
    focusBefore = window->focusWidget();
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child == this || !child->isEnabled()) continue;
      child->setEnabled(false);
      below.append(child);
    }
    setGeometry(window->rect());
    window->installEventFilter(this);
    show();
    raise();
    (nameField != nullptr ? nameField : location)->setFocus();
  }

  void uncover() {
    window->removeEventFilter(this);
    for (const QPointer<QWidget>& child : below) {
      if (child) child->setEnabled(true);
    }
    (focusBefore ? focusBefore.data() : window)->setFocus();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) setGeometry(window->rect());
    return false;
  }

  // Escape closes the picker alone; Enter acts on what holds the focus.
  void keyPressEvent(QKeyEvent* event) override {
    QWidget* focus = focusWidget();
    if (event->matches(QKeySequence::Cancel)) {
      finish(std::nullopt);
    } else if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
      if (event->key() == Qt::Key_Backspace && focus == list && up->isEnabled()) return up->click();
      return event->ignore();
    } else if (focus == list) {
      activate(list->currentIndex().row());
    } else if (focus == location) {
      locationEntered();
    } else if (auto* button = qobject_cast<QPushButton*>(focus)) {
      button->click();
    } else {
      confirmed();
    }
  }

  // A typed folder is shown; the folder picker then picks it.
  void locationEntered() {
    const std::optional<std::string> folder = typedPath(fromQ(location->text()), shown);
    if (!folder) return;
    if (kind == PickerKind::Folder && folder == shown) return finish(shown);
    visit({*folder}, kind == PickerKind::Folder ? Then::Pick : Then::Show);
  }

  void confirmed() {
    if (kind == PickerKind::Folder) {
      if (!shown.empty()) finish(shown);
    } else if (!nameField->text().isEmpty()) {
      if (const auto path = typedPath(fromQ(nameField->text()), shown)) choose(*path);
    } else {
      activate(list->currentIndex().row());
    }
  }

  // A folder in the list is entered; a file is chosen.
  void activate(int row) {
    if (row < 0 || size_t(row) >= names.paths().size()) return;
    const std::string& name = names.paths()[size_t(row)];
    if (name.ends_with('/')) return visit({joinPath(shown, name)}, Then::Show);
    if (kind == PickerKind::File) choose(joinPath(shown, name));
  }

  void nameFromList(int row) {
    if (row < 0 || size_t(row) >= names.paths().size()) return;
    const std::string& name = names.paths()[size_t(row)];
    if (!name.ends_with('/')) nameField->setText(toQ(name));
  }

  // Reads the folders in turn on a worker; the first that can be listed is
  // answered.
  void visit(std::vector<std::string> folders, Then then) {
    post(then, [folders = std::move(folders), then](Answer& answer, const StaleCheck& stale) {
      for (const std::string& folder : folders) {
        answer.contents = readFolder(folder, stale);
        if (answer.contents) {
          answer.folder = folder;
          return;
        }
      }
      if (then == Then::ShowEmptyLast && !folders.empty()) {
        answer.folder = folders.back();
        answer.contents = FolderContents{};
      }
    });
  }

  // A typed or listed file: a folder is entered, a readable file is picked,
  // an unreadable one ends the picker with nothing, and a name that is not
  // there leaves it open.
  void choose(const std::string& path) {
    post(Then::Show, [path](Answer& answer, const StaleCheck& stale) {
      struct stat st;
      if (!statPath(path, st)) return;
      if (S_ISDIR(st.st_mode)) {
        answer.contents = readFolder(path, stale);
        if (answer.contents) answer.folder = path;
      } else {
        answer.file = isReadable(path) ? std::optional(path) : std::nullopt;
        answer.fileRefused = !answer.file;
      }
    });
  }

  struct Answer {
    std::string folder;
    std::optional<FolderContents> contents;
    std::optional<std::string> file;
    bool fileRefused = false;
  };

  // Runs read on a worker; its answer comes back if this picker is still
  // open and nothing newer was asked of it.
  template <typename Read>
  void post(Then then, Read read) {
    again = [this, then, read] { post(then, read); };
    overdue.start();
    const uint64_t ticket = ++asked;
    folderReads().post([self = QPointer(this), ticket, read, then](const StaleCheck& stale) {
      auto answer = std::make_shared<Answer>();
      read(*answer, stale);
      if (stale()) return;
      postToUi([self, ticket, answer, then] {
        if (!self || self->asked != ticket) return;
        self->take(std::move(*answer), then);
        emit self->answered();
      });
    });
  }

  // A read held by a call that does not come back (a link into a mount that
  // stopped answering) is asked again: its mount is marked then, and the
  // new read passes it over.
  void askAgainIfStuck() {
    if (folderReads().anyStuck()) return again();
    overdue.start();
  }

  void take(Answer answer, Then then) {
    overdue.stop();
    if (answer.file || answer.fileRefused) return finish(answer.file);
    if (!answer.contents) return;
    shown = std::move(answer.folder);
    if (then == Then::Pick) return finish(shown);
    location->setText(toQ(shown));
    names.setPaths(shownNames(*answer.contents, kind));
    if (nameField != nullptr) nameField->clear();  // a name typed was for the folder left
    up->setEnabled(true);
    confirm->setEnabled(true);
  }

  // Closes the picker, then hands over what was picked, if anything.
  void finish(const std::optional<std::string>& path) {
    ++asked;  // answers still on their way are not wanted
    overdue.stop();
    folderReads().dropAll();
    if (!shown.empty()) lastShownFolder = shown;
    hide();  // first: a hidden picker can no longer hold the focus given back
    uncover();
    deleteLater();
    if (path) picked(*path);
  }

  const PickerKind kind;
  const Picked picked;
  QWidget* const window;
  QPointer<QWidget> focusBefore;
  QList<QPointer<QWidget>> below;
  QLineEdit* location = nullptr;
  QPushButton* up = nullptr;
  QListView* list = nullptr;
  PathListModel names;
  QLineEdit* nameField = nullptr;
  QPushButton* confirm = nullptr;
  std::string shown;  // the folder listed, empty until the first answer
  uint64_t asked = 0;
  QTimer overdue;
  std::function<void()> again;  // the newest read, asked once more
};

}  // namespace

void openPicker(PickerKind kind, const std::string& remembered, Picked picked) {
  auto* picker = new Picker(window().mainWindow, kind, std::move(picked));
  std::vector<std::string> folders;
  if (!remembered.empty()) folders.push_back(*typedPath(remembered, workingFolder()));
  folders.push_back(defaultFolder());
  picker->open(folders);
}

bool stopPickers() { return folderReads().close(); }

}  // namespace ostrel

#include "picker.moc"
