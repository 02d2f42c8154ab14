// The floor for a window's start: a plain Xlib window of Ostrel's size that
// paints a few filled rectangles on each expose, and nothing else. No
// toolkit, no fonts; the same map, window manager and compositor.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  const int screen = DefaultScreen(dpy);
  const Window window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 830, 590, 0,
                                            BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XStoreName(dpy, window, "floor");
  XSelectInput(dpy, window, ExposureMask);
  XMapWindow(dpy, window);
  const GC gc = XCreateGC(dpy, window, 0, nullptr);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != Expose || event.xexpose.count != 0) continue;
    // As Ostrel's rows: two entries and a list area.
    XSetForeground(dpy, gc, 0xEFEFEF);
    XFillRectangle(dpy, window, gc, 0, 0, 830, 590);
    XSetForeground(dpy, gc, 0xFFFFFF);
    XFillRectangle(dpy, window, gc, 9, 9, 550, 38);
    XFillRectangle(dpy, window, gc, 9, 53, 550, 38);
    XFillRectangle(dpy, window, gc, 9, 97, 640, 480);
    XFlush(dpy);
  }
}
