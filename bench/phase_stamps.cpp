// Where a Qt program's start goes, phase by phase, for bench/phases.sh.
// Loaded with LD_PRELOAD, it stands in for a few calls of the C library, of
// Qt and of the X client library, writes the first time each is reached, in
// ms since OSTREL_PHASES_T0 (ns of the realtime clock, taken just before
// exec), to the file OSTREL_PHASES_OUT, and passes the call on. It needs no
// change in the program, so Ostrel and the bare Qt window are timed alike.
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <utility>

namespace {

struct QApplication;
using Main = int (*)(int, char**, char**);

double sinceExec() {
  static const long long t0 = [] {
    const char* text = std::getenv("OSTREL_PHASES_T0");
    return text != nullptr ? std::atoll(text) : 0LL;
  }();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec * 1000000000LL + now.tv_nsec - t0) / 1e6;
}

void stamp(const char* phase, double ms = sinceExec()) {
  static FILE* const out = [] {
    const char* path = std::getenv("OSTREL_PHASES_OUT");
    // Closed on exec: the programs Ostrel starts are not to write here.
    return path != nullptr ? std::fopen(path, "ae") : nullptr;
  }();
  if (out == nullptr) return;
  std::fprintf(out, "%s %.2f\n", phase, ms);
  std::fflush(out);
}

// The CPU time used so far, in ms: by all threads of the process, ended ones
// included, and by the calling one, the UI thread, which sends the image.
// Each goes out as a stamp of its own, read the way the phases are.
void stampCpu() {
  for (const auto& [name, clock] : {std::pair{"cpu_all", CLOCK_PROCESS_CPUTIME_ID},
                                    std::pair{"cpu_ui", CLOCK_THREAD_CPUTIME_ID}}) {
    timespec used{};
    clock_gettime(clock, &used);
    stamp(name, double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6);
  }
}

// Once per phase: later windows, maps and images are not the start.
void stampOnce(bool& done, const char* phase) {
  if (!done) stamp(phase);
  done = true;
}

// The call this library stands in for. A library Qt loads with a plugin
// is not in the global scope that RTLD_NEXT searches; it is asked by name.
template <typename F>
F next(const char* name, std::initializer_list<const char*> libraries = {}) {
  if (void* found = dlsym(RTLD_NEXT, name)) return reinterpret_cast<F>(found);
  for (const char* library : libraries) {
    if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
      if (void* found = dlsym(handle, name)) return reinterpret_cast<F>(found);
    }
  }
  std::abort();
}

Main programMain = nullptr;

int stampedMain(int argc, char** argv, char** env) {
  stamp("main");
  return programMain(argc, argv, env);
}

}  // namespace

extern "C" {

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  static const auto start = next<Start>(__func__);
  programMain = main;
  return start(stampedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

// QApplication::QApplication(int&, char**, int)
void _ZN12QApplicationC1ERiPPci(QApplication* self, int* argc, char** argv, int flags) {
  using Constructor = void (*)(QApplication*, int*, char**, int);
  static const auto construct = next<Constructor>(__func__);
  stamp("application");
  construct(self, argc, argv, flags);
  stamp("application_done");
}

xcb_connection_t* xcb_connect(const char* display, int* screen) {
  using Connect = xcb_connection_t* (*)(const char*, int*);
  static const auto connect = next<Connect>(__func__, {"libxcb.so.1"});
  static bool done = false;
  stampOnce(done, "x_connect");
  return connect(display, screen);
}

xcb_void_cookie_t xcb_create_window(xcb_connection_t* c, uint8_t depth, xcb_window_t window,
                                    xcb_window_t parent, int16_t x, int16_t y, uint16_t width,
                                    uint16_t height, uint16_t border, uint16_t windowClass,
                                    xcb_visualid_t visual, uint32_t mask, const void* values) {
  using Create = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t, xcb_window_t,
                                       int16_t, int16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                       xcb_visualid_t, uint32_t, const void*);
  static const auto create = next<Create>(__func__, {"libxcb.so.1"});
  // Qt's own helper windows are a pixel or so wide.
  static bool done = false;
  if (width > 100) stampOnce(done, "window_created");
  return create(c, depth, window, parent, x, y, width, height, border, windowClass, visual, mask,
                values);
}

xcb_void_cookie_t xcb_map_window(xcb_connection_t* c, xcb_window_t window) {
  using Map = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t);
  static const auto map = next<Map>(__func__, {"libxcb.so.1"});
  static bool done = false;
  stampOnce(done, "map_requested");
  return map(c, window);
}

// The first painted image on its way to the server, through shared memory.
xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, uint32_t drawable, uint32_t gc,
                                    uint16_t totalWidth, uint16_t totalHeight, uint16_t srcX,
                                    uint16_t srcY, uint16_t srcWidth, uint16_t srcHeight,
                                    int16_t dstX, int16_t dstY, uint8_t depth, uint8_t format,
                                    uint8_t sendEvent, uint32_t segment, uint32_t offset) {
  using Put = xcb_void_cookie_t (*)(xcb_connection_t*, uint32_t, uint32_t, uint16_t, uint16_t,
                                    uint16_t, uint16_t, uint16_t, uint16_t, int16_t, int16_t,
                                    uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
  static const auto put = next<Put>(__func__, {"libxcb-shm.so.0"});
  static bool done = false;
  if (!done) stampCpu();
  stampOnce(done, "image_sent");
  return put(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth, srcHeight, dstX, dstY,
             depth, format, sendEvent, segment, offset);
}

}  // extern "C"
