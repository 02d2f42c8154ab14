#pragma once
#include <mutex>

namespace ostrel {

// A once-guard: a piece of set-up runs on first use and, once it has
// succeeded, never again; one that fails runs again on the next use. Safe
// from several threads at once.
class Once {
 public:
  // Runs setUp, which answers whether it succeeded, unless it has succeeded
  // before; whether the set-up is done.
  template <typename SetUp>
  bool run(SetUp setUp) {
    const std::lock_guard lock(mutex);
    if (!done) done = setUp();
    return done;
  }

 private:
  std::mutex mutex;
  bool done = false;
};

}  // namespace ostrel
