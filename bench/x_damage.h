#pragma once
// The X event loop the frame benchmarks share.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace bench {

// Handles the X events waiting: each window mapped gets a damage watch, the
// first one mapped is kept in mapped, and each damage calls onDamage(),
// with the drawable damaged.
template <typename OnDamage>
void handleMapsAndDamage(Display* dpy, int damageEvent, Window& mapped, OnDamage onDamage) {
  while (XPending(dpy)) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MapNotify) {
      if (mapped == 0) mapped = event.xmap.window;
      XDamageCreate(dpy, event.xmap.window, XDamageReportRawRectangles);
    } else if (event.type == damageEvent + XDamageNotify) {
      onDamage(reinterpret_cast<const XDamageNotifyEvent&>(event).drawable);
    }
  }
}

}  // namespace bench
