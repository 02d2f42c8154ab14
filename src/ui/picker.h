#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/workers.h"
#include "ui/inbox.h"
#include "ui/pathlist.h"
#include "ui/window.h"

class QLineEdit;
class QListView;
class QPushButton;

namespace ostrel {

// The two pickers: one chooses a file, the other a folder.
enum class PickerKind { File, Folder };

// Gets the chosen path, as its bytes.
using Picked = std::function<void(const std::string& path)>;

// A picker drawn inside the window, not a window of its own: the window
// system has nothing to place or focus, so the launcher keeps the desktop
// focus while it is open. It covers the window's content and follows its
// size; the widgets below are disabled, so neither Tab nor a click reaches
// them, and when it closes they come back with the keyboard focus.
//
// It lists folders on a worker, so a file system that does not answer
// leaves its list empty, never the window frozen. The file picker hands
// over a readable file, named in its list or typed; the folder picker the
// folder it shows. Names are bytes from end to end, so a name that is not
// valid UTF-8 is picked exactly. The location line always names the folder
// listed, or one typed there and not yet entered.
class Picker : public QWidget {
  Q_OBJECT

 public:
  Picker(QWidget* window, PickerKind kind, Inbox inbox, std::shared_ptr<FileSystem> files,
         Pool& reads, Picked picked);

  // Shows the first of the folders that can be listed, else the last one,
  // empty.
  void open(const std::vector<std::string>& folders);

  // The folder listed; empty until the first answer.
  const std::string& shownFolder() const { return shown; }

 signals:
  // A read was answered and its answer taken, whatever it was.
  void answered();
  // The picker closed, with or without a pick.
  void closed();

 private:
  // What a folder read does once it is answered.
  enum class Then { Show, ShowEmptyLast, Pick };
  struct Answer {
    std::string folder;
    std::optional<FolderContents> contents;
    std::optional<std::string> file;
    bool fileRefused = false;
  };
  using Read = std::function<void(Answer&, FileSystem&, Request&)>;

  void build();
  void cover();
  void uncover();
  bool eventFilter(QObject* object, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void locationEntered();
  void confirmed();
  void activate(int row);
  void nameFromList(int row);
  void visit(std::vector<std::string> folders, Then then);
  void choose(const std::string& path);
  void post(Then then, Read read);
  void take(Answer answer, Then then);
  void finish(const std::optional<std::string>& path);

  const PickerKind kind;
  const Inbox inbox;
  const std::shared_ptr<FileSystem> files;
  Pool& reads;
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
  std::string shown;
  Inbox::Line asked;
};

// The pickers' entry points: a confirmed path is appended to argsEntry with
// every space written as backslash-s, and its folder is remembered for the
// next pick (lastFileDir, lastFolderDir).
class Pickers {
 public:
  Pickers(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files, Pool& reads);

  // A picker opens at the remembered folder when that can be listed (a
  // relative path is taken against the working folder), else where a
  // picker of this run was last, else in the home folder.
  void pickFile();
  void pickFolder();

  // The picker open now, if any.
  Picker* open() const { return current; }

 private:
  void openPicker(PickerKind kind, const std::string& remembered, Picked picked);
  void appendPickedPath(const std::string& path);

  const Window& window;
  const Inbox inbox;
  const std::shared_ptr<FileSystem> files;
  Pool& reads;
  QPointer<Picker> current;
  // Where a picker without a usable remembered folder opens.
  std::string lastShownFolder;
};

}  // namespace ostrel
