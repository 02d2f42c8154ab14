#pragma once
// What the tests' small X clients share: a connection to the display of
// DISPLAY with an unmapped window of their own, and atoms by name.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fixture {

inline xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

struct XcbClient {
  xcb_connection_t* connection = nullptr;  // none without a display
  xcb_window_t window = XCB_WINDOW_NONE;

  explicit XcbClient(const char* program) {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
      std::fprintf(stderr, "%s: no display\n", program);
      connection = nullptr;
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }

  // Takes a selection, and says "ready" once the server has seen it.
  void own(const char* selection) const {
    xcb_set_selection_owner(connection, window, atom(connection, selection), XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
  }
};

}  // namespace fixture
