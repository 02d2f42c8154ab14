// Starts Ostrel on the current X display (no window manager), types a path
// into its command entry and reports the time from the last keystroke to the
// last screen damage of its window before 300 ms without any: the time until
// the suggestion list for that text is painted.
//   keystroke PROGRAM TEXT   prints "<ms>"; TEXT is letters, digits, "/",
//                            "." and "-"; its last character is timed
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "x_damage.h"

namespace {

using Clock = std::chrono::steady_clock;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Session {
  Display* dpy;
  int damageEvent;
  Window mapped = 0;
  Clock::time_point lastDamage;

  // Handles events until quietMs pass without damage, counted from the call
  // at the earliest; false after 10 s.
  bool settle(double quietMs) {
    const auto start = Clock::now();
    lastDamage = start;
    for (;;) {
      bench::handleMapsAndDamage(dpy, damageEvent, mapped,
                                 [&](Drawable) { lastDamage = Clock::now(); });
      if (mapped != 0 && msSince(lastDamage) >= quietMs) return true;
      if (msSince(start) > 10000) return false;
      pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
      poll(&wait, 1, 5);
    }
  }

  // Letters of either case, digits, "/", "." and "-".
  void key(char c) {
    const bool upper = c >= 'A' && c <= 'Z';
    char name[2] = {upper ? char(c - 'A' + 'a') : c, 0};
    const KeySym sym = c == '/'   ? XK_slash
                       : c == '.' ? XK_period
                       : c == '-' ? XK_minus
                                  : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (upper) XTestFakeKeyEvent(dpy, shift, True, 0);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    if (upper) XTestFakeKeyEvent(dpy, shift, False, 0);
    XFlush(dpy);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[2]) == 0) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  Session screen{dpy, 0, 0, {}};
  int damageError;
  if (!XDamageQueryExtension(dpy, &screen.damageEvent, &damageError)) return 2;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);

  const pid_t child = fork();
  if (child < 0) return 2;  // and never kill(-1, ...) below
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp(argv[1], argv[1], nullptr);
    _exit(127);
  }
  double latency = -1;
  if (screen.settle(300)) {
    // Into the command entry, as a click would put it there.
    XSetInputFocus(dpy, screen.mapped, RevertToParent, CurrentTime);
    XWarpPointer(dpy, None, screen.mapped, 0, 0, 0, 0, 200, 28);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    screen.settle(200);
    const char* text = argv[2];
    const size_t last = std::strlen(text) - 1;
    for (size_t i = 0; i < last; ++i) {
      screen.key(text[i]);
      screen.settle(50);
    }
    screen.settle(300);
    const auto pressed = Clock::now();
    screen.key(text[last]);
    if (screen.settle(300) && screen.lastDamage > pressed)
      latency = std::chrono::duration<double, std::milli>(screen.lastDamage - pressed).count();
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::printf("%.1f\n", latency);
  XCloseDisplay(dpy);
  return latency >= 0 ? 0 : 1;
}
