#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <QByteArray>

class QApplication;
class QWidget;

namespace ostrel {

// Qt ends a fatal error (no display to connect to, say) with abort(), which
// reports a crash and may leave a core dump for a plain start-up failure.
// Its message goes out as before; the run then ends with status 1, leaving
// nothing behind.
void exitOnFatalMessage();

// Reading fontconfig's rules, and what fontconfig is to know of the embedded
// font, does not need the window system, so it runs on a thread while the
// application connects to it.
class FontconfigWarmup {
 public:
  FontconfigWarmup();
  ~FontconfigWarmup() { wait(); }
  FontconfigWarmup(const FontconfigWarmup&) = delete;
  FontconfigWarmup& operator=(const FontconfigWarmup&) = delete;

  void wait() {
    if (worker.joinable()) worker.join();
  }

 private:
  std::thread worker;
};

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
  SessionBusHidden();
  ~SessionBusHidden();
  SessionBusHidden(const SessionBusHidden&) = delete;
  SessionBusHidden& operator=(const SessionBusHidden&) = delete;

  // Once the application object exists.
  static void setUpAccessibility();

 private:
  QByteArray address;
};

// Qt's accessibility bridge connects to the session bus, synchronously, when
// the first widget is built. Connecting from a thread as soon as the
// application exists lets that overlap with the theme's font registration.
std::future<void> connectSessionBus();

// Results of the worker threads come back to the UI thread as queued calls.
// The calls reach the UI thread from the first openInbox() until the inbox
// closes, at closeInbox() or with the application object; later ones are
// dropped, so none runs after the application is gone. Any thread.
void postToUi(std::function<void()> call);
// UI thread, once the application object exists.
void openInbox();
void closeInbox();

// Ends the process with status 0 at once, for an end whose threads are still
// waiting on the outside world (a mount, the bus) and must not be waited
// for: what they hold is not torn down under them.
[[noreturn]] void endNow();

// SIGINT and SIGTERM end the event loop in order: the shown windows close
// as by their close control, and the loop ends with the last.
void quitOnSignals(QApplication& app);

// The window closes as soon as the application, having been active, leaves
// the foreground; focus moving inside the window, into an open picker too,
// does not count. Nor does a seat losing its last keyboard, which on Wayland
// looks the same to the application: it is active again when a keyboard
// returns. Telling the two apart takes the compositor's answer; a compositor
// that does not answer within a tenth of a second does not keep the window.
void closeOnFocusLoss(QApplication& app, QWidget* window);

}  // namespace ostrel
