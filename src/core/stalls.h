#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel {

// A file system can stop answering (a network mount whose server went away),
// and a thread that calls into it then waits for good. Threads say which
// path each call is about; a call that has not come back for a while marks
// its mount as hung, and from then on every call under that mount fails at
// once instead of trapping one more thread. The mark goes when the call
// comes back.

// Where one thread is: the path of its current call, and since when.
class CallSlot {
 public:
  // Whether the thread has been inside one call for longer than limit.
  bool inCallLongerThan(std::chrono::milliseconds limit) const;

 private:
  friend class WatchedCall;
  friend void markHung(CallSlot& slot);
  mutable std::mutex mutex;
  std::string callPath;
  std::atomic<int64_t> sinceNs{0};  // 0: not in a call
  bool marked = false;              // this thread's call marked a mount
};

// The calling thread's slot, made on first use.
const std::shared_ptr<CallSlot>& currentCallSlot();

// Around one call that may block on the file system at path.
class WatchedCall {
 public:
  explicit WatchedCall(const std::string& path);
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

  // The next call on the same path begins: its time counts from now. Safe
  // from a helper thread that works for the same request.
  void restart();

 private:
  CallSlot& slot;  // the calling thread's, which outlives the call
};

// Whether path lies on a mount marked as hung.
bool pathHung(const std::string& path);

// Marks the mount of the slot's current call as hung, if the slot is still in
// that call.
void markHung(CallSlot& slot);

// The mount point that holds an absolute, clean path, by the mount table:
// the longest mount point that is the path or one of its parents.
std::string mountPointOf(const std::string& path);

}  // namespace ostrel
