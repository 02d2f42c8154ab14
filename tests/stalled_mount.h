#pragma once
// A call into a mount held unanswered on a thread of its own: once it has
// been held for Mounts::kStalledAfter the mount is stalled, until the call
// is let go.
#include <QtTest>
#include <future>
#include <thread>

#include "core/mounts.h"

namespace fixture {

class StalledMount {
 public:
  StalledMount(ostrel::Mounts& mounts, ostrel::MountId mount) {
    std::promise<void> started;
    held = std::thread([&mounts, mount, &started, released = release.get_future()] {
      const ostrel::Mounts::Call call(mounts, mount);
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    QTRY_VERIFY(mounts.stalled(mount));
  }
  ~StalledMount() { letGo(); }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;

  // The call comes back.
  void letGo() {
    if (!held.joinable()) return;
    release.set_value();
    held.join();
  }

 private:
  std::promise<void> release;
  std::thread held;
};

}  // namespace fixture
