// Starts Ostrel on the current X display (no window manager), types a text
// into its command entry one key every 60 ms, as a fast typist does, and
// reports the time from the last key to the moment the suggestion list for
// the whole text is on the screen.
//   typing learn PROGRAM TEXT PICTURE   types TEXT and, once the program is
//                                       idle, writes its list area to PICTURE
//   typing first PROGRAM TEXT PICTURE   times TEXT typed into a new process
//   typing again PROGRAM TEXT PICTURE   types TEXT, clears the entry (Ctrl+A,
//                                       BackSpace), waits until the program
//                                       is idle, and times TEXT typed again
// Prints "<ms>", or "timeout" (status 1) when a wait passes 60 s. TEXT is
// letters, digits, "/", "." and "-".
//
// The end is told from the rows themselves, never from a quiet spell: a
// program that takes seconds over one key paints nothing meanwhile, and a
// quiet spell would end the clock before its answer. Instead:
// - learn types TEXT into a fresh process and waits until the program is
//   idle: the list area's pixels unchanged for a second, and in that second
//   under 50 ms of processor time for all its threads. A slow answer keeps a
//   processor busy, so it cannot pass for idle. That picture is the final
//   one; it must differ from the list area of the empty entry.
// - first and again capture the list area (XShmGetImage) after every
//   damage event that follows the last key, and stop at the first capture
//   equal to the learned picture. The time is when the damage came that was
//   last before that capture: damage that comes in while a capture is taken
//   was drawn before it, so the capture is taken again and timed by that
//   damage.
// The list area is the window below the two entry rows, so the command
// entry's blinking cursor is not part of it; the scroll bar is, so two
// lists whose first rows agree still differ by their length. The text's
// list must differ from the one of the text less its last character.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKeyGap = std::chrono::milliseconds(60);
constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr auto kIdleSpell = std::chrono::seconds(1);
constexpr long kIdleCpuMs = 50;
// Window margin, two entry rows of 38 px and the spacing between them.
constexpr int kListTop = 100;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  bool operator==(const Picture&) const = default;
};

void writePicture(const Picture& picture, const char* file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
}

std::optional<Picture> readPicture(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int depth = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> depth;
  in.get();
  if (!in || magic != "P6" || depth != 255) return std::nullopt;
  picture.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3) return std::nullopt;
  return picture;
}

// Processor time of all the process's threads so far, in milliseconds.
long cpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  // After the command's name: state, then fields 4 to 13, then utime, stime.
  const char* field = stat.c_str() + end + 2;
  for (int skip = 0; skip < 11; ++skip) field = std::strchr(field, ' ') + 1;
  long user = 0, system = 0;
  std::sscanf(field, "%ld %ld", &user, &system);
  return (user + system) * 1000 / sysconf(_SC_CLK_TCK);
}

// Pixels of a window through shared memory: the server copies them into
// the segment instead of sending them down the connection, which keeps a
// capture near a millisecond, and with it the time told by the damage
// before it.
class Grabber {
 public:
  explicit Grabber(Display* dpy) : dpy(dpy) {}
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  ~Grabber() { drop(); }

  // The area of width × height at (0, top), or nullptr.
  const XImage* grab(Window window, int top, int width, int height) {
    if (width <= 0 || height <= 0 || !fit(width, height)) return nullptr;
    return XShmGetImage(dpy, window, image, 0, top, AllPlanes) ? image : nullptr;
  }

 private:
  Display* dpy;
  XShmSegmentInfo segment{};
  XImage* image = nullptr;

  bool fit(int width, int height) {
    if (image != nullptr && image->width == width && image->height == height) return true;
    drop();
    const int screen = DefaultScreen(dpy);
    image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)),
                            ZPixmap, nullptr, &segment, unsigned(width), unsigned(height));
    if (image == nullptr) return false;
    segment.shmid =
        shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(dpy, &segment);
    XSync(dpy, False);
    // The segment goes away once both sides let go of it.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    return true;
  }

  void drop() {
    if (image == nullptr) return;
    XShmDetach(dpy, &segment);
    XSync(dpy, False);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    image = nullptr;
  }
};

