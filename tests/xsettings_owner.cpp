// A desktop's settings daemon reduced to its XSETTINGS: owns the selection
// _XSETTINGS_S0 on the display of DISPLAY and publishes the settings given,
// until it is ended.
//   xsettings_owner [--int NAME VALUE | --string NAME VALUE]...
// Prints "ready" once the settings are published.
#include <cstdlib>
#include <cstring>
#include <string>

#include "xcb_client.h"
#include "xsettings_bytes.h"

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
  const fixture::XcbClient x("xsettings_owner");
  if (x.connection == nullptr) return 1;
  const xcb_atom_t settingsAtom = fixture::atom(x.connection, "_XSETTINGS_SETTINGS");
  xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, x.window, settingsAtom, settingsAtom, 8,
                      uint32_t(property.size()), property.data());
  x.own("_XSETTINGS_S0");
  while (xcb_generic_event_t* event = xcb_wait_for_event(x.connection)) std::free(event);
  xcb_disconnect(x.connection);
  return 0;
}
