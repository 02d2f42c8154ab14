#include "ui/window.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace ostrel {
namespace {

class CloseOnEscape : public QObject {
 public:
  CloseOnEscape(QWidget* window, const HeldKeys& keys) : QObject(window), keys(keys) {}

  // A held key repeats: the press that closed a picker must not go on to
  // close the window. Only a new press counts.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Cancel) || keys.repeated(*key)) return false;
    static_cast<QWidget*>(object)->close();
    return true;
  }

 private:
  const HeldKeys& keys;
};

// Whether the application is on X, whose requests then went out.
bool flushX11() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_flush(x11->connection());
  return true;
}

// The window's first paint goes into a new backing store. On X that is
// shared memory the kernel hands out a page at a time, on first touch: some
// 500 page faults, most of the paint's time. And with it Qt asks the server
// for a pixmap of the window's size, which the server clears before it takes
// the painted image. Made ahead, with its pages populated in one call and the
// request for the pixmap sent at once, the store lets the server clear the
// pixmap while the window paints.
void prepareBackingStore(QWidget* window) {
  QBackingStore* store = window->backingStore();
  if (store == nullptr) return;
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
// sends Expose after MapNotify, and Qt's X backend turns both into exposes.
// Each would paint or copy the whole window to the screen again. Exposes that
// come in one burst are delivered once, after the burst, for the whole window.
class ExposeMerger : public QObject {
 public:
  ExposeMerger(QWidget* widget, QWindow* window, std::function<void()> firstFrameShown)
      : QObject(window),
        widget(widget),
        window(window),
        firstFrameShown(std::move(firstFrameShown)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || delivering) return false;
    if (!scheduled) {
      scheduled = true;
      QMetaObject::invokeMethod(this, &ExposeMerger::deliver, Qt::QueuedConnection);
    }
    return true;
  }

 private:
  void deliver() {
    scheduled = false;
    if (!std::exchange(storeReady, true)) prepareBackingStore(widget);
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
  bool scheduled = false;
  bool delivering = false;
  bool storeReady = false;
};

// Input reaches a popup's window first, and from there its widgets.
class ClosedPopupInput : public QObject {
 public:
  ClosedPopupInput(QObject* parent, const HeldKeys& keys) : QObject(parent), keys(keys) {}

  bool eventFilter(QObject* object, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    const bool click = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick;
    // Every event of the application comes by: the type test goes first.
    if ((!key && !click) || passing) return false;
    auto* popup = qobject_cast<QWindow*>(object);
    if (popup == nullptr || popup->type() != Qt::Popup || popup->isVisible()) return false;
    // A key held down while the popup closed: its press went where it
    // belonged, and its repeats stop here; an Escape passed on would close
    // what lies beneath.
    if (key && keys.repeated(*static_cast<QKeyEvent*>(event))) return true;
    passing = true;
    if (key) {
      passOnKey(popup, static_cast<QKeyEvent*>(event));
    } else {
      passOnClick(static_cast<QMouseEvent*>(event));
    }
    passing = false;
    return true;
  }

 private:
  const HeldKeys& keys;
  bool passing = false;

  // A shown window of the application's own: no popup, no tooltip.
  static QWindow* usable(QWindow* window) {
    const bool own = window != nullptr && window->isVisible() && window->type() != Qt::Popup &&
                     window->type() != Qt::ToolTip;
    return own ? window : nullptr;
  }

  // The window a popup belongs to: its transient parent if it has one, else
  // the window with the focus, else the only window the application shows.
  // A completion list has none of its own, and takes the focus while shown.
  static QWindow* ownerOf(const QWindow* popup) {
    if (QWindow* parent = usable(popup->transientParent())) return parent;
    if (QWindow* focused = usable(QGuiApplication::focusWindow())) return focused;
    QWindow* shown = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (usable(window) == nullptr) continue;
      if (shown != nullptr) return nullptr;
      shown = window;
    }
    return shown;
  }

  // A key goes where the owner's focus is.
  static void passOnKey(const QWindow* popup, const QKeyEvent* key) {
    QWindow* target = ownerOf(popup);
    if (target == nullptr) return;
    const std::unique_ptr<QKeyEvent> passed(key->clone());
    QCoreApplication::sendEvent(target, passed.get());
  }

  static void passOnClick(const QMouseEvent* click) {
    QWindow* target = usable(QGuiApplication::topLevelAt(click->globalPosition().toPoint()));
    if (target == nullptr) return;
    // As a click made on it: the window gets the focus if it had lost it.
    if (click->type() == QEvent::MouseButtonPress && target != QGuiApplication::focusWindow()) {
      target->requestActivate();
    }
    QMouseEvent passed(click->type(), target->mapFromGlobal(click->globalPosition()),
                       click->globalPosition(), click->button(), click->buttons(),
                       click->modifiers(), click->pointingDevice());
    QCoreApplication::sendEvent(target, &passed);
  }
};

}  // namespace