// Xvfb's 24-bit screens keep a pixel in 32 bits, red highest.
Picture toPicture(const XImage& image) {
  if (image.bits_per_pixel != 32) return {};
  Picture picture{image.width, image.height, {}};
  picture.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
  unsigned char* out = picture.rgb.data();
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.data + y * image.bytes_per_line);
    for (int x = 0; x < image.width; ++x) {
      *out++ = (unsigned char)(row[x] >> 16);
      *out++ = (unsigned char)(row[x] >> 8);
      *out++ = (unsigned char)row[x];
    }
  }
  return picture;
}

class Session {
 public:
  Session(Display* dpy, int damageEvent) : dpy(dpy), damageEvent(damageEvent) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { stop(); }

  void start(const char* program) {
    child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp(program, program, nullptr);
      _exit(127);
    }
  }

  // The window's first paint may come before its damage is watched: no
  // damage is waited for here.
  bool mapped(Clock::time_point deadline) {
    while (window == 0 && Clock::now() < deadline) {
      awaitDamage(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
    }
    return window != 0;
  }

  // Into the command entry, as a click would put it there.
  void focusEntry() {
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XWarpPointer(dpy, None, window, 0, 0, 0, 0, 200, 28);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
  }

  // Returns the time of the last key.
  Clock::time_point type(std::string_view text) {
    auto next = Clock::now();
    Clock::time_point last;
    for (const char c : text) {
      while (awaitDamage(next)) {
      }
      last = Clock::now();
      typeChar(c);
      next += kKeyGap;
    }
    return last;
  }

  void clear() {
    press(XK_a, XK_Control_L);
    press(XK_BackSpace);
  }

  // The list area once the program is idle, or nullopt at the deadline.
  std::optional<Picture> idle(Clock::time_point deadline) {
    auto since = Clock::now();
    Picture seen = captureList();
    long cpuThen = cpuMs(child);
    while (Clock::now() < deadline) {
      while (awaitDamage(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)))) {
      }
      Picture now = captureList();
      if (now != seen) {
        seen = std::move(now);
        since = Clock::now();
        cpuThen = cpuMs(child);
      } else if (Clock::now() - since >= kIdleSpell) {
        if (cpuMs(child) - cpuThen < kIdleCpuMs) return seen;
        since = Clock::now();
        cpuThen = cpuMs(child);
      }
    }
    return std::nullopt;
  }

  // When the damage came that completed the wanted picture, or nullopt at
  // the deadline.
  std::optional<Clock::time_point> painted(const Picture& wanted, Clock::time_point deadline) {
    while (awaitDamage(deadline)) {
      auto damaged = Clock::now();
      Picture now = captureList();
      while (handleQueued() && Clock::now() < deadline) {
        damaged = Clock::now();
        now = captureList();
      }
      if (now == wanted) return damaged;
    }
    return std::nullopt;
  }

 private:
  Display* dpy;
  int damageEvent;
  Grabber grabber{dpy};
  pid_t child = 0;
  Window window = 0;

  // A busy program may not heed SIGTERM until its work is done.
  void stop() {
    if (child <= 0) return;
    kill(child, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(child, nullptr, WNOHANG) != 0) return;
      usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  // True for damage.
  bool handle(const XEvent& event) {
    if (event.type == MapNotify && window == 0) {
      window = event.xmap.window;
      XDamageCreate(dpy, window, XDamageReportRawRectangles);
    }
    return event.type == damageEvent + XDamageNotify;
  }

  // The events read from the connection so far; true if damage was among them.
  bool handleQueued() {
    bool damaged = false;
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      damaged = handle(event) || damaged;
    }
    return damaged;
  }

  // Handles events until damage comes (true) or the deadline passes (false).
  bool awaitDamage(Clock::time_point deadline) {
    for (;;) {
      XEventsQueued(dpy, QueuedAfterReading);
      if (handleQueued()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{ConnectionNumber(dpy), POLLIN, 0};
      poll(&wait, 1, int(std::min<long>(left.count(), 10)));
    }
  }

  Picture captureList() {
    XWindowAttributes attributes;
    if (window == 0 || !XGetWindowAttributes(dpy, window, &attributes)) return {};
    const XImage* image =
        grabber.grab(window, kListTop, attributes.width, attributes.height - kListTop);
    return image != nullptr ? toPicture(*image) : Picture{};
  }

  void press(KeySym sym, KeySym modifier = NoSymbol) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    const KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(dpy, modifier);
    if (held != 0) XTestFakeKeyEvent(dpy, held, True, 0);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    if (held != 0) XTestFakeKeyEvent(dpy, held, False, 0);
    XFlush(dpy);
  }

  void typeChar(char c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const char name[2] = {upper ? char(c - 'A' + 'a') : c, 0};
    const KeySym sym = c == '/'   ? XK_slash
                       : c == '.' ? XK_period
                       : c == '-' ? XK_minus
                                  : XStringToKeysym(name);
    press(sym, upper ? XK_Shift_L : NoSymbol);
  }
};

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int timeout(const char* what) {
  std::printf("timeout\n");
  std::fprintf(stderr, "typing: %s within %lld s\n", what, (long long)kGiveUp.count());
  return 1;
}

