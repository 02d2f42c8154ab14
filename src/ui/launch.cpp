#include "ui/launch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "core/configdir.h"
#include "core/history.h"
#include "core/launch.h"
#include "core/search.h"
#include "core/settings.h"
#include "core/workers.h"
#include "ui/picker.h"
#include "ui/process.h"
#include "ui/qtbytes.h"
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

void appendPickedPath(const std::string& path) {
  std::string escaped;
  for (const char c : path) escaped += c == ' ' ? std::string("\\s") : std::string(1, c);
  window().argsEntry->setText(window().argsEntry->text() + toQ(escaped));
}

}  // namespace

void pickFile() {
  openPicker(PickerKind::File, lastFileDir, [](const std::string& file) {
    lastFileDir = parentDir(file);
    appendPickedPath(file);
  });
}

void pickFolder() {
  openPicker(PickerKind::Folder, lastFolderDir, [](const std::string& folder) {
    lastFolderDir = folder;
    appendPickedPath(folder);
  });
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

bool stopLaunches() {
  const bool launching = launches().close();
  return stopPickers() || launching;
}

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
