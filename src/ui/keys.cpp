#include "ui/keys.h"

#include <xcb/xcb.h>
// The header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "ui/x11.h"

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

bool movedByGrab(uint8_t mode) {
  return mode == XCB_NOTIFY_MODE_GRAB || mode == XCB_NOTIFY_MODE_UNGRAB;
}

}  // namespace

HeldKeys::HeldKeys() {
  xcb_connection_t* connection = xConnection();
  if (connection == nullptr) return;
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
    // A key let go while another window had the focus sends no release
    // here. A keyboard grab moves the focus without that: the grab of a
    // popup of the window's own, such as a context menu, whose keys still
    // come here, releases included.
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      if (!movedByGrab(static_cast<const xcb_focus_in_event_t*>(message)->mode)) down.reset();
      break;
    default: break;
  }
  return false;
}

void closeOnEscape(QWidget* window, const HeldKeys& keys) {
  window->installEventFilter(new CloseOnEscape(window, keys));
}

}  // namespace ostrel
