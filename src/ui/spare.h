#pragma once
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/handover.h"
#include "ui/inbox.h"

class QEventLoop;
class QSocketNotifier;

namespace ostrel {

// A command's start, handed over to this process: what the command gave,
// and the connection on which its signals come and the window's end goes.
class HandedStart {
 public:
  HandedStart(HandoverRequest request, std::array<int, kHandedDescriptors> descriptors,
              int connection);
  ~HandedStart();
  HandedStart(const HandedStart&) = delete;
  HandedStart& operator=(const HandedStart&) = delete;

  // This process becomes the command's: its environment, umask and
  // standard streams; its working folder was entered as the start was
  // checked.
  void enter();
  int connection() const { return socket; }
  // Tells the command how the window ended.
  void ended(int status) const;

 private:
  HandoverRequest request;
  std::array<int, kHandedDescriptors> descriptors;
  int socket;
};

// This process made ahead as the window of its display: all but mapped, it
// waits on a socket for a command to hand its start over (core/handover.h).
// One spare a display: the one that holds the display's lock; any other
// ends. It holds no folder, no database and no other lock meanwhile.
class Spare : public QObject {
  Q_OBJECT

 public:
  // Before the application object: the display's lock, and the root as the
  // working folder. None when another spare holds the lock, spares are off
  // or the display has no place for one.
  static std::unique_ptr<Spare> claim();
  ~Spare() override;

  // What must still hold for this process to be the window a cold start
  // makes now, beyond the environment: the desktop's settings, say. Any
  // thread; it may wait on files.
  using StillCurrent = std::function<bool()>;

  // Waits, the event loop running, for a command to hand its start over,
  // and takes it; asking() runs as a command's request comes in. None when
  // the spare is to end instead: a command met something it was not made
  // for (another environment, fonts or desktop settings changed, the
  // program replaced), a check did not come back in time, or the screen
  // reader's state changed.
  std::unique_ptr<HandedStart> wait(Inbox inbox, StillCurrent stillCurrent,
                                    std::function<void()> asking);

 private slots:
  // org.a11y.Status changed: Qt's accessibility bridge reads it once, when
  // the application starts, so this process no longer is what a start now
  // would make.
  void screenReaderChanged();

 private:
  struct Asking;
  Spare(SparePlace place, int lock);

  void accept();
  void read();
  void check(HandoverRequest request, std::array<int, kHandedDescriptors> descriptors);
  void answer(bool ready, bool end);
  void awaitGo();
  void takeGo();
  void drop();
  void finish(std::unique_ptr<HandedStart> start);

  const SparePlace place;
  int lock;
  const Environment environment;  // as this process started
  int listening = -1;
  QSocketNotifier* incoming = nullptr;
  std::unique_ptr<Asking> asking;
  QEventLoop* loop = nullptr;
  Inbox::Line checks;
  std::unique_ptr<HandedStart> taken;
  std::optional<Inbox> inbox;
  StillCurrent stillCurrent;
  std::function<void()> requestCame;
};

// After a window's end: starts a spare for its display, detached and in a
// session of its own, unless one is there or spares are off.
void startSpare();

// The program's path, taken once as the process starts: an upgrade that
// replaces the file leaves this process running the old one.
void noteOwnProgram();

}  // namespace ostrel
