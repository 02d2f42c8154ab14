#pragma once
#include <xcb/xcb.h>

#include <string_view>

namespace ostrel {

// The application's own X connection; none on another platform.
xcb_connection_t* xConnection();

// The atom of a name, made if new; XCB_ATOM_NONE when the server did not say.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

}  // namespace ostrel
