#include "ui/frames.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QExposeEvent>
#include <QImage>
#include <QLayout>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "ui/x11.h"

namespace ostrel {
namespace {

// Whether the application is on X, whose requests then went out.
bool flushX11() {
  xcb_connection_t* connection = xConnection();
  if (connection == nullptr) return false;
  xcb_flush(connection);
  return true;
}

// The window's first paint goes into a new backing store. On X that is
// shared memory the kernel hands out a page at a time, on first touch: some
// 500 page faults, most of the paint's time. And with it Qt asks the server
// for a pixmap of the window's size, which the server clears before it takes
// the painted image. Made ahead, with its pages populated in one call and the
// request for the pixmap sent at once, the store lets the server clear the
// pixmap while the window paints.
// A window made ahead has it ready before its first expose.
constexpr const char* kStoreReady = "ostrelBackingStoreReady";

void prepareBackingStore(QWidget* window) {
  QBackingStore* store = window->backingStore();
  if (store == nullptr || window->property(kStoreReady).toBool()) return;
  window->setProperty(kStoreReady, true);
  store->resize(window->size());
  store->beginPaint(QRegion());
  QPaintDevice* device = store->paintDevice();
  if (device != nullptr && device->devType() == QInternal::Image) {
    auto* image = static_cast<QImage*>(device);
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = uintptr_t(image->constBits()) & ~(page - 1);
    const auto end = uintptr_t(image->constBits()) + uintptr_t(image->sizeInBytes());
    // Older kernels refuse the advice; the pages then come on first touch.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
  store->endPaint();
  flushX11();
}

// A window system may report one exposure twice: X, when a window is mapped,
// sends Expose after MapNotify, and Qt's X backend turns both into exposes,
// each of which would paint or copy the whole window to the screen again.
// Exposes that come in one burst are delivered once, after the burst, for
// the whole window; those still waiting in the toolkit's queues then are
// part of it.
//
// On X the window reports what reached the server: an expose whose event
// the server sent before the whole window was painted is done with, however
// late Qt delivers it. And the first frame waits, a moment at most, for the
// server's own Expose after the map's: the window is viewable only then, and
// a frame painted before it would be drawn again at once.
class ExposeMerger : public QObject, public QAbstractNativeEventFilter {
 public:
  static constexpr std::chrono::milliseconds kViewableWait{50};

  ExposeMerger(QWidget* widget, QWindow* window, std::function<void()> firstFrameShown)
      : QObject(window),
        widget(widget),
        window(window),
        firstFrameShown(std::move(firstFrameShown)),
        onX(flushX11()) {
    overdue.setSingleShot(true);
    overdue.setInterval(kViewableWait);
    connect(&overdue, &QTimer::timeout, this, &ExposeMerger::schedule);
    if (onX) QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~ExposeMerger() override {
    if (onX) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || delivering) return false;
    if (reported > 0) --reported;
    if (painted > 0) {
      --painted;
      return true;
    }
    if (absorbing) return true;
    if (firstFrameShown && onX && !viewable) {
      if (!overdue.isActive()) overdue.start();
      return true;
    }
    schedule();
    return true;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7F;
    if (window->handle() == nullptr) return false;
    const auto id = xcb_window_t(window->winId());
    if (kind == XCB_MAP_NOTIFY &&
        reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id) {
      ++reported;
    } else if (kind == XCB_EXPOSE) {
      const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
      if (expose->window != id || expose->count != 0) return false;
      ++reported;
      viewable = true;
      if (overdue.isActive()) schedule();
    }
    return false;
  }

 private:
  void schedule() {
    overdue.stop();
    if (std::exchange(scheduled, true)) return;
    QMetaObject::invokeMethod(this, &ExposeMerger::deliver, Qt::QueuedConnection);
  }

  void deliver() {
    absorbing = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    absorbing = false;
    scheduled = false;
    prepareBackingStore(widget);
    // Every expose the server reported by now is answered by this one.
    painted = reported;
    QExposeEvent merged(QRect(QPoint(), window->size()));
    delivering = true;
    QCoreApplication::sendEvent(window, &merged);
    delivering = false;
    // A widget paints its first expose at once, so its frame is out now.
    if (firstFrameShown && window->isExposed()) std::exchange(firstFrameShown, {})();
  }

  QWidget* widget;
  QWindow* window;
  std::function<void()> firstFrameShown;
  const bool onX;
  QTimer overdue;
  bool viewable = false;  // the server's own Expose came
  int reported = 0;       // exposes the server reported, and Qt has yet to deliver
  int painted = 0;        // of those, answered by the last frame
  bool scheduled = false;
  bool absorbing = false;
  bool delivering = false;
};

}  // namespace

// Qt's Wayland backend flushes its requests whenever its events are
// processed; the X backend is flushed directly.
void flushDisplay() {
  if (!flushX11()) QCoreApplication::processEvents();
}

void prepareFirstFrame(QWidget* window) {
  window->winId();
  window->ensurePolished();
  if (window->layout() != nullptr) window->layout()->activate();
  prepareBackingStore(window);
  // Drawn once off screen: every text shaped and every glyph drawn before
  // the window is asked for.
  QImage ahead(window->size(), QImage::Format_ARGB32_Premultiplied);
  window->render(&ahead);
}

void mergeExposes(QWidget* window, std::function<void()> firstFrameShown) {
  QWindow* handle = window->windowHandle();
  handle->installEventFilter(new ExposeMerger(window, handle, std::move(firstFrameShown)));
}

CloseBetweenFrames* CloseBetweenFrames::install(QWidget* window) {
  if (!QGuiApplication::platformName().startsWith("wayland")) return nullptr;
  auto* frames = new CloseBetweenFrames(window);
  window->installEventFilter(frames);
  return frames;
}

CloseBetweenFrames::CloseBetweenFrames(QWidget* window) : QObject(window), window(window) {
  overdue.setSingleShot(true);
  connect(&overdue, &QTimer::timeout, this, &CloseBetweenFrames::closeNow);
}

void CloseBetweenFrames::closeBy(std::chrono::steady_clock::time_point when) {
  deadline = when;
  window->close();
}

bool CloseBetweenFrames::eventFilter(QObject* object, QEvent* event) {
  if (object == window && event->type() == QEvent::Close) return waitForFrame(event);
  if (event->type() != QEvent::UpdateRequest || object != window->windowHandle() || !waiting)
    return false;
  closeNow();
  return true;
}

// Whether the close waits. A window not shown has no frame pending.
bool CloseBetweenFrames::waitForFrame(QEvent* close) {
  QWindow* handle = window->windowHandle();
  if (closing || handle == nullptr || !handle->isVisible()) return false;
  if (!waiting) {
    waiting = true;
    window->setUpdatesEnabled(false);
    handle->installEventFilter(this);
    handle->requestUpdate();
    const auto now = std::chrono::steady_clock::now();
    const auto until = deadline ? *deadline : now + kFrameWait;
    overdue.start(std::max(std::chrono::milliseconds(0),
                           std::chrono::ceil<std::chrono::milliseconds>(until - now)));
  }
  close->ignore();
  return true;
}

void CloseBetweenFrames::closeNow() {
  waiting = false;
  overdue.stop();
  closing = true;
  window->close();
  closing = false;
}

}  // namespace ostrel
