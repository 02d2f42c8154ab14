// A desktop's clipboard manager reduced to what a program meets as it ends:
// owns CLIPBOARD_MANAGER on the display of DISPLAY, and when a program asks
// it to SAVE_TARGETS, takes the clipboard's text and answers. Prints
// "ready" once it owns the selection, then "saved <text>" for each save.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xcb_client.h"

namespace {

// The next event of the type, the others dropped.
xcb_generic_event_t* next(xcb_connection_t* connection, uint8_t type) {
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    if ((event->response_type & 0x7F) == type) return event;
    std::free(event);
  }
  return nullptr;
}

}  // namespace

int main() {
  const fixture::XcbClient x("clipboard_manager");
  if (x.connection == nullptr) return 1;
  xcb_connection_t* connection = x.connection;
  const xcb_window_t window = x.window;
  const xcb_atom_t saveTargets = fixture::atom(connection, "SAVE_TARGETS");
  const xcb_atom_t clipboard = fixture::atom(connection, "CLIPBOARD");
  const xcb_atom_t utf8 = fixture::atom(connection, "UTF8_STRING");
  const xcb_atom_t taken = fixture::atom(connection, "_TAKEN");
  x.own("CLIPBOARD_MANAGER");
  while (xcb_generic_event_t* event = next(connection, XCB_SELECTION_REQUEST)) {
    const xcb_selection_request_event_t request =
        *reinterpret_cast<xcb_selection_request_event_t*>(event);
    std::free(event);
    if (request.target != saveTargets) continue;
    xcb_convert_selection(connection, window, clipboard, utf8, taken, XCB_CURRENT_TIME);
    xcb_flush(connection);
    std::free(next(connection, XCB_SELECTION_NOTIFY));
    xcb_get_property_reply_t* text = xcb_get_property_reply(
        connection, xcb_get_property(connection, 1, window, taken, XCB_ATOM_ANY, 0, 1 << 16),
        nullptr);
    if (text != nullptr) {
      std::printf("saved %s\n", std::string(static_cast<const char*>(xcb_get_property_value(text)),
                                            size_t(xcb_get_property_value_length(text)))
                                    .c_str());
      std::fflush(stdout);
      std::free(text);
    }
    xcb_selection_notify_event_t done{};
    done.response_type = XCB_SELECTION_NOTIFY;
    done.requestor = request.requestor;
    done.selection = request.selection;
    done.target = request.target;
    done.property = request.property;
    done.time = request.time;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&done));
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return 0;
}
