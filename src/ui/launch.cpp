#include "ui/launch.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <chrono>

#include "core/configdir.h"
#include "core/history.h"
#include "ui/qtbytes.h"

namespace ostrel {
namespace {

// The hardware scan code of the keypad Enter key.
constexpr quint32 kKeypadEnterScanCode = 0x1c00;

// How long the end waits for a launch that was asked for.
constexpr std::chrono::milliseconds kLaunchGrace{250};

}  // namespace

Launcher::Launcher(const Window& window, Inbox inbox, std::shared_ptr<FileSystem> files,
                   Pool& workers, SerialJobs& store)
    : window(window), inbox(inbox), files(std::move(files)), workers(workers), store(store) {}

void Launcher::finish() {
  if (gate->shut) return;
  workers.finish(kLaunchGrace);
  gate->shut = true;
  // A start under way gets its row, unless the start itself hangs: the
  // spawn waits for the program's file, which may lie on a dead mount.
  if (gate->mutex.try_lock_for(kLaunchGrace)) gate->mutex.unlock();
}

// Checks path on a worker, then starts argv and records the start; then()
// gets the launch's answer on the UI thread. What the worker needs is taken
// here, when the user acts. A check that met a stalled mount waits for it,
// and is made again when it answers.
void Launcher::launch(const std::string& path, Words argv, Done then) {
  const Inbox::Line::Ticket ticket = launches.draw();
  workers.post([files = files, inbox = inbox, line = launches, ticket, gate = gate, store = &store,
                path, argv, pathVar = envValue("PATH"), then, this] {
    Request request(line.staleCheck(ticket));
    const LaunchCheck check = checkProgram(path, *files, request);
    if (request.isStale()) return;
    if (!request.met().empty()) {
      inbox.answer(line, ticket, [this, met = request.met(), path, argv, then] {
        waitFor(met, [this, path, argv, then] { launch(path, argv, then); });
      });
      return;
    }
    if (check == LaunchCheck::Start) {
      const auto file = lookPath(argv.front(), pathVar, *files, request);
      const std::lock_guard lock(gate->mutex);
      if (gate->shut) return;
      if (file) startInBackground(*file, argv);
      store->post([path] { saveHistory(path); });
    }
    if (then) {
      inbox.answer(line, ticket,
                   [then, started = check != LaunchCheck::Refused] { then(started); });
    }
  });
}

void Launcher::waitFor(const std::set<MountId>& mounts, const std::function<void()>& again) {
  const Inbox::Line::Ticket ticket = launches.last();
  for (const MountId mount : mounts) {
    files->mounts().whenAnswering(mount, [inbox = inbox, line = launches, ticket, again] {
      inbox.answer(line, ticket, again);
    });
  }
}

void Launcher::execProg(const std::string& path, Done then) {
  Words argv{path};
  for (std::string& word : splitArgs(fromQ(window.argsEntry->text()))) {
    argv.push_back(std::move(word));
  }
  launch(path, std::move(argv), std::move(then));
}

void Launcher::execProgInTerminal() {
  const std::string path = fromQ(window.cmdEntry->text());
  launch(path, terminalArgs(path, fromQ(window.argsEntry->text())), {});
}

void Launcher::pressRun() {
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, kKeypadEnterScanCode, 0, 0);
  QCoreApplication::sendEvent(window.cmdEntry, &enter);
}

QLineEdit* Launcher::makeArgsEntry() {
  auto* entry = new QLineEdit;
  // The hint goes for good with the first change of the text.
  connect(entry, &QLineEdit::textChanged, entry, [entry] { entry->setPlaceholderText(QString()); });
  return entry;
}

}  // namespace ostrel
