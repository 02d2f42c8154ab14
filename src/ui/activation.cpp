#include "ui/activation.h"

#include <xcb/xcb.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ui/x11.h"

namespace ostrel {
namespace {

// A server that does not answer in this time is not waited for: the window
// shows with the time Qt has.
constexpr std::chrono::milliseconds kTimeWait{100};

constexpr std::string_view kStartupIdAtom = "_NET_STARTUP_ID";

// The startup id taken for the window, to be completed once it shows.
std::string& pendingStartupId() {
  static std::string id;
  return id;
}

// A startup message goes to the root window in pieces of 20 bytes, the
// first as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO, with its
// closing zero byte.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t from, const std::string& text) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
  const std::string message = text + '\0';
  for (size_t at = 0; at < message.size(); at += 20) {
    xcb_client_message_event_t piece{};
    piece.response_type = XCB_CLIENT_MESSAGE;
    piece.format = 8;
    piece.window = from;
    piece.type = at == 0 ? begin : more;
    std::memcpy(piece.data.data8, message.data() + at, std::min<size_t>(20, message.size() - at));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&piece));
  }
  xcb_flush(connection);
}

// A value in a startup message: quoted, with '"' and '\' escaped.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

FreshUserTime::FreshUserTime(QWidget* window) : window(window) {}

FreshUserTime::~FreshUserTime() {
  if (asked) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void FreshUserTime::ask() {
  xcb_connection_t* connection = xConnection();
  if (connection == nullptr || asked) return;
  asked = true;
  property = internAtom(connection, "_OSTREL_USER_TIME");
  QCoreApplication::instance()->installNativeEventFilter(this);
  // Appending nothing changes nothing but the time.
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(window->winId()), property,
                      XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
}

void FreshUserTime::await() {
  if (!asked || came) return;
  QEventLoop loop;
  waiting = &loop;
  QTimer::singleShot(kTimeWait, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  waiting = nullptr;
}

// Qt handles the change after this has seen it, and takes its time.
bool FreshUserTime::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_property_notify_event_t*>(message);
  if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
      event->window == xcb_window_t(window->winId()) && event->atom == property) {
    came = true;
    if (waiting != nullptr) waiting->quit();
  }
  return false;
}

void takeStartupId(QWidget* window) {
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  xcb_connection_t* connection = xConnection();
  if (id == nullptr || connection == nullptr) return;
  pendingStartupId() = id;
  unsetenv("DESKTOP_STARTUP_ID");
  const xcb_atom_t property = internAtom(connection, kStartupIdAtom);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property,
                      internAtom(connection, "UTF8_STRING"), 8, uint32_t(pendingStartupId().size()),
                      pendingStartupId().data());
}

void completeStart(QWidget* window) {
  if (xcb_connection_t* connection = xConnection()) {
    const std::string id = std::exchange(pendingStartupId(), {});
    if (!id.empty()) {
      sendStartupMessage(connection, xcb_window_t(window->winId()), "remove: ID=" + quoted(id));
    }
    return;
  }
  if (std::getenv("XDG_ACTIVATION_TOKEN") != nullptr && window->windowHandle() != nullptr) {
    window->windowHandle()->requestActivate();
  }
}

}  // namespace ostrel
