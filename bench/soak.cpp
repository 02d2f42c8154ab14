// The soak driver: a user's hands and a bad day's machine on the real
// window, window after window, from a seed. It presses keys and clicks
// through XTest, moves the world under the window (programs started, the
// history locked, the settings file replaced, another window taking the
// focus, signals, busy cores), and checks every window: its exit status,
// no sanitizer report, the settings file whole, the UI thread answering a
// _NET_WM_PING within 100 ms, threads and descriptors bounded; at the end,
// no start lost from the history and none recorded that did not happen.
//   soak SECONDS SEED WORLD
// WORLD is the folder bench/soak.sh made: programs that leave a mark, the
// HOME, the command to start (WORLD/start-ostrel), the sanitizer logs.
// Prints each finding with its step, and the figures on its last line;
// exits 0 when every check held.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a window may take, from outside, before it counts as a finding.
constexpr double kPingLimitMs = 100;
// Checked by sample() about once a second, from the entries the process has under /proc.
constexpr int kThreadLimit = 64;
constexpr int kDescriptorLimit = 128;
// Pings go out at this pace whether or not earlier ones were answered, so a stall of 5 s leaves
// about 100 of them pending.
constexpr milliseconds kPingEvery{50};

// The kinds of action and their weights, in one place.
enum class Action {
  TypePath,
  TypeChinese,
  TypeArguments,
  NavigationKey,
  Enter,
  KeypadEnter,
  ControlKey,
  EscapeTap,
  EscapeHeld,
  RepeatBurst,
  ClickEntry,
  ClickListRow,
  ClickHistoryRow,
  DoubleClickHistoryRow,
  ClickButton,
  Picker,
  ContextMenu,
  StartProgram,
  LockHistory,
  ReplaceSettings,
  OtherWindow,
  Signal,
  BusyCores,
  Wait,
};
// The weights are relative and add up to 90, so TypePath with 18 comes up in one step of five. An
// action missing here is not picked by weight, whatever perform() can do with it.
const std::vector<std::pair<Action, int>> kWeights = {
    {Action::TypePath, 18},       {Action::TypeChinese, 3},
    {Action::TypeArguments, 5},   {Action::NavigationKey, 10},
    {Action::Enter, 4},           {Action::KeypadEnter, 2},
    {Action::ControlKey, 4},      {Action::EscapeTap, 1},
    {Action::EscapeHeld, 1},      {Action::RepeatBurst, 2},
    {Action::ClickEntry, 5},      {Action::ClickListRow, 6},
    {Action::ClickHistoryRow, 3}, {Action::DoubleClickHistoryRow, 2},
    {Action::ClickButton, 4},     {Action::Picker, 3},
    {Action::ContextMenu, 2},     {Action::StartProgram, 6},
    {Action::LockHistory, 1},     {Action::ReplaceSettings, 1},
    {Action::OtherWindow, 1},     {Action::Signal, 1},
    {Action::BusyCores, 1},       {Action::Wait, 4},
};
// Indexed by the number of the Action, so the order must be that of the enum, with one name for
// each value.
const char* const kActionNames[] = {
    "type a path",
    "type Chinese",
    "type arguments",
    "navigation key",
    "Enter",
    "keypad Enter",
    "control key",
    "Escape",
    "Escape held",
    "repeat burst",
    "click an entry",
    "click a list row",
    "click a history row",
    "double-click a history row",
    "click a button",
    "picker",
    "context menu",
    "start a program",
    "lock the history",
    "replace the settings",
    "another window",
    "signal",
    "busy cores",
    "wait",
};

// Windows go while they are pinged and clicked: that is no reason to stop.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the entries whose name doesn't begin with a dot, which leaves out "." and "..". Returns
// -1 when the folder can't be opened, as for the /proc folder of a process that has ended.
int countEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// A missing or unreadable file gives an empty string, the same as an empty file; callers have to
// cope with both.
std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Totals over the whole run, printed by report(). pings holds the answer times in ms, of answered
// pings only.
struct Figures {
  int windows = 0;
  int warm = 0;
  long keys = 0;
  long clicks = 0;
  int starts = 0;  // marks left by started programs
  std::vector<double> pings;
  int unanswered = 0;
  int maxThreads = 0;
  int maxDescriptors = 0;
};

