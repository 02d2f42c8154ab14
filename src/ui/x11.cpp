/*
 * Borrows the X connection that Qt holds, and asks the server for atoms, waiting one round trip
 * for each name.
 */
#include "ui/x11.h"

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace ostrel {

xcb_connection_t* xConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  // xcb allocates the reply with malloc, so free has to release it.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace ostrel
