// Saves what an X window shows at its first damage, the first time anything
// is drawn into it, as a PNG; the window is named by its title:
//   first_damage TITLE FILE    prints "watching" once the program may start,
//                              then the id of the window it saved
// The server is held from the moment that damage is read until the picture
// is taken: what the program draws later cannot get into it.

// Qt first: Xlib's macros (Status, None, CursorShape...) clash with its names.
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Windows may vanish before their damage is watched; that is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool titled(Display* dpy, Window window, const char* title) {
  char* name = nullptr;
  const bool same =
      XFetchName(dpy, window, &name) != 0 && name != nullptr && std::strcmp(name, title) == 0;
  if (name != nullptr) XFree(name);
  return same;
}

QImage picture(Display* dpy, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(dpy, window, &attributes) == 0) return {};
  XImage* image = XGetImage(dpy, window, 0, 0, unsigned(attributes.width),
                            unsigned(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage copy;
  if (image->bits_per_pixel == 32) {
    copy = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                  image->bytes_per_line, QImage::Format_RGB32)
               .copy();
  }
  XDestroyImage(image);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  int damageEvent, damageError;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) return 2;
  // A top-level window is created as the root's child; its damage is
  // watched from then on, wherever the window manager puts it later.
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  std::puts("watching");
  std::fflush(stdout);

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (!XPending(dpy)) {
      pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
      poll(&wait, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == CreateNotify) {
      XDamageCreate(dpy, event.xcreatewindow.window, XDamageReportRawRectangles);
      continue;
    }
    if (event.type != damageEvent + XDamageNotify) continue;
    const Window damaged = reinterpret_cast<XDamageNotifyEvent*>(&event)->drawable;
    XGrabServer(dpy);
    const QImage shot = titled(dpy, damaged, argv[1]) ? picture(dpy, damaged) : QImage();
    XUngrabServer(dpy);
    if (shot.isNull()) continue;
    std::printf("%lu\n", damaged);
    return shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
  }
  return 1;
}
