#pragma once
#include <QByteArray>
#include <chrono>
#include <future>

namespace ostrel {

// Qt's D-Bus module makes its connections on a thread of its own, one at a
// time, and its accessibility bridge waits on the UI thread for one to the
// session bus when the first widget is built. A bus that takes the
// connection and never answers would hold the window back for good. So the
// bus is asked first, outside Qt, on a thread: the first line of its
// handshake, over a Unix socket.
class SessionBusCheck {
 public:
  SessionBusCheck();
  // Whether the bus answered within `wait`. A bus that cannot be asked so
  // (no address, or one of another kind) counts as answering: Qt is left to
  // it as it was.
  bool answered(std::chrono::milliseconds wait) const;

 private:
  std::shared_future<bool> answer;
};

// For a bus that did not answer: while it lives, the session bus is out of
// sight of whatever connects to it, so that nothing waits for it. Made
// before the application object, whose input method plugin (fcitx5's)
// connects as the object is made; the accessibility bridge is set up
// before it goes. The environment is as it was afterwards, for the programs
// started.
class SessionBusHidden {
 public:
  // Hides the bus when hide is set; else does nothing.
  explicit SessionBusHidden(bool hide);
  ~SessionBusHidden();
  SessionBusHidden(const SessionBusHidden&) = delete;
  SessionBusHidden& operator=(const SessionBusHidden&) = delete;

  // Once the application object exists: the accessibility bridge is set up
  // while the bus is out of sight, and then it is back.
  void setUpAccessibility();

 private:
  bool hidden;
  QByteArray address;
};

// Qt's accessibility bridge connects to the session bus, synchronously, when
// the first widget is built. Connecting from a thread as soon as the
// application exists lets that overlap with the theme's font registration.
// The thread is not waited for: a bus that stops answering keeps it.
std::shared_future<void> connectSessionBus();

}  // namespace ostrel
