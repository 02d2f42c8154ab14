#pragma once
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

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

// For a window made ahead of its showing: the native window made, its
// texts laid out and drawn once, its backing store ready.
void prepareFirstFrame(QWidget* window);

// Exposes that come in one burst reach the window once, and the first finds
// its backing store ready. For a shown window.
// firstFrameShown runs once the first frame has gone to the screen.
void mergeExposes(QWidget* window, std::function<void()> firstFrameShown = {});

}  // namespace ostrel
