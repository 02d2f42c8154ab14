#include "core/mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "core/paths.h"

namespace ostrel {

// Where one thread is: the mount of its current call, and since when.
struct Mounts::Slot {
  std::atomic<MountId> mount{-1};
  std::atomic<int64_t> sinceNs{0};  // 0: not in a call
};

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const std::shared_ptr<Mounts::Slot>& threadSlot() {
  thread_local const auto slot = std::make_shared<Mounts::Slot>();
  return slot;
}

// Mount points in the table escape blanks, tabs, newlines and backslashes
// as three octal digits.
std::string unescapeMountPoint(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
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

uint64_t nextSerial() {
  static std::atomic<uint64_t> made{0};
  return ++made;
}

bool overdue(const Mounts::Slot& slot, MountId mount) {
  const int64_t since = slot.sinceNs.load();
  return since != 0 && slot.mount.load() == mount &&
         nowNs() - since > std::chrono::nanoseconds(Mounts::kStalledAfter).count();
}

}  // namespace

Mounts::Mounts()
    : serial(nextSerial()), tableFd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
  readTable();
}

Mounts::~Mounts() {
  if (tableFd >= 0) close(tableFd);
}

// The kernel marks the table's descriptor with POLLPRI when a mount comes
// or goes; reading it again from the start clears the mark.
bool Mounts::refresh() {
  if (tableFd < 0) return false;
  // One reader at a time: the readers share the descriptor's offset.
  const std::lock_guard lock(readMutex);
  pollfd changed{tableFd, POLLPRI, 0};
  if (poll(&changed, 1, 0) <= 0 || (changed.revents & (POLLPRI | POLLERR)) == 0) return false;
  readTable();
  return true;
}

void Mounts::readTable() {
  std::string text;
  if (tableFd >= 0 && lseek(tableFd, 0, SEEK_SET) == 0) {
    char buffer[8192];
    ssize_t got;
    while ((got = read(tableFd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  }
  std::vector<Entry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Entry entry;
    std::string parent, device, root, point;
    if (fields >> entry.id >> parent >> device >> root >> point) {
      entry.point = unescapeMountPoint(point);
      entries.push_back(std::move(entry));
    }
  }
  // Longest first: the first that holds a path is its mount. Of mounts
  // stacked on one point, the last in the table is on top, so it comes first.
  std::reverse(entries.begin(), entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.point.size() > b.point.size(); });
  const std::lock_guard lock(tableMutex);
  table = std::move(entries);
}

MountId Mounts::mountOf(const std::string& realPath) const {
  const std::lock_guard lock(tableMutex);
  for (const Entry& entry : table) {
    if (isUnder(realPath, entry.point)) return entry.id;
  }
  return -1;
}

bool Mounts::stalled(MountId mount) const {
  const std::lock_guard lock(slotsMutex);
  return std::any_of(threadSlots.begin(), threadSlots.end(),
                     [mount](const std::weak_ptr<Slot>& weak) {
                       const auto slot = weak.lock();
                       return slot && overdue(*slot, mount);
                     });
}

void Mounts::whenAnswering(MountId mount, std::function<void()> then) {
  {
    const std::lock_guard lock(waitersMutex);
    waiters[mount].push_back(std::move(then));
    ++waiting;
  }
  // The stall may have ended before the waiter was there to be told.
  if (!stalled(mount)) answered(mount);
}

std::shared_ptr<const Mounts::Slot> Mounts::currentSlot() { return threadSlot(); }

bool Mounts::inStalledCall(const Slot& slot) { return overdue(slot, slot.mount.load()); }

void Mounts::registerSlot(const std::shared_ptr<Slot>& slot) {
  const std::lock_guard lock(slotsMutex);
  std::erase_if(threadSlots, [](const std::weak_ptr<Slot>& weak) { return weak.expired(); });
  const bool known = std::any_of(threadSlots.begin(), threadSlots.end(),
                                 [&slot](const auto& weak) { return weak.lock() == slot; });
  if (!known) threadSlots.push_back(slot);
}

void Mounts::answered(MountId mount) {
  std::vector<std::function<void()>> told;
  {
    const std::lock_guard lock(waitersMutex);
    const auto it = waiters.find(mount);
    if (it == waiters.end()) return;
    told = std::move(it->second);
    waiters.erase(it);
    waiting -= int(told.size());
  }
  for (const auto& then : told) then();
}

Mounts::Call::Call(Mounts& mounts, MountId mount)
    : mounts(mounts), slot(*threadSlot()), mount(mount) {
  thread_local uint64_t registeredWith = 0;
  if (registeredWith != mounts.serial) {
    mounts.registerSlot(threadSlot());
    registeredWith = mounts.serial;
  }
  slot.mount.store(mount);
  slot.sinceNs.store(nowNs());
}

void Mounts::Call::restart() { slot.sinceNs.store(nowNs()); }

Mounts::Call::~Call() {
  slot.sinceNs.store(0);
  if (mounts.waiting.load() > 0 && !mounts.stalled(mount)) mounts.answered(mount);
}

}  // namespace ostrel