int learn(Session& session, const char* text, const Picture& empty, const char* file) {
  session.type(text);
  const auto final = session.idle(Clock::now() + kGiveUp);
  if (!final) return timeout("the program was not idle after the text");
  if (*final == empty) {
    std::fprintf(stderr, "typing: the text's list area looks as the empty entry's\n");
    return 2;
  }
  writePicture(*final, file);
  return 0;
}

// Types the text and clears the entry, so that the program has seen its
// folders; then waits for the program to be idle, for whatever it does with
// them after the list is painted.
int visit(Session& session, const char* text, const Picture& wanted, const Picture& empty) {
  if (!session.painted(wanted, session.type(text) + kGiveUp)) {
    return timeout("no list like the learned one");
  }
  session.clear();
  if (!session.painted(empty, Clock::now() + kGiveUp)) return timeout("no empty list area");
  if (!session.idle(Clock::now() + kGiveUp)) return timeout("the program was not idle");
  return 0;
}

int measure(Session& session, const char* mode, const char* text, const Picture& empty,
            const char* file) {
  const auto wanted = readPicture(file);
  if (!wanted) {
    std::fprintf(stderr, "typing: no picture in %s\n", file);
    return 2;
  }
  if (std::strcmp(mode, "again") == 0) {
    const int status = visit(session, text, *wanted, empty);
    if (status != 0) return status;
  }
  const auto last = session.type(text);
  const auto done = session.painted(*wanted, last + kGiveUp);
  if (!done) return timeout("no list like the learned one after the last key");
  std::printf("%.1f\n", msBetween(last, *done));
  return 0;
}

int run(Display* dpy, int damageEvent, char** argv) {
  const char* mode = argv[1];
  Session session(dpy, damageEvent);
  session.start(argv[2]);
  if (!session.mapped(Clock::now() + kGiveUp)) return timeout("no window");
  if (!session.idle(Clock::now() + kGiveUp)) return timeout("the program was not idle at start");
  session.focusEntry();
  const auto empty = session.idle(Clock::now() + kGiveUp);
  if (!empty) return timeout("the program was not idle in the entry");
  if (std::strcmp(mode, "learn") == 0) return learn(session, argv[3], *empty, argv[4]);
  return measure(session, mode, argv[3], *empty, argv[4]);
}

bool knownMode(const char* mode) {
  return std::strcmp(mode, "learn") == 0 || std::strcmp(mode, "first") == 0 ||
         std::strcmp(mode, "again") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !knownMode(argv[1]) || std::strlen(argv[3]) == 0) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 2;
  XSetErrorHandler(ignoreErrors);
  int damageEvent, damageError;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError) || !XShmQueryExtension(dpy)) return 2;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  const int status = run(dpy, damageEvent, argv);
  XCloseDisplay(dpy);
  return status;
}
