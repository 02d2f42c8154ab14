#include "ui/launch.h"

#include <QLineEdit>

#include "core/configdir.h"
#include "core/history.h"

namespace ostrel {
namespace {

// How long the end waits for a launch that was asked for.
constexpr std::chrono::milliseconds kLaunchGrace{250};

}  // namespace

bool Launcher::StartGate::enter() {
  const std::lock_guard lock(mutex);
  if (closed) return false;
  ++starting;
  return true;
}

void Launcher::StartGate::leave(const std::function<void()>& record) {
  const std::lock_guard lock(mutex);
  if (!abandoned) record();
  --starting;
  left.notify_all();
}

void Launcher::StartGate::shut(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex);
  closed = true;
  if (!left.wait_for(lock, grace, [this] { return starting == 0; })) abandoned = true;
}

Launcher::Launcher(Inbox inbox, std::shared_ptr<FileSystem> files, Pool& workers, SerialJobs& store)
    : inbox(inbox), files(std::move(files)), workers(workers), store(store) {}

void Launcher::finish() {
  if (std::exchange(finished, true)) return;
  workers.finish(kLaunchGrace);
  // A start under way gets its row, unless the start itself hangs: the
  // spawn reads the program's file, which may lie on a dead mount.
  gate->shut(kLaunchGrace);
}

// Checks path on a worker, then starts argv and records the start; then()
// gets the launch's answer on the UI thread. What the worker needs is taken
// here, when the user acts. A check or a look-up that met a stalled mount
// waits for it, and is made again when it answers.
void Launcher::launch(const std::string& path, Words argv, Done then) {
  const Inbox::Line::Ticket ticket = launches.draw();
  workers.post([files = files, inbox = inbox, line = launches, ticket, gate = gate, store = &store,
                path, argv, pathVar = envValue("PATH"), then, this] {
    Request request(line.staleCheck(ticket));
    const LaunchCheck check = checkProgram(path, *files, request);
    std::optional<std::string> file;
    if (check == LaunchCheck::Start && request.met().empty()) {
      file = lookPath(argv.front(), pathVar, *files, request);
    }
    if (request.isStale()) return;
    bool started = false;
    if (file && request.met().empty() && gate->enter()) {
      started = files->onFile(*file, request, [&] { return startInBackground(*file, argv); });
      gate->leave([&] {
        if (started) store->post([path] { saveHistory(path); });
      });
    }
    if (!request.met().empty()) {
      inbox.answer(line, ticket, [this, met = request.met(), path, argv, then] {
        waitFor(met, [this, path, argv, then] { launch(path, argv, then); });
      });
      return;
    }
    if (then) {
      const bool answer = check == LaunchCheck::NotExecutable || started;
      inbox.answer(line, ticket, [then, answer] { then(answer); });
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

void Launcher::execProg(const std::string& path, const std::string& argText, Done then) {
  Words argv{path};
  for (std::string& word : splitArgs(argText)) argv.push_back(std::move(word));
  launch(path, std::move(argv), std::move(then));
}

void Launcher::execProgInTerminal(const std::string& path, const std::string& argText) {
  launch(path, terminalArgs(path, argText), {});
}

QLineEdit* Launcher::makeArgsEntry() {
  auto* entry = new QLineEdit;
  // The hint goes for good with the first change of the text.
  connect(entry, &QLineEdit::textChanged, entry, [entry] { entry->setPlaceholderText(QString()); });
  return entry;
}

}  // namespace ostrel
