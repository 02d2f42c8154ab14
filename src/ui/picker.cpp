#include "ui/picker.h"

#include <unistd.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <utility>

#include "core/configdir.h"
#include "core/settings.h"
#include "ui/qtbytes.h"

namespace ostrel {
namespace {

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

}  // namespace

Picker::Picker(QWidget* window, PickerKind kind, Inbox inbox, std::shared_ptr<FileSystem> files,
               Pool& reads, Picked picked)
    : QWidget(window),
      kind(kind),
      inbox(inbox),
      files(std::move(files)),
      reads(reads),
      picked(std::move(picked)),
      window(window) {
  setObjectName("picker");
  setAutoFillBackground(true);  // a window has its background drawn, a child not
  build();
  cover();
}

void Picker::open(const std::vector<std::string>& folders) { visit(folders, Then::ShowEmptyLast); }

void Picker::build() {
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

void Picker::cover() {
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

void Picker::uncover() {
  window->removeEventFilter(this);
  for (const QPointer<QWidget>& child : below) {
    if (child) child->setEnabled(true);
  }
  (focusBefore ? focusBefore.data() : window)->setFocus();
}

bool Picker::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize) setGeometry(window->rect());
  return false;
}

// Escape closes the picker alone; Enter acts on what holds the focus.
void Picker::keyPressEvent(QKeyEvent* event) {
  QWidget* focus = focusWidget();
  if (event->matches(QKeySequence::Cancel)) {
    finish(std::nullopt);
  } else if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    if (event->key() == Qt::Key_Backspace && focus == list && up->isEnabled()) return up->click();
    event->ignore();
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
void Picker::locationEntered() {
  const std::optional<std::string> folder = typedPath(fromQ(location->text()), shown);
  if (!folder) return;
  if (kind == PickerKind::Folder && folder == shown) return finish(shown);
  visit({*folder}, kind == PickerKind::Folder ? Then::Pick : Then::Show);
}

// The folder picker picks the folder its location line names: one typed
// there and not yet entered is entered first.
void Picker::confirmed() {
  if (kind == PickerKind::Folder) {
    if (location->text() != toQ(shown)) return locationEntered();
    if (!shown.empty()) finish(shown);
  } else if (!nameField->text().isEmpty()) {
    if (const auto path = typedPath(fromQ(nameField->text()), shown)) choose(*path);
  } else {
    activate(list->currentIndex().row());
  }
}

// A folder in the list is entered; a file is chosen.
void Picker::activate(int row) {
  if (row < 0 || size_t(row) >= names.paths().size()) return;
  const std::string& name = names.paths()[size_t(row)];
  if (name.ends_with('/')) return visit({joinPath(shown, name)}, Then::Show);
  if (kind == PickerKind::File) choose(joinPath(shown, name));
}

void Picker::nameFromList(int row) {
  if (row < 0 || size_t(row) >= names.paths().size()) return;
  const std::string& name = names.paths()[size_t(row)];
  if (!name.ends_with('/')) nameField->setText(toQ(name));
}

// Reads the folders in turn on a worker; the first that can be listed is
// answered.
void Picker::visit(std::vector<std::string> folders, Then then) {
  post(then,
       [folders = std::move(folders), then](Answer& answer, FileSystem& files, Request& request) {
         for (const std::string& folder : folders) {
           answer.contents = files.readFolder(folder, request);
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
void Picker::choose(const std::string& path) {
  post(Then::Show, [path](Answer& answer, FileSystem& files, Request& request) {
    const auto st = files.status(path, request);
    if (!st) return;
    if (S_ISDIR(st->st_mode)) {
      answer.contents = files.readFolder(path, request);
      if (answer.contents) answer.folder = path;
    } else {
      answer.file = files.allows(path, R_OK, request) ? std::optional(path) : std::nullopt;
      answer.fileRefused = !answer.file;
    }
  });
}

// Runs read on a worker; its answer comes back if this picker is still open
// and nothing newer was asked of it. A read that met a stalled mount is
// asked again once the mount answers.
void Picker::post(Then then, Read read) {
  const Inbox::Line::Ticket ticket = asked.draw();
  reads.post(
      [files = files, inbox = inbox, line = asked, ticket, read, then, self = QPointer(this)] {
        auto answer = std::make_shared<Answer>();
        Request request(line.staleCheck(ticket));
        read(*answer, *files, request);
        if (request.isStale()) return;
        if (!request.met().empty() && !answer->contents && !answer->file) {
          for (const MountId mount : request.met()) {
            files->mounts().whenAnswering(mount, [inbox, line, ticket, read, then, self] {
              inbox.answer(line, ticket, [read, then, self] {
                if (self) self->post(then, read);
              });
            });
          }
          return;
        }
        inbox.answer(line, ticket, [self, answer, then] {
          if (!self) return;
          self->take(std::move(*answer), then);
          emit self->answered();
        });
      });
}

// A folder that cannot be listed leaves the picker as it was, its location
// line back on the folder listed.
void Picker::take(Answer answer, Then then) {
  if (answer.file || answer.fileRefused) return finish(answer.file);
  if (!answer.contents) {
    location->setText(toQ(shown));
    return;
  }
  // A name typed was for the folder left; one typed while the first folder
  // was read is for the picker.
  const bool left = !shown.empty();
  shown = std::move(answer.folder);
  if (then == Then::Pick) return finish(shown);
  location->setText(toQ(shown));
  names.setPaths(shownNames(*answer.contents, kind));
  if (nameField != nullptr && left) nameField->clear();
  up->setEnabled(true);
  confirm->setEnabled(true);
}

// Closes the picker, then hands over what was picked, if anything.
void Picker::finish(const std::optional<std::string>& path) {
  asked.draw();  // answers still on their way are not wanted
  hide();        // first: a hidden picker can no longer hold the focus given back
  uncover();
  emit closed();
  deleteLater();
  if (path) picked(*path);
}

Pickers::Pickers(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files, Pool& reads)
    : window(window), inbox(inbox), files(std::move(files)), reads(reads) {}

void Pickers::pickFile() {
  openPicker(PickerKind::File, lastFileDir, [this](const std::string& file) {
    lastFileDir = parentDir(file);
    appendPickedPath(file);
  });
}

void Pickers::pickFolder() {
  openPicker(PickerKind::Folder, lastFolderDir, [this](const std::string& folder) {
    lastFolderDir = folder;
    appendPickedPath(folder);
  });
}

void Pickers::openPicker(PickerKind kind, const std::string& remembered, Picked picked) {
  current = new Picker(window.mainWindow, kind, inbox, files, reads, std::move(picked));
  QObject::connect(current, &Picker::closed, current, [this, picker = current.data()] {
    if (!picker->shownFolder().empty()) lastShownFolder = picker->shownFolder();
  });
  std::vector<std::string> folders;
  if (!remembered.empty()) folders.push_back(*typedPath(remembered, workingFolder()));
  if (!lastShownFolder.empty()) {
    folders.push_back(lastShownFolder);
  } else {
    const std::string home = envValue("HOME");
    folders.push_back(home.empty() ? "/" : home);
  }
  current->open(folders);
}

void Pickers::appendPickedPath(const std::string& path) {
  std::string escaped;
  for (const char c : path) escaped += c == ' ' ? std::string("\\s") : std::string(1, c);
  window.argsEntry->setText(window.argsEntry->text() + toQ(escaped));
}

}  // namespace ostrel
