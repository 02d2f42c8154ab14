// A desktop's settings daemon reduced to its XSETTINGS: owns the selection
// _XSETTINGS_S0 on the display of DISPLAY and publishes the settings given,
// until it is ended.
//   xsettings_owner [--int NAME VALUE | --string NAME VALUE]...
// Prints "ready" once the settings are published.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xsettings_bytes.h"

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  fixture::XSettingsBytes settings;
  for (int i = 1; i + 2 < argc; i += 3) {
    if (std::strcmp(argv[i], "--int") == 0) {
      settings.integer(argv[i + 1], std::atoi(argv[i + 2]));
    } else {
      settings.string(argv[i + 1], argv[i + 2]);
    }
  }
  const std::string property = settings.bytes();

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "xsettings_owner: no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t settingsAtom = atom(connection, "_XSETTINGS_SETTINGS");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, settingsAtom, settingsAtom, 8,
                      uint32_t(property.size()), property.data());
  xcb_set_selection_owner(connection, window, atom(connection, "_XSETTINGS_S0"), XCB_CURRENT_TIME);
  xcb_get_input_focus_reply_t* sync =
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  std::free(sync);
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
  xcb_disconnect(connection);
  return 0;
}
