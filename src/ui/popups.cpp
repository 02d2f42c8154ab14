#include "ui/popups.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <memory>

#include "ui/keys.h"

namespace ostrel {
namespace {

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

void passOnInputOfClosedPopups(QObject* owner, const HeldKeys& keys) {
  qApp->installEventFilter(new ClosedPopupInput(owner, keys));
}

}  // namespace ostrel
