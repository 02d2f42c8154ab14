#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

// The one rule for calls that may never come back. A file system can stop
// answering (a network mount whose server went away), and a thread that
// calls into it then waits for good; one that is only slow (sshfs over a
// poor link, an automount's first access, a disk spinning up) answers late.
//
// - Each call is charged to the mount that answers it: the one that holds
//   the path, with no symbolic link left in it, that the call is made on.
//   files.h resolves a typed path one component at a time for that.
// - A mount with a call that has gone unanswered for kStalledAfter is
//   stalled, and no further call goes into it: a mount that answers no more
//   holds the threads that went in before that, and no others. The stall
//   ends when the call comes back, and whoever waited for it is told.
// - What met a stalled mount is no whole answer: it is asked again once the
//   mount answers (a slow mount), or does without what lies there (a mount
//   that answers no more).
using MountId = int;

class Mounts {
 public:
  static constexpr std::chrono::milliseconds kStalledAfter{150};

  Mounts();
  ~Mounts();
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  // Reads the mount table again if it has changed since it was read; the
  // kernel tells, so this costs one poll() when it has not. Whether it had.
  bool refresh();

  // The mount that answers for an absolute, clean path with no symbolic
  // link in it: the one with the longest mount point that is the path or
  // one of its parents. A mount point belongs to the mounted file system.
  MountId mountOf(const std::string& realPath) const;

  bool stalled(MountId mount) const;

  // Runs then once the mount is not stalled: at once when it is not, else
  // on the thread whose call ends the stall. Any thread.
  void whenAnswering(MountId mount, std::function<void()> then);

  // Whether the calling thread is inside a call that has gone unanswered
  // for kStalledAfter. For a pool that looks after its workers: slot() of
  // the worker, from any thread.
  struct Slot;
  static std::shared_ptr<const Slot> currentSlot();
  static bool inStalledCall(const Slot& slot);

  // Around one call that may block, charged to a mount.
  class Call {
   public:
    Call(Mounts& mounts, MountId mount);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The next call on the same mount begins: its time counts from now.
    // Also from a helper thread that works for the same request.
    void restart();

   private:
    Mounts& mounts;
    Slot& slot;
    MountId mount;
  };

 private:
  struct Entry {
    MountId id;
    std::string point;
  };
  void readTable();
  void registerSlot(const std::shared_ptr<Slot>& slot);
  void answered(MountId mount);

  const uint64_t serial;  // tells this object from one made later in its place
  int tableFd = -1;
  std::mutex readMutex;
  mutable std::mutex tableMutex;
  std::vector<Entry> table;

  mutable std::mutex slotsMutex;
  std::vector<std::weak_ptr<Slot>> threadSlots;

  std::mutex waitersMutex;
  std::map<MountId, std::vector<std::function<void()>>> waiters;
  std::atomic<int> waiting{0};
};

}  // namespace ostrel
