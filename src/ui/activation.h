#pragma once
#include <QAbstractNativeEventFilter>
#include <cstdint>

class QEventLoop;
class QWidget;

namespace ostrel {

// What lets the window have the focus as it comes, for a window made ahead
// as much as for one made now. Window managers that prevent focus stealing
// give a new window the focus only when its user time is later than the
// user's last input elsewhere; a launcher hands on a startup id (X) or an
// activation token (Wayland) that the desktop gave for this start.

// On X: a fresh time from the server, which Qt gives the window as its user
// time when it maps it; the time Qt has may be from long before, for a
// window made ahead. Asked for as a start is handed over, so that the answer
// is in by the time the window shows.
class FreshUserTime : public QAbstractNativeEventFilter {
 public:
  explicit FreshUserTime(QWidget* window);
  ~FreshUserTime() override;
  FreshUserTime(const FreshUserTime&) = delete;
  FreshUserTime& operator=(const FreshUserTime&) = delete;

  void ask();
  // The server's answer, once Qt has taken its time: at once when it came,
  // else a tenth of a second at most.
  void await();

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

 private:
  QWidget* window;
  uint32_t property = 0;
  bool asked = false;
  bool came = false;
  QEventLoop* waiting = nullptr;
};

// Before the window is shown: on X, a startup id that Qt did not take as
// the application object was made (it came with a start handed over) is
// the window's. Taken out of the environment, so no started program sees it.
void takeStartupId(QWidget* window);

// Once the window is shown: on X, the desktop is told that the start the id
// stood for is complete; on Wayland, the window asks to be activated with
// the token it was given, which Qt then takes out of the environment.
void completeStart(QWidget* window);

}  // namespace ostrel