// Qt's Wayland backend flushes its requests whenever its events are
// processed; the X backend is flushed directly.
void flushDisplay() {
  if (!flushX11()) QCoreApplication::processEvents();
}

void passOnInputOfClosedPopups(const HeldKeys& keys) {
  qApp->installEventFilter(new ClosedPopupInput(qApp, keys));
}

HeldKeys::HeldKeys() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
  if (xkb == nullptr || !xkb->present) return;
  // Qt has the extension in use already; this only changes one flag.
  constexpr uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  xcb_discard_reply(connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                         kDetectable, kDetectable, 0, 0, 0)
                                    .sequence);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

HeldKeys::~HeldKeys() {
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool HeldKeys::repeated(const QKeyEvent& key) const {
  return key.isAutoRepeat() || (key.type() == QEvent::KeyPress && lastPressRepeated &&
                                key.nativeScanCode() == lastPressed);
}

bool HeldKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7F) {
    case XCB_KEY_PRESS: {
      const auto* press = static_cast<const xcb_key_press_event_t*>(message);
      lastPressed = press->detail;
      lastPressRepeated = down.test(press->detail);
      down.set(press->detail);
      break;
    }
    case XCB_KEY_RELEASE:
      down.reset(static_cast<const xcb_key_release_event_t*>(message)->detail);
      break;
    // A key let go while another window had the focus sends no release here.
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: down.reset(); break;
    default: break;
  }
  return false;
}

void mergeExposes(QWidget* window, std::function<void()> firstFrameShown) {
  QWindow* handle = window->windowHandle();
  handle->installEventFilter(new ExposeMerger(window, handle, std::move(firstFrameShown)));
}

namespace {

// A child of the window from the start: shown before the rows are laid out,
// a parentless area would open as a window of its own.
QScrollArea* makeListArea(QWidget* window) {
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMinimumSize(Window::kListWidth, Window::kListHeight);
  area->setMaximumHeight(Window::kListHeight);
  area->setFocusPolicy(Qt::NoFocus);  // the list inside takes the focus, if any
  auto* placeholder = new QWidget;
  placeholder->setAutoFillBackground(true);
  placeholder->setPalette(QPalette(Qt::black));
  area->setWidget(placeholder);
  return area;
}

QWidget* makeMainWindow() {
  auto* window = new QWidget;
  window->setWindowTitle("Ostrel");
  return window;
}

}  // namespace

Window::Window()
    : mainWindow(makeMainWindow()),
      maybeScroll(makeListArea(mainWindow)),
      historyScroll(makeListArea(mainWindow)) {}

Window::~Window() { delete mainWindow; }

// Hides before it shows: a list that holds the keyboard focus passes it on
// when hidden, and it must not go to the list coming up.
void Window::showListArea(ListArea area) const {
  QScrollArea* const shown = area == ListArea::Suggestions ? maybeScroll
                             : area == ListArea::History   ? historyScroll
                                                           : nullptr;
  for (QScrollArea* scroll : {maybeScroll, historyScroll}) {
    if (scroll != shown) scroll->hide();
  }
  if (shown != nullptr) shown->show();
}

void Window::leaveScreen() const {
  mainWindow->hide();
  flushDisplay();
}

void setEntryText(QLineEdit* entry, const QString& text) {
  if (entry->text() == text) return;
  const int column = entry->cursorPosition();
  entry->setText(text);
  entry->setCursorPosition(std::min(column, int(text.size())));
}

void closeOnEscape(QWidget* window, const HeldKeys& keys) {
  window->installEventFilter(new CloseOnEscape(window, keys));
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
