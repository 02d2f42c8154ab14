#include "ui/window.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>

namespace ostrel {
namespace {

class CloseOnEscape : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
      return false;
    }
    static_cast<QWidget*>(object)->close();
    return true;
  }
};

// A window system may report one exposure twice: X, when a window is mapped,
// sends Expose after MapNotify, and Qt's X backend turns both into exposes.
// Each would paint or copy the whole window to the screen again. Exposes that
// come in one burst are delivered once, after the burst, for the whole window.
class ExposeMerger : public QObject {
 public:
  explicit ExposeMerger(QWindow* window) : QObject(window), window(window) {}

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
    QExposeEvent merged(QRect(QPoint(), window->size()));
    delivering = true;
    QCoreApplication::sendEvent(window, &merged);
    delivering = false;
  }

  QWindow* window;
  bool scheduled = false;
  bool delivering = false;
};

}  // namespace

void mergeExposes(QWidget* window) {
  QWindow* handle = window->windowHandle();
  handle->installEventFilter(new ExposeMerger(handle));
}

// The window's first paint goes into a new backing store. On X that is
// shared memory the kernel hands out a page at a time, on first touch: some
// 500 page faults. And with it Qt asks the server for a pixmap of the
// window's size, which the server clears before it takes the painted image.
// Made while the window system maps the window, with its pages populated in
// one call and the request for the pixmap sent at once, the store is ready
// when the first expose comes, and the server clears the pixmap meanwhile.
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
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr) xcb_flush(x11->connection());
}

Window& window() {
  static Window elements;
  return elements;
}

// Hides before it shows: a list that holds the keyboard focus passes it on
// when hidden, and it must not go to the list coming up.
void showListArea(ListArea area) {
  const Window& w = window();
  QScrollArea* const shown = area == ListArea::Suggestions ? w.maybeScroll
                             : area == ListArea::History   ? w.historyScroll
                                                           : nullptr;
  for (QScrollArea* scroll : {w.maybeScroll, w.historyScroll}) {
    if (scroll != shown) scroll->hide();
  }
  if (shown != nullptr) shown->show();
}

void setEntryText(QLineEdit* entry, const QString& text) {
  if (entry->text() == text) return;
  const int column = entry->cursorPosition();
  entry->setText(text);
  entry->setCursorPosition(std::min(column, int(text.size())));
}

void closeOnEscape(QWidget* window) { window->installEventFilter(new CloseOnEscape(window)); }

}  // namespace ostrel
