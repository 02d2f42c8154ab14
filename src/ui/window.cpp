#include "ui/window.h"

#include <QCoreApplication>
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
