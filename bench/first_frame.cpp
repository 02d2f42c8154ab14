// Starts a program on the current X display and reports the time from exec to
// its first complete frame: the last screen damage of its windows before
// 300 ms without any, its peak resident memory, and the time to the first
// damage, for a program that draws more once its first frame is out.
//   first_frame PROGRAM [ARGS...]   prints "<ms> <peak KiB> <first ms>"
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Windows may vanish before their damage is watched; that is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  int damageEvent, damageError;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) return 2;
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  constexpr double kQuietMs = 300;
  constexpr double kGiveUpMs = 10000;
  double firstDamage = -1;
  double lastDamage = -1;
  const int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == MapNotify) {
        XDamageCreate(dpy, event.xmap.window, XDamageReportRawRectangles);
      } else if (event.type == damageEvent + XDamageNotify) {
        lastDamage = msSince(start);
        if (firstDamage < 0) firstDamage = lastDamage;
      }
    }
    const double now = msSince(start);
    if ((lastDamage >= 0 && now - lastDamage >= kQuietMs) || now > kGiveUpMs) break;
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, 10);
  }
  kill(child, SIGTERM);
  int status;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  std::printf("%.1f %ld %.1f\n", lastDamage, usage.ru_maxrss, firstDamage);
  XCloseDisplay(dpy);
  return lastDamage >= 0 ? 0 : 1;
}
