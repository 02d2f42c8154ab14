#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <bitset>
#include <chrono>
#include <functional>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QScrollArea;
class QString;
class QWidget;

namespace ostrel {

// The window elements the features reach, made once by the application
// object: the window, titled and not shown yet, with its two list areas;
// the entries come from the features that own them. The window holds every
// element, and goes with this.
struct Window {
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The list areas' least size, which the window opens at.
  static constexpr int kListWidth = 640;
  static constexpr int kListHeight = 480;

  QWidget* const mainWindow;
  QScrollArea* const maybeScroll;
  QScrollArea* const historyScroll;
  QLineEdit* cmdEntry = nullptr;
  QLineEdit* argsEntry = nullptr;

  // What the area below the entries shows: the history, the suggestions, or
  // neither (a folder with nothing to list).
  enum class ListArea { History, Suggestions, Blank };
  void showListArea(ListArea area) const;

  // The window leaves the screen now, not at its next paint.
  void leaveScreen() const;
};

// Sets an entry's text as the program: the cursor keeps its column as far as
// the new text allows.
void setEntryText(QLineEdit* entry, const QString& text);

// Tells the repeats of a held key from new presses. X sends repeats as a
// release and a press each, and Qt takes a press for a repeat when it finds
// it right behind the release in its queue; on a busy machine the press may
// not have been read by then, and the repeat passes for a new press. So on
// X the server is asked for repeats as presses alone, with one release when
// the key goes up, and a press of a key already down is a repeat. Elsewhere
// (Wayland's repeats are the toolkit's own) Qt's word stands.
class HeldKeys : public QAbstractNativeEventFilter {
 public:
  HeldKeys();  // once the application object exists
  ~HeldKeys() override;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  bool repeated(const QKeyEvent& key) const;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

 private:
  std::bitset<256> down;  // by key code
  unsigned lastPressed = 0;
  bool lastPressRepeated = false;
};

// Escape closes the window as its close control does, wherever the keyboard
// focus is: the key comes up to the window when no widget inside used it.
// An open picker uses it, to close itself alone. A held Escape's repeats
// never close the window.
void closeOnEscape(QWidget* window, const HeldKeys& keys);

// Qt 6.4's Wayland plugin takes a window's frame callback on a thread of its
// own and destroys it there when the compositor answers; hiding the window
// destroys a pending one on the UI thread, and if both meet, libwayland
// aborts the process on the double destroy. So on Wayland every close of
// the window waits until no frame of it is pending: Qt delivers a requested
// update only once no frame callback is pending, and with updates off no
// new frame starts meanwhile. A compositor that sends no answer within a
// tenth of a second does not keep the window. For a window that closes
// once, for good.
class CloseBetweenFrames : public QObject {
 public:
  static constexpr std::chrono::milliseconds kFrameWait{100};

  // Nothing elsewhere than on Wayland.
  static CloseBetweenFrames* install(QWidget* window);

  // Closes the window by the deadline, every wait included.
  void closeBy(std::chrono::steady_clock::time_point deadline);

  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  explicit CloseBetweenFrames(QWidget* window);
  bool waitForFrame(QEvent* close);
  void closeNow();

  QWidget* window;
  QTimer overdue;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool waiting = false;
  bool closing = false;
};

// Sends what the window system has not yet been sent, without waiting for
// an answer.
void flushDisplay();

// Exposes that come in one burst reach the window once, and the first finds
// its backing store ready. For a shown window.
// firstFrameShown runs once the first frame has gone to the screen.
void mergeExposes(QWidget* window, std::function<void()> firstFrameShown = {});

// While a popup is open (an entry's context menu, say), the window system
// sends it the keys and the clicks; those made just before it closed still
// reach it when it is gone, where they would be lost. They go on: a key to
// the window the popup belongs to, a click to the window under the pointer.
// The repeats of a held key are dropped.
void passOnInputOfClosedPopups(const HeldKeys& keys);

}  // namespace ostrel
