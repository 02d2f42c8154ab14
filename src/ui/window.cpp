#include "ui/window.h"

#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>

#include "ui/frames.h"

namespace ostrel {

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

}  // namespace ostrel
