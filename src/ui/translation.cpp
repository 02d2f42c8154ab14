/*
 * Puts a filter on the application that waits for the first context menu event, then takes itself
 * off and installs Qt's Chinese catalogue before the event goes on to its widget.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <utility>

namespace ostrel {
namespace {

void translateQtTexts();

// Sees every event until the first context menu event, which reaches it
// before the widget builds its menu.
class FirstMenu : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu) translateQtTexts();
    return false;
  }
};

FirstMenu* firstMenu = nullptr;

void translateQtTexts() {
  static bool loaded = false;
  // Marked before the load is tried, so a catalogue that fails to load is not tried again.
  if (std::exchange(loaded, true)) return;
  if (firstMenu != nullptr) {
    QCoreApplication::instance()->removeEventFilter(firstMenu);
    // Deleted later, not here: the call comes from this object's own eventFilter, which has yet to
    // return.
    firstMenu->deleteLater();
    firstMenu = nullptr;
  }
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  }
}

}  // namespace

void translateOnFirstMenu() {
  if (firstMenu != nullptr) return;
  firstMenu = new FirstMenu(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(firstMenu);
}

}  // namespace ostrel
