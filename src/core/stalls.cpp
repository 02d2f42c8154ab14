/*
 * Each thread owns one slot with the path and start time of its current file system call, and a
 * shared list holds the roots that overlong calls have marked. WatchedCall fills the slot and
 * empties it again; in between, markHung may add a root to the list, which pathHung then matches
 * against other paths. Where both locks are held, the slot's mutex is taken before hungMutex, and
 * hungCount follows the list's size under hungMutex.
 */
#include "core/stalls.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/search.h"

namespace ostrel {
namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct HungMount {
  std::string root;
  // Compared by address only: two slots may list the same root, and each takes back just its own
  // entry.
  const CallSlot* owner;
};

std::mutex hungMutex;
std::vector<HungMount> hungMounts;
std::atomic<int> hungCount{0};

bool isUnder(const std::string& path, const std::string& root) {
  if (!path.starts_with(root)) return false;
  // The byte after the root must be a slash: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab". The root
  // "/" already ends in its slash, so it is let through first.
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::string absoluteClean(const std::string& path) {
  if (path.starts_with('/')) return cleanPath(path);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return cleanPath("/" + path);
  return cleanPath(std::string(cwd) + "/" + path);
}

// Mount points in the table escape blanks, tabs, newlines and backslashes
// as three octal digits.
std::string unescapeMountPoint(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // At the last byte this asks for a substring at the very end, which is empty and not an error.
    // "\040" gives 4 * 8 = 32, a blank.
    const std::string digits = field.substr(i + 1, 3);
    if (field[i] == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string::npos) {
      out += char(std::stoi(digits, nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

bool CallSlot::inCallLongerThan(std::chrono::milliseconds limit) const {
  // Loaded once, so the test for 0 and the subtraction see the same value even if the call ends in
  // between.
  const int64_t since = sinceNs.load();
  return since != 0 && nowNs() - since > std::chrono::nanoseconds(limit).count();
}

const std::shared_ptr<CallSlot>& currentCallSlot() {
  thread_local const auto slot = std::make_shared<CallSlot>();
  return slot;
}

WatchedCall::WatchedCall(const std::string& path) : slot(*currentCallSlot()) {
  {
    const std::lock_guard lock(slot.mutex);
    slot.callPath.assign(path);
  }
  slot.sinceNs.store(nowNs());
}

void WatchedCall::restart() { slot.sinceNs.store(nowNs()); }

WatchedCall::~WatchedCall() {
  const std::lock_guard lock(slot.mutex);
  // Cleared under the slot's mutex: markHung has either finished, and marked is seen below, or it
  // finds 0 and adds nothing.
  slot.sinceNs.store(0);
  if (!std::exchange(slot.marked, false)) return;
  const std::lock_guard hungLock(hungMutex);
  std::erase_if(hungMounts, [this](const HungMount& m) { return m.owner == &slot; });
  hungCount.store(int(hungMounts.size()));
}

bool pathHung(const std::string& path) {
  // With nothing marked, the usual case costs one atomic read, no lock and no getcwd.
  if (hungCount.load() == 0) return false;
  const std::string absolute = absoluteClean(path);
  const std::lock_guard lock(hungMutex);
  for (const HungMount& mount : hungMounts) {
    if (isUnder(absolute, mount.root)) return true;
  }
  return false;
}

void markHung(CallSlot& slot) {
  const std::lock_guard lock(slot.mutex);
  if (slot.sinceNs.load() == 0 || slot.marked) return;
  const std::string absolute = absoluteClean(slot.callPath);
  // A slow call on the root file system must not stop every other path:
  // then only the path itself counts as hung.
  std::string root = mountPointOf(absolute);
  if (root == "/") root = absolute;
  const std::lock_guard hungLock(hungMutex);
  hungMounts.push_back({root, &slot});
  hungCount.store(int(hungMounts.size()));
  slot.marked = true;
}

std::string mountPointOf(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string best = "/";
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    const std::string point = unescapeMountPoint(mountPoint);
    // Strictly longer, so of equal mount points the first stays. A table that cannot be read
    // leaves "/".
    if (point.size() > best.size() && isUnder(path, point)) best = point;
  }
  return best;
}

}  // namespace ostrel
