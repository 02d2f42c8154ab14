// A desktop's clipboard manager reduced to what a program meets as it ends:
// owns CLIPBOARD_MANAGER on the display of DISPLAY, and when a program asks
// it to SAVE_TARGETS, takes the clipboard's text and answers. Prints
// "ready" once it owns the selection, then "saved <text>" for each save.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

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
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "clipboard_manager: no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t manager = atom(connection, "CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = atom(connection, "SAVE_TARGETS");
  const xcb_atom_t clipboard = atom(connection, "CLIPBOARD");
  const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  const xcb_atom_t taken = atom(connection, "_TAKEN");
  xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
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
