/*
 * Asks the desktop's clipboard manager over raw xcb to take what Qt's clipboard holds, and can cut
 * the X connection. The request goes out from a throwaway window, and a nested event loop lets Qt
 * serve the data meanwhile. A native event filter ends that loop on the manager's answer, or a
 * timer does at the limit. The handover needs a live connection, so leaveDisplay has to come after
 * it.
 */
#include "ui/clipboard.h"

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "ui/x11.h"

namespace ostrel {
namespace {

// Ends the loop when the manager says it has the clipboard.
class SavedNotice : public QAbstractNativeEventFilter {
 public:
  SavedNotice(xcb_window_t requestor, QEventLoop& loop) : requestor(requestor), loop(loop) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as a selection owner's answer is: 0x9F &
    // 0x7F gives 31, XCB_SELECTION_NOTIFY.
    if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
    if (static_cast<const xcb_selection_notify_event_t*>(message)->requestor != requestor) {
      return false;
    }
    // A refusal comes as the same event with no property, so it ends the wait too.
    loop.quit();
    return true;
  }

 private:
  xcb_window_t requestor;
  QEventLoop& loop;
};

}  // namespace

void handOverClipboard(std::chrono::milliseconds wait) {
  xcb_connection_t* connection = xConnection();
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (connection == nullptr || (!clipboard->ownsClipboard() && !clipboard->ownsSelection())) {
    return;
  }
  const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager),
                                    nullptr),
      &std::free);
  if (!owner || owner->owner == XCB_WINDOW_NONE) return;
  // A window of its own to be told on: the manager's answer is for no
  // window of Qt's.
  const xcb_window_t requestor = xcb_generate_id(connection);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(connection, requestor, manager, internAtom(connection, "SAVE_TARGETS"),
                        internAtom(connection, "_OSTREL_SAVED"), XCB_CURRENT_TIME);
  xcb_flush(connection);
  QEventLoop loop;
  SavedNotice notice(requestor, loop);
  QCoreApplication::instance()->installNativeEventFilter(&notice);
  QTimer::singleShot(wait, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  QCoreApplication::instance()->removeNativeEventFilter(&notice);
  xcb_destroy_window(connection, requestor);
  xcb_flush(connection);
}

void leaveDisplay() {
  xcb_connection_t* connection = xConnection();
  if (connection == nullptr) return;
  // Requests still in xcb's buffer would be lost once the socket is shut down.
  xcb_flush(connection);
  // Unlike close, this ends the connection for every holder of the socket and keeps the descriptor
  // number from being reused under a running thread.
  shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
}

}  // namespace ostrel
