#include "ui/window.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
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

}  // namespace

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
