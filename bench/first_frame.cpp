// Starts a program on the current X display and reports the time from exec to
// its first complete frame: the last screen damage of its windows before
// 300 ms without any, its peak resident memory then, and the time to the
// first damage, for a program that draws more once its first frame is out.
// Under a compositing manager, the last damage of the screen itself too:
// what the compositor puts there after the window's own.
// Then a click into the window where Ostrel's command entry is and one key,
// "a", as a user begins to type; once the screen is quiet again, the peak
// and the present resident memory.
//   first_frame PROGRAM [ARGS...]
//     prints "<ms> <peak KiB> <first ms> <peak after key KiB> <resident after key KiB>
//     <screen ms>", the last -1 without a compositing manager
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x_damage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Windows may vanish before their damage is watched; that is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/PID/status in KiB, such as "VmHWM:"; -1 once the process
// is gone.
long statusKiB(pid_t pid, const char* field) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length);
  }
  std::fclose(status);
  return kib;
}

struct Session {
  Display* dpy;
  int damageEvent;
  Window mapped = 0;
  double firstDamage = -1;
  double lastDamage = -1;
  Window screen = 0;  // the compositor's overlay, when one composites
  Damage screenDamage = 0;
  double lastScreenDamage = -1;

  // The screen as a compositing manager shows it: its overlay window.
  void watchScreen() {
    int event, error;
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
    if (!XCompositeQueryExtension(dpy, &event, &error) ||
        XGetSelectionOwner(dpy, XInternAtom(dpy, name, False)) == None) {
      return;
    }
    screen = XCompositeGetOverlayWindow(dpy, DefaultRootWindow(dpy));
    screenDamage = XDamageCreate(dpy, screen, XDamageReportRawRectangles);
  }
  void unwatchScreen() {
    if (screen == 0) return;
    XDamageDestroy(dpy, screenDamage);
    XCompositeReleaseOverlayWindow(dpy, DefaultRootWindow(dpy));
  }

  // Handles events until 300 ms without damage have passed since the call
  // and since the first damage, or 10 s since start.
  void settle(Clock::time_point start) {
    constexpr double kQuietMs = 300;
    constexpr double kGiveUpMs = 10000;
    const double from = msSince(start);
    for (;;) {
      bench::handleMapsAndDamage(dpy, damageEvent, mapped, [&](Drawable where) {
        if (screen != 0 && where == screen) {
          if (lastDamage >= 0) lastScreenDamage = msSince(start);
          return;
        }
        lastDamage = msSince(start);
        if (firstDamage < 0) firstDamage = lastDamage;
      });
      const double now = msSince(start);
      if ((lastDamage >= 0 && now - std::max(lastDamage, from) >= kQuietMs) || now > kGiveUpMs)
        return;
      pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
      poll(&wait, 1, 10);
    }
  }

  // Into the command entry, as a click would put it there, and one key.
  void typeOneKey() {
    XSetInputFocus(dpy, mapped, RevertToParent, CurrentTime);
    XWarpPointer(dpy, None, mapped, 0, 0, 0, 0, 200, 28);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    const KeyCode code = XKeysymToKeycode(dpy, XK_a);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  Session screen{dpy, 0};
  int damageError;
  if (!XDamageQueryExtension(dpy, &screen.damageEvent, &damageError)) return 2;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  screen.watchScreen();
  XSync(dpy, False);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) return 2;  // and never kill(-1, ...) below
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  screen.settle(start);
  const double frame = screen.lastDamage;
  const long peak = statusKiB(child, "VmHWM:");
  long peakAfterKey = -1;
  long residentAfterKey = -1;
  if (screen.mapped != 0) {
    screen.typeOneKey();
    screen.settle(start);
    peakAfterKey = statusKiB(child, "VmHWM:");
    residentAfterKey = statusKiB(child, "VmRSS:");
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::printf("%.1f %ld %.1f %ld %ld %.1f\n", frame, peak, screen.firstDamage, peakAfterKey,
              residentAfterKey, screen.lastScreenDamage);
  screen.unwatchScreen();
  XCloseDisplay(dpy);
  return frame >= 0 ? 0 : 1;
}