// Drives one window at a time. run() draws an action, perform() sends it, and the waiting in
// between goes through pump(), which also reads X events, reaps children, sends pings and takes
// samples. The state is client (the process started) and window (its X window): both set while a
// window is up, window alone 0 while it starts or ends. A client that can't be reaped yet moves to
// lingering and is judged at the end.
class Soak {
 public:
  // The parameter has been moved from by the time home is built, hence this->world; this also
  // relies on world being declared before home, since members are initialized in that order.
  Soak(unsigned seed, std::string world)
      : rng(seed), seed(seed), world(std::move(world)), home(this->world + "/home") {}

  bool open() {
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    root = DefaultRootWindow(dpy);
    // Xlib's default handler ends the program on an error such as BadWindow, which a closing
    // window can cause at many of the calls below.
    XSetErrorHandler(ignoreErrors);
    // A window answers a ping to the root, for StructureNotify.
    XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask);
    protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ping = XInternAtom(dpy, "_NET_WM_PING", False);
    pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    return true;
  }

  // Time is checked between actions only, so a run can last somewhat longer than asked. Returns
  // the exit status: 0 without findings, 1 with some.
  int run(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      // A start that failed leaves client at 0 and is tried again on the next round, without using
      // up a step.
      if (!client) startWindow();
      if (!client) continue;
      const Action action = pick();
      // Counted before the action, so that a finding made during it carries its number.
      ++step;
      perform(action);
      pump(milliseconds(std::uniform_int_distribution<int>(20, 200)(rng)));
    }
    if (client) endWindow(SIGTERM);
    stopBusy();
    // Windows held by the mount are released and judged before the history is compared. report()
    // comes last because it can add a finding of its own, which must count for the exit status.
    reapLingering();
    checkHistory();
    report();
    return findings.empty() ? 0 : 1;
  }

 private:
  // The one source of chance: actions, coordinates, texts and pauses are drawn from it, so a seed
  // gives the same sequence of draws. A draw added or moved changes what follows it for a given
  // seed.
  std::mt19937 rng;
  unsigned seed;
  std::string world;
  std::string home;
  Display* dpy = nullptr;
  Window root = 0;
  Atom protocols = 0, ping = 0, pidAtom = 0, activeAtom = 0;
  long step = 0;
  Figures figures;
  std::vector<std::string> findings;

  // The window under test: its command, and the window once mapped.
  pid_t client = 0;
  // 0 until findWindow() sees the window viewable, and again once it has left the screen; client
  // can still be running then.
  Window window = 0;
  // The process named by the window's _NET_WM_PID, which may be another than client; 0 if the
  // property is missing.
  pid_t windowPid = 0;
  Clock::time_point started;
  // Pings sent and not answered: id -> when.
  std::map<long, Clock::time_point> pending;
  // Runs on from window to window, so a late answer from an earlier window can't match a ping sent
  // to the present one.
  long nextPing = 1;
  bool heldReported = false;
  // Reaped in reapLingering(), not in pump().
  std::vector<pid_t> lingering;  // ended windows held by the dead mount
  Clock::time_point lastPing, lastSample;
  // Shells running an endless loop, two at most; stopBusy() kills what is left of them.
  std::vector<pid_t> busy;
  std::vector<pid_t> helpers;  // locks, other windows

  // Printed and flushed at once, so that it is not lost if the driver itself is stopped. Seed and
  // step say where to look in the log.
  void finding(const std::string& what) {
    findings.push_back("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " +
                       what);
    std::printf("FINDING %s\n", findings.back().c_str());
    std::fflush(stdout);
  }

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

  // Draws a number below the sum of the weights and walks the table, taking off each weight
  // passed. With 20 drawn, TypePath (18) leaves 2, which is below TypeChinese's 3, so TypeChinese
  // is chosen.
  Action pick() {
    int total = 0;
    for (const auto& [action, weight] : kWeights) total += weight;
    int at = between(0, total - 1);
    for (const auto& [action, weight] : kWeights) {
      if (at < weight) return action;
      at -= weight;
    }
    return Action::Wait;
  }

  // ---- the window ----

  void startWindow() {
    // The child's standard streams go to /dev/null, which keeps its output out of the driver's
    // log. If the command can't be executed the child exits with 127, and windowEnded() reports
    // that as a finding.
    const std::string command = world + "/start-ostrel";
    client = fork();
    if (client == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(command.c_str(), command.c_str(), nullptr);
      _exit(127);
    }
    // client must not stay at -1: kill(-1, ...) would signal every process the user may signal.
    if (client < 0) {
      client = 0;
      finding("cannot start the command");
      return;
    }
    started = Clock::now();
    window = 0;
    pending.clear();
    // A sanitized build on a busy machine: up to a minute for the window.
    while (window == 0 && client != 0 && msSince(started) < 60000) {
      pump(milliseconds(20));
      findWindow();
    }
    // Also reached when the command ended before showing a window; pump() has then reaped it,
    // client is 0 and endWindow() returns at once.
    if (window == 0) {
      finding("no window within a minute");
      endWindow(SIGKILL);
      return;
    }
    ++figures.windows;
    // Warm means that the window belongs to a process other than the one just started.
    if (windowPid != client) ++figures.warm;
    // As a user does, into the window.
    click(200, 28, 1);
  }

  // Searches the window tree breadth first for a viewable window named "Ostrel" and sets window
  // and windowPid. It goes below the top level because a window manager may put a program's window
  // inside a frame of its own.
  void findWindow() {
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) return;
    // The list grows while it is walked, so it is read by index: an insertion can move the
    // elements and would make iterators invalid.
    std::vector<Window> all(children, children + count);
    XFree(children);
    for (size_t i = 0; i < all.size(); ++i) {
      char* name = nullptr;
      if (XFetchName(dpy, all[i], &name) && name != nullptr) {
        const bool ours = std::strcmp(name, "Ostrel") == 0;
        XFree(name);
        if (ours) {
          XWindowAttributes attributes;
          if (!XGetWindowAttributes(dpy, all[i], &attributes) ||
              attributes.map_state != IsViewable) {
            // Not mapped yet, so it could be neither clicked nor pinged; startWindow() looks again
            // on its next round.
            continue;
          }
          window = all[i];
          windowPid = propertyPid(all[i]);
          return;
        }
      }
      Window r, p, *more = nullptr;
      unsigned n = 0;
      if (XQueryTree(dpy, all[i], &r, &p, &more, &n)) {
        all.insert(all.end(), more, more + n);
        XFree(more);
      }
    }
  }

  pid_t propertyPid(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && items == 1) {
      // Xlib hands out 32-bit property items as longs, which are 64 bits wide on most 64-bit
      // systems, so the data can't be read as a pid_t array.
      pid = pid_t(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  // The window ended: its exit status, the settings file, the sanitizers.
  void windowEnded(int status) {
    // Anything but a normal exit with 0 is a finding, so a signal has to be handled and turned
    // into such an exit. The number printed is the raw wait status: on Linux an exit code of 1
    // shows as 256, a death by SIGKILL as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      finding("the window ended with status " + std::to_string(status));
    }
    const std::string settings = readAll(home + "/.config/ostrel/config.json");
    // Decoding and encoding again must give the same bytes. Contents planted by ReplaceSettings,
    // such as "not json", therefore have to be gone by the time the window ends.
    const auto decoded = ostrel::decodeConfig(settings);
    if (!std::holds_alternative<ostrel::MyConfig>(decoded) ||
        ostrel::encodeConfig(std::get<ostrel::MyConfig>(decoded)) != settings) {
      finding("the settings file is not as a window writes it: " + settings.substr(0, 80));
    }
    DIR* logs = opendir((world + "/sanitizer").c_str());
    while (logs != nullptr) {
      const dirent* entry = readdir(logs);
      if (entry == nullptr) break;
      if (entry->d_name[0] == '.') continue;
      const std::string log = world + "/sanitizer/" + entry->d_name;
      finding("a sanitizer report: " + readAll(log).substr(0, 400));
      // Moved out of the folder so that the next window to end doesn't report it again.
      rename(log.c_str(), (world + "/reported-" + entry->d_name).c_str());
    }
    if (logs != nullptr) closedir(logs);
    client = 0;
    window = 0;
    pending.clear();
  }

  // The dead mount goes (its server, named in WORLD/fuse-pids, is killed):
  // the windows it held end, each with its status.
  void reapLingering() {
    std::ifstream servers(world + "/fuse-pids");
    for (pid_t pid; servers >> pid;) {
      // A pid of 0 or below would address a process group or more, not one server.
      if (pid > 0) kill(pid, SIGKILL);
    }
    for (const pid_t pid : lingering) {
      int status = 0;
      const auto since = Clock::now();
      while (waitpid(pid, &status, WNOHANG) != pid && msSince(since) < 30000) usleep(10000);
      if (msSince(since) >= 30000) {
        // Killed and reaped without windowEnded(), whose complaint about the status would only
        // repeat this finding.
        finding("a window never ended: " + std::to_string(pid));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        continue;
      }
      client = pid;
      windowEnded(status);
    }
    lingering.clear();
  }

  // Sends the signal and keeps pumping for up to 30 s; it is pump() that reaps the process, calls
  // windowEnded() and so sets client to 0. Does nothing when no process is running.
  void endWindow(int signal) {
    if (client == 0) return;
    if (client > 0) kill(client, signal);
    const auto since = Clock::now();
    while (client != 0 && msSince(since) < 30000) pump(milliseconds(20));
    // Still there: held by the dead mount, or not ending at all; it is
    // reaped, and judged, at the end.
    if (client != 0) lingering.push_back(std::exchange(client, 0));
  }

  // ---- waiting, with the window pinged ----

  void pump(milliseconds time) {
    const auto until = Clock::now() + time;
    // The body runs at least once, even for a time of 0. Calls here must not block for long, since
    // the ping times are taken by this same loop.
    do {
      // Xlib may already have read events into its own queue, where poll() can't see them, so the
      // queue is emptied before the wait below.
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            Atom(event.xclient.data.l[0]) == ping) {
          // The answer is the ping event sent back to the root window, with its id still in the
          // second field. An id not found belongs to a window that is gone and is ignored.
          const auto it = pending.find(event.xclient.data.l[1]);
          if (it != pending.end()) {
            figures.pings.push_back(msSince(it->second));
            pending.erase(it);
          }
        }
      }
      if (client != 0) {
        int status;
        if (waitpid(client, &status, WNOHANG) == client) windowEnded(status);
      }
      // Has to follow the waitpid above: a zombie that waitpid doesn't return is one with threads
      // still running.
      lingerIfHeld();
      reapHelpers();
      if (window != 0 && Clock::now() - lastPing >= kPingEvery) sendPing();
      if (windowPid > 0 && Clock::now() - lastSample >= std::chrono::seconds(1)) sample();
      pollfd x{ConnectionNumber(dpy), POLLIN, 0};
      // Wakes early when the X server sends something, so an answer is timed when it comes;
      // otherwise the loop turns about every 5 ms.
      poll(&x, 1, 5);
    } while (Clock::now() < until);
  }

  // Pings while the window is viewable; the longest wait for an answer so
  // far counts, answered or not, once for each window.
  void sendPing() {
    lastPing = Clock::now();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) {
      windowGone();
      return;
    }
    for (const auto& [id, sent] : pending) {
      if (msSince(sent) > 5000 && !heldReported) {
        heldReported = true;
        ++figures.unanswered;
        finding("the window did not answer a ping for 5 s");
      }
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    // The protocol has a timestamp here and the client returns it unchanged, so it can carry an id
    // of the driver's own.
    event.xclient.data.l[1] = nextPing;
    event.xclient.data.l[2] = long(window);
    pending[nextPing++] = Clock::now();
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
  }

  // The window left the screen: pings still out are the end's, not the UI
  // thread's. A process whose last thread waits in the dead mount cannot
  // be reaped until the mount goes: it ends for the driver now, and is
  // reaped at the end.
  void windowGone() {
    window = 0;
    pending.clear();
    heldReported = false;
  }

  void lingerIfHeld() {
    if (client == 0 || window != 0) return;
    const std::string stat = readAll("/proc/" + std::to_string(client) + "/stat");
    // The name in parentheses may itself contain spaces and parentheses, so the state is looked
    // for after the last one: in "42 (a) b) Z 1" it is the Z, two characters on.
    const size_t state = stat.rfind(')');
    if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] != 'Z') return;
    lingering.push_back(client);
    client = 0;
  }

  void sample() {
    lastSample = Clock::now();
    const std::string proc = "/proc/" + std::to_string(windowPid);
    // One entry per thread, and below one per open descriptor. If the process is gone both are -1,
    // which changes no maximum and passes no limit.
    const int threads = countEntries(proc + "/task");
    const int descriptors = countEntries(proc + "/fd");
    figures.maxThreads = std::max(figures.maxThreads, threads);
    figures.maxDescriptors = std::max(figures.maxDescriptors, descriptors);
    if (threads > kThreadLimit) finding("the window runs " + std::to_string(threads) + " threads");
    if (descriptors > kDescriptorLimit) {
      finding("the window holds " + std::to_string(descriptors) + " descriptors");
    }
  }

  void reapHelpers() {
    for (auto it = helpers.begin(); it != helpers.end();) {
      int status;
      // erase() gives the element after the one removed, so the iterator moves on in either case
      // and the loop header has no step.
      it = waitpid(*it, &status, WNOHANG) == *it ? helpers.erase(it) : it + 1;
    }
  }

  // ---- input ----

  void key(KeySym sym, bool press, bool release = true) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // No key of the present layout gives this symbol, so nothing is sent.
    if (code == 0) return;
    // A character on the shifted level needs Shift.
    const bool shift =
        XkbKeycodeToKeysym(dpy, code, 0, 1) == sym && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift && press) XTestFakeKeyEvent(dpy, shiftCode, True, 0);
    if (press) XTestFakeKeyEvent(dpy, code, True, 0);
    if (release) XTestFakeKeyEvent(dpy, code, False, 0);
    if (shift && release) XTestFakeKeyEvent(dpy, shiftCode, False, 0);
    XFlush(dpy);
    ++figures.keys;
  }

  void tap(KeySym sym) {
    key(sym, true);
    pump(milliseconds(8));
  }

  // The modifier goes down before the key and up after it, with tap() pumping in between, so the
  // window is pinged while the modifier is held.
  void chord(KeySym modifier, KeySym sym) {
    key(modifier, true, false);
    tap(sym);
    key(modifier, false, true);
  }

  void type(const std::string& text) {
    for (const char c : text) {
      // Letters and digits are their own keysym names. Punctuation has names such as "slash", so
      // those characters are set one by one; a character with no symbol is left out without
      // notice.
      KeySym sym = XStringToKeysym(std::string(1, c).c_str());
      if (c == '/') sym = XK_slash;
      if (c == '.') sym = XK_period;
      if (c == '-') sym = XK_minus;
      if (c == '_') sym = XK_underscore;
      if (c == '~') sym = XK_asciitilde;
      if (c == ' ') sym = XK_space;
      if (c == '\\') sym = XK_backslash;
      if (c == '=') sym = XK_equal;
      if (sym != NoSymbol) tap(sym);
    }
  }

  // A click at a point of the window.
  void click(int x, int y, int button, int count = 1) {
    if (window == 0) return;
    int rx, ry;
    Window child;
    // XTest moves the pointer in root coordinates, while callers give positions inside the window.
    XTranslateCoordinates(dpy, window, root, x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, -1, rx, ry, 0);
    for (int i = 0; i < count; ++i) {
      XTestFakeButtonEvent(dpy, unsigned(button), True, 0);
      XTestFakeButtonEvent(dpy, unsigned(button), False, 0);
      XFlush(dpy);
      // For count 2 this puts the presses about 40 ms apart, well inside Qt's usual double-click
      // interval of 400 ms.
      pump(milliseconds(40));
    }
    ++figures.clicks;
  }

  // ---- what a user types ----

  // A path inside the world: the folders a start may reach and nothing
  // beyond them, so that no program of the machine's is started.
  std::string somePath() {
    static const char* const kStarts[] = {
        "/programs/", "/programs/p",     "/big/",           "/big/x1",
        "/big/x19",   "/home/",          "/dead/",          "/dead/a",
        "/slow/",     "/slow/share/too", "/home/deadlink/", "/home/slowlink/",
        "/nested/",   "/nested/a/b/",    "/programs/p3/.",  "/programs/../programs/p2",
    };
    // One path in five begins with "~/", alone or followed by "deadlink/x". The others are the
    // world folder, one of the starts and up to two random letters: "/big/x1" with q and f becomes
    // WORLD/big/x1qf.
    std::string path = between(0, 4) == 0 ? "~/" : world;
    if (path == "~/") return path + (between(0, 1) ? "" : "deadlink/x");
    path += kStarts[between(0, int(std::size(kStarts)) - 1)];
    for (int i = between(0, 2); i > 0; --i) path += char('a' + between(0, 25));
    return path;
  }

  // None to four words, one to three spaces apart, with backslashes among them. The text can be
  // empty.
  std::string someArguments() {
    static const char* const kWords[] = {"-v", "a\\sb", "x", "--long=1", "k=v", "\\s", "/tmp"};
    std::string text;
    for (int i = between(0, 4); i > 0; --i) {
      if (!text.empty()) text += std::string(size_t(between(1, 3)), ' ');
      text += kWords[between(0, 6)];
    }
    return text;
  }

  // Ctrl+A selects what the entry holds, so that the first character typed replaces it.
  void typeCommand(const std::string& path) {
    click(200, 28, 1);
    chord(XK_Control_L, XK_a);
    type(path);
  }

  // ---- the world ----

  void spawn(std::vector<std::string> args, bool keep) {
    // args is a copy, so the pointers put into argv stay valid in the child until execvp replaces
    // it.
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // Kept processes are reaped by pump(); without that they would stay as zombies until the
    // driver ends.
    if (pid > 0 && keep) helpers.push_back(pid);
  }

  void stopBusy() {
    for (const pid_t pid : busy) {
      if (pid > 0) kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    busy.clear();
  }

  void perform(Action action) {
    // Written before the action, so that findings made during it follow its line in the log.
    std::printf("step %ld: %s\n", step, kActionNames[int(action)]);
    switch (action) {
      case Action::TypePath: typeCommand(somePath()); break;
      case Action::TypeChinese:
        // Ctrl+Space, the usual switch of an input method, is pressed again at the end, so that
        // later typing isn't composed.
        chord(XK_Control_L, XK_space);
        type("wendang");
        tap(between(0, 1) ? XK_space : XK_Escape);
        chord(XK_Control_L, XK_space);
        break;
      case Action::TypeArguments: {
        const std::string text = someArguments();
        click(200, 75, 1);
        // If the text drawn is empty nothing replaces the selection, and the earlier arguments
        // stay.
        chord(XK_Control_L, XK_a);
        type(text);
        break;
      }
      case Action::NavigationKey: {
        static const KeySym kKeys[] = {XK_Tab, XK_Up, XK_Down, XK_Left, XK_Right, XK_BackSpace};
        tap(kKeys[between(0, 5)]);
        break;
      }
      case Action::Enter: tap(XK_Return); break;
      case Action::KeypadEnter: tap(XK_KP_Enter); break;
      case Action::ControlKey: {
        static const KeySym kKeys[] = {XK_a, XK_c, XK_v, XK_x};
        chord(XK_Control_L, kKeys[between(0, 3)]);
        break;
      }
      case Action::EscapeTap: tap(XK_Escape); break;
      case Action::EscapeHeld:
        key(XK_Escape, true, false);
        // The X server repeats a key that stays down, so one hold can reach the window as many
        // presses.
        pump(milliseconds(between(600, 1500)));
        // Sent even if the window has closed meanwhile: the key is down in the server and would go
        // on into the next window.
        key(XK_Escape, false, true);
        break;
      case Action::RepeatBurst: {
        static const KeySym kKeys[] = {XK_a, XK_BackSpace, XK_Down, XK_slash};
        const KeySym sym = kKeys[between(0, 3)];
        key(sym, true, false);
        pump(milliseconds(between(600, 1200)));
        key(sym, false, true);
        break;
      }
      case Action::ClickEntry: click(between(20, 540), between(0, 1) ? 28 : 75, 1); break;
      // Rows are taken to be 21 pixels high from y = 110, so the 21 choices reach from 110 to 530.
      case Action::ClickListRow: click(between(20, 600), 110 + 21 * between(0, 20), 1); break;
      case Action::ClickHistoryRow: click(between(20, 600), 110 + 21 * between(0, 5), 1); break;
      case Action::DoubleClickHistoryRow:
        click(between(20, 600), 110 + 21 * between(0, 5), 1, 2);
        break;
      case Action::ClickButton: {
        // Three places in the row of the command entry (y = 28) and two in the row of the
        // arguments (y = 75). They are fixed pixels and have to follow the window's layout.
        static const int kButtons[][2] = {{590, 28}, {650, 28}, {740, 28}, {610, 75}, {710, 75}};
        const auto& at = kButtons[between(0, 4)];
        click(at[0], at[1], 1);
        break;
      }
      case Action::Picker:
        click(between(0, 1) ? 610 : 710, 75, 1);
        pump(milliseconds(between(100, 800)));
        for (int i = between(0, 3); i > 0; --i) click(between(40, 600), between(140, 520), 1);
        if (between(0, 2) == 0) type("picked");
        tap(between(0, 1) ? XK_Return : XK_Escape);
        break;
      case Action::ContextMenu:
        click(between(20, 540), between(0, 1) ? 28 : 75, 3);
        pump(milliseconds(between(100, 600)));
        if (between(0, 1))
          click(between(30, 200), between(40, 220), 1);
        else
          tap(XK_Escape);
        break;
      case Action::StartProgram: {
        const std::string program = world + "/programs/p" + std::to_string(between(0, 9));
        typeCommand(program);
        const std::string text = someArguments();
        click(200, 75, 1);
        chord(XK_Control_L, XK_a);
        type(text);
        // Four ways to start, equally likely: Enter, keypad Enter and two buttons. The first two
        // click the command entry again, because typing the arguments has moved the focus away.
        switch (between(0, 3)) {
          case 0:
            click(200, 28, 1);
            tap(XK_Return);
            break;
          case 1:
            click(200, 28, 1);
            tap(XK_KP_Enter);
            break;
          case 2: click(650, 28, 1); break;
          default: click(740, 28, 1); break;
        }
        break;
      }
      case Action::LockHistory:
        spawn({world + "/lock-history", std::to_string(between(1, 5))}, true);
        break;
      case Action::ReplaceSettings: {
        static const char* const kContents[] = {
            "{\"filedir\":\"/tmp\",\"folderdir\":\"/\"}",
            "not json",
            "",
            "{\"filedir\": 1}",
            "{\"filedir\":\"/nonexistent\\u0000x\",\"folderdir\":null}",
        };
        const std::string file = home + "/.config/ostrel/config.json";
        const std::string temporary = file + ".new";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the rename. The rename within one folder swaps it in as a whole, and a
        // reader never sees half of it.
        std::ofstream(temporary) << kContents[between(0, 4)];
        // The window's user's file, as that user's editor leaves it.
        struct stat owner;
        if (stat(home.c_str(), &owner) == 0) {
          [[maybe_unused]] const int given = chown(temporary.c_str(), owner.st_uid, owner.st_gid);
        }
        // Only under a window on the screen, whose end then writes it again:
        // a file replaced after an ended window wrote it is no window's.
        XWindowAttributes attributes;
        if (window != 0 && XGetWindowAttributes(dpy, window, &attributes) &&
            attributes.map_state == IsViewable) {
          rename(temporary.c_str(), file.c_str());
        } else {
          unlink(temporary.c_str());
        }
        break;
      }
      case Action::OtherWindow:
        // timeout ends the other window after 3 s, so the driver has only to reap it.
        spawn({"timeout", "3", "xmessage", "-name", "other", "another window"}, true);
        pump(milliseconds(between(300, 1500)));
        break;
      case Action::Signal: {
        static const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
        // The guard matters: a pid of 0 would send the signal to the driver's own process group.
        if (client > 0) kill(client, kSignals[between(0, 2)]);
        break;
      }
      case Action::BusyCores:
        // Below two loops a coin decides on adding one; tails, or two already running, stops the
        // latest if there is one.
        if (busy.size() < 2 && between(0, 1)) {
          const pid_t pid = fork();
          if (pid == 0) {
            execlp("sh", "sh", "-c", "while :; do :; done", nullptr);
            _exit(127);
          }
          if (pid > 0) busy.push_back(pid);
        } else if (!busy.empty()) {
          kill(busy.back(), SIGKILL);
          waitpid(busy.back(), nullptr, 0);
          busy.pop_back();
        }
        break;
      case Action::Wait: pump(milliseconds(between(200, 2000))); break;
    }
  }

  // ---- the history against the marks ----

  // Every start left a mark, "<path> [<word>]...": each is in the history,
  // and each row of the history left one.
  void checkHistory() {
    std::set<std::string> marked;
    std::ifstream marks(world + "/marks");
    for (std::string line; std::getline(marks, line);) {
      ++figures.starts;
      // The path ends at the first space: "/w/programs/p3 [-v]" gives "/w/programs/p3". A line
      // without a space is taken whole.
      const std::string path = line.substr(0, line.find(' '));
      // Repeated starts fall together here, so the comparison is by path and not by number of
      // starts.
      marked.insert(path);
    }
    std::set<std::string> rows;
    sqlite3* db = nullptr;
    // Opened read-only, so a missing database is not created. It leaves rows empty, and then each
    // marked path becomes a finding.
    if (sqlite3_open_v2((home + "/.config/ostrel/history.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      // A lock-history helper may still hold the database; the read waits up to 30 s for it.
      sqlite3_busy_timeout(db, 30000);
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "select pathname from history;", -1, &select, nullptr);
      while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
        rows.insert(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    for (const std::string& path : marked) {
      if (!rows.contains(path)) finding("a start not in the history: " + path);
    }
    for (const std::string& path : rows) {
      if (!marked.contains(path)) finding("a history row of no start: " + path);
    }
  }

  void report() {
    // Needed by the percentiles and by worst: with 250 pings in order, 0.99 reads index 247, 0.5
    // index 125, and the last is the slowest.
    std::sort(figures.pings.begin(), figures.pings.end());
    const auto at = [this](double share) {
      return figures.pings.empty()
                 ? 0.0
                 : figures.pings[std::min(figures.pings.size() - 1,
                                          size_t(share * double(figures.pings.size())))];
    };
    const double worst = figures.pings.empty() ? 0 : figures.pings.back();
    if (worst > kPingLimitMs) {
      // Reported before the summary is printed, so that the number of findings there includes it.
      finding("the UI thread answered a ping in " + std::to_string(worst) + " ms");
    }
    std::printf(
        "seed %u: %d windows (%d warm), %ld keys, %ld clicks, %d starts, %zu pings: worst %.1f ms, "
        "99th percentile %.1f ms, median %.1f ms, %d unanswered; at most %d threads and %d "
        "descriptors; %zu findings\n",
        seed, figures.windows, figures.warm, figures.keys, figures.clicks, figures.starts,
        figures.pings.size(), worst, at(0.99), at(0.5), figures.unanswered, figures.maxThreads,
        figures.maxDescriptors, findings.size());
  }
};

}  // namespace

// Exits with 2 for missing arguments or no display, which keeps these apart from the 1 of a run
// with findings.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "soak SECONDS SEED WORLD\n");
    return 2;
  }
  // Writing to a closed pipe then fails instead of ending the driver with a window still open. The
  // commands it starts inherit this, since an ignored signal stays ignored across exec.
  signal(SIGPIPE, SIG_IGN);
  Soak soak(unsigned(std::strtoul(argv[2], nullptr, 10)), argv[3]);
  if (!soak.open()) {
    std::fprintf(stderr, "soak: no display\n");
    return 2;
  }
  return soak.run(std::atoi(argv[1]));
}
