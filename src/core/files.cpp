#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/bytes.h"

namespace ostrel {
namespace {

// Room for every folder of PATH, searched on every keystroke, and for the
// recent folders typed into: some 20 MB of names at most.
constexpr size_t kKeptFolders = 64;
constexpr size_t kKeptEntries = 500000;
// How long a folder or a link resolved lately is taken on trust.
constexpr std::chrono::seconds kPrefixLife{1};
constexpr size_t kPrefixesKept = 4096;
// As the kernel allows: more links than this in one path is a loop.
constexpr int kMaxLinks = 40;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// File systems that are local and keep the times of a change to the
// nanosecond, from the kernel's clock. FAT keeps 2 s and exFAT 10 ms, and
// network file systems take the server's clock: a change there can leave a
// folder's times as they were, so a listing of theirs is never kept.
bool keepsFineTimes(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2FC12FC1:  // ZFS
      return true;
    default: return false;
  }
}

timespec coarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether a change made after a read that began at readStart would show in
// a time that reads `time` now. Times come from the kernel's coarse clock,
// so the time must lie before the tick in which the read began; and a file
// system that keeps whole seconds (ext4 with 128-byte inodes) shows no
// change within the second, so a time without nanoseconds must lie in an
// earlier second.
bool changeWouldShow(const timespec& time, const timespec& readStart) {
  return before(time, readStart) && (time.tv_nsec != 0 || time.tv_sec < readStart.tv_sec);
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const struct stat& was, const struct stat& now) {
  return was.st_dev == now.st_dev && was.st_ino == now.st_ino &&
         sameTime(was.st_mtim, now.st_mtim) && sameTime(was.st_ctim, now.st_ctim);
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    if (size_t(got) < target.size()) {
      target.resize(size_t(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string childOf(const std::string& real, const std::string& name) {
  return real == "/" ? "/" + name : real + "/" + name;
}

// Runs work(from, to) over [0, count), the upper half on a second thread when
// there is enough to share: the status queries of a big folder then use both
// cores.
template <typename Work>
void runShared(size_t count, const Work& work) {
  constexpr size_t kShareFrom = 1024;
  if (count >= kShareFrom) {
    try {
      std::thread upper(work, count / 2, count);
      work(0, count / 2);
      upper.join();
      return;
    } catch (const std::system_error&) {
      // No second thread to be had: do it all here.
    }
  }
  work(0, count);
}

enum class Kind : unsigned char { Skipped, Folder, Program, Link };

// The folder whose entries a listing offers: the one its joined paths name.
// Joining cleans lexically, so for "lnk/.." that is the folder holding lnk,
// not the parent of lnk's target, where the kernel goes.
std::string namedByJoins(const std::string& dir) { return dir.empty() ? dir : cleanPath(dir); }

}  // namespace

struct FileSystem::Resolved {
  std::string real;  // no symbolic link left in it
  struct stat st;
  MountId mount;
};

struct FileSystem::Opened {
  DirHandle handle;
  std::string real;
  MountId mount;
};

struct FileSystem::Kept {
  struct stat folder;
  bool trusted;  // no change since the read can hide behind equal times
  std::shared_ptr<const Entries> entries;
  uint64_t lastUse;
};

// Where a walk through a path stands: the real path reached, and the
// components still to go.
struct FileSystem::Walk {
  Resolved at{"/", {}, -1};
  bool haveStatus = false;  // at.st is the status of at.real
  std::deque<std::string> rest;
  int links = 0;

  std::string next() {
    std::string piece = std::move(rest.front());
    rest.pop_front();
    return piece;
  }

  void enter(std::string real) {
    at.real = std::move(real);
    haveStatus = false;
  }

  // A link's target takes the place of the link.
  bool follow(const std::string& target) {
    if (++links > kMaxLinks) return false;
    const std::vector<std::string> pieces = splitAt(target, '/');
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (!it->empty()) rest.push_front(*it);
    }
    if (target.starts_with('/')) at.real.assign(1, '/');  // not = "/": GCC 12 warns of an overlap
    haveStatus = false;
    return true;
  }
};

FileSystem::FileSystem() = default;
FileSystem::~FileSystem() = default;

std::optional<FileSystem::RecentPaths::Path> FileSystem::RecentPaths::find(
    const std::string& real) {
  const std::lock_guard lock(mutex);
  const auto it = seen.find(real);
  if (it == seen.end() || std::chrono::steady_clock::now() - it->second.when >= kPrefixLife) {
    return std::nullopt;
  }
  return it->second.path;
}

void FileSystem::RecentPaths::remember(const std::string& real, Path path) {
  const std::lock_guard lock(mutex);
  if (seen.size() >= kPrefixesKept) seen.clear();
  seen[real] = Seen{std::move(path), std::chrono::steady_clock::now()};
}

void FileSystem::RecentPaths::clear() {
  const std::lock_guard lock(mutex);
  seen.clear();
}

template <typename Call>
bool FileSystem::charged(const std::string& real, MountId& mount, Request& request,
                         const Call& call) {
  mount = mountTable.mountOf(real);
  if (mountTable.stalled(mount)) {
    request.met(mount);
    return false;
  }
  const Mounts::Call charge(mountTable, mount);
  return call();
}

// One component at a time from the root, each call charged to the mount of
// the path it is made on. Following the typed path with stat() or realpath()
// would be charged to whatever the path begins with, and only move the
// wait elsewhere. The answer is the kernel's: "." and ".." are looked up in
// a folder the user may search, like any other name.
std::optional<FileSystem::Resolved> FileSystem::resolve(const std::string& path, Request& request) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::string absolute = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    absolute = std::string(cwd) + "/" + path;
  }
  Walk walk;
  for (std::string& piece : splitAt(absolute, '/')) {
    if (!piece.empty()) walk.rest.push_back(std::move(piece));
  }
  while (!walk.rest.empty()) {
    if (!step(walk, request)) return std::nullopt;
  }
  if (!knowStatus(walk, request)) return std::nullopt;
  // "dir/" names a folder, or nothing.
  if (path.back() == '/' && !S_ISDIR(walk.at.st.st_mode)) return std::nullopt;
  return walk.at;
}

// Takes the next component: into a folder, through a link, or, for "." and
// "..", a check of the folder reached.
bool FileSystem::step(Walk& walk, Request& request) {
  const std::string piece = walk.next();
  if (piece == "." || piece == "..") {
    if (!knowStatus(walk, request) || !S_ISDIR(walk.at.st.st_mode)) return false;
    const bool searchable = charged(walk.at.real, walk.at.mount, request, [&walk] {
      return faccessat(AT_FDCWD, walk.at.real.c_str(), X_OK, AT_EACCESS) == 0;
    });
    if (searchable && piece == "..") walk.enter(parentDir(walk.at.real));
    return searchable;
  }
  std::string next = childOf(walk.at.real, piece);
  if (const auto known = recent.find(next)) {
    if (!known->folder) return walk.follow(known->linkTarget);
    // The last component's status is always asked.
    if (!walk.rest.empty()) {
      walk.enter(std::move(next));
      return true;
    }
  }
  std::optional<std::string> target;
  const bool answered = charged(next, walk.at.mount, request, [&] {
    if (lstat(next.c_str(), &walk.at.st) != 0) return false;
    return !S_ISLNK(walk.at.st.st_mode) || (target = readLink(next)).has_value();
  });
  if (!answered) return false;
  if (target) {
    recent.remember(next, {false, *target});
    return walk.follow(*target);
  }
  if (!S_ISDIR(walk.at.st.st_mode)) {
    if (!walk.rest.empty()) return false;
  } else {
    recent.remember(next, {true, {}});
  }
  walk.at.real = std::move(next);
  walk.haveStatus = true;
  return true;
}

bool FileSystem::knowStatus(Walk& walk, Request& request) {
  if (!walk.haveStatus) {
    walk.haveStatus = charged(walk.at.real, walk.at.mount, request,
                              [&walk] { return lstat(walk.at.real.c_str(), &walk.at.st) == 0; });
  }
  return walk.haveStatus;
}

// A mount that came or went changes what a path means.
void FileSystem::followMountTable() {
  if (mountTable.refresh()) recent.clear();
}

std::optional<struct stat> FileSystem::status(const std::string& path, Request& request) {
  followMountTable();
  const std::optional<Resolved> resolved = resolve(path, request);
  if (!resolved) return std::nullopt;
  return resolved->st;
}

std::optional<FileSystem::Opened> FileSystem::openFolder(const std::string& dir, Request& request) {
  followMountTable();
  std::optional<Resolved> resolved = resolve(dir, request);
  if (!resolved || !S_ISDIR(resolved->st.st_mode)) return std::nullopt;
  DirHandle handle;
  const bool opened = charged(resolved->real, resolved->mount, request, [&] {
    handle.reset(opendir(resolved->real.c_str()));
    return handle != nullptr;
  });
  if (!opened) return std::nullopt;
  return Opened{std::move(handle), std::move(resolved->real), resolved->mount};
}

// Every entry of the open folder, or nullopt when it cannot be read to the
// end. Each read can wait on the file system, so each is watched.
std::optional<FileSystem::Entries> FileSystem::readEntries(Opened& folder, Mounts::Call& call) {
  Entries entries;
  for (;;) {
    errno = 0;
    call.restart();
    const dirent* ent = readdir(folder.handle.get());
    if (ent == nullptr) {
      if (errno != 0) return std::nullopt;
      return entries;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), ent->d_type});
  }
}

// A listing is kept only where a change of the folder shows in its times,
// and trusted only while a change after the read would show.
std::shared_ptr<const FileSystem::Entries> FileSystem::entriesOf(Opened& folder, Request&) {
  const timespec readStart = coarseNow();
  Mounts::Call call(mountTable, folder.mount);
  struct stat st;
  struct statfs fs;
  const int fd = dirfd(folder.handle.get());
  const bool keepable = fstat(fd, &st) == 0 && fstatfs(fd, &fs) == 0 && keepsFineTimes(fs);
  if (keepable) {
    if (auto entries = findKept(folder.real, st)) return entries;
  }
  auto entries = readEntries(folder, call);
  if (!entries) return nullptr;
  auto shared = std::make_shared<const Entries>(std::move(*entries));
  if (keepable) {
    keep(folder.real, st,
         changeWouldShow(st.st_mtim, readStart) && changeWouldShow(st.st_ctim, readStart), shared);
  }
  return shared;
}

std::shared_ptr<const FileSystem::Entries> FileSystem::findKept(const std::string& key,
                                                                const struct stat& folder) {
  const std::lock_guard lock(keptMutex);
  const auto it = kept.find(key);
  if (it == kept.end()) return nullptr;
  if (!it->second.trusted || !unchanged(it->second.folder, folder)) {
    keptEntries -= it->second.entries->size();
    kept.erase(it);
    return nullptr;
  }
  it->second.lastUse = ++uses;
  return it->second.entries;
}

void FileSystem::keep(const std::string& key, const struct stat& folder, bool trusted,
                      std::shared_ptr<const Entries> entries) {
  if (entries->size() > kKeptEntries) return;
  const std::lock_guard lock(keptMutex);
  if (const auto it = kept.find(key); it != kept.end()) {
    keptEntries -= it->second.entries->size();
    kept.erase(it);
  }
  keptEntries += entries->size();
  kept.emplace(key, Kept{folder, trusted, std::move(entries), ++uses});
  while (kept.size() > kKeptFolders || keptEntries > kKeptEntries) {
    const auto oldest = std::min_element(
        kept.begin(), kept.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    keptEntries -= oldest->second.entries->size();
    kept.erase(oldest);
  }
}

// An entry's own type tells a folder; any other entry that is no link is
// asked for its mode on the folder's own file system, two threads sharing a
// big folder. A link is followed afterwards, on this thread, one component
// at a time: its target may lie on a mount that does not answer.
PathList FileSystem::programsAndFolders(const std::string& dir, const NameFilter& keepName,
                                        Request& request) {
  std::optional<Opened> folder = openFolder(namedByJoins(dir), request);
  if (!folder) return {};
  const auto entries = entriesOf(*folder, request);
  if (!entries) return {};
  std::vector<const Entry*> chosen;
  for (const Entry& entry : *entries) {
    if (keepName(entry.name)) chosen.push_back(&entry);
  }
  std::vector<Kind> kinds(chosen.size(), Kind::Skipped);
  const int fd = dirfd(folder->handle.get());
  {
    // The waits of both halves count as this thread's, so that a half stuck
    // in the file system shows as this worker stuck.
    Mounts::Call call(mountTable, folder->mount);
    runShared(chosen.size(), [&](size_t from, size_t to) {
      for (size_t i = from; i < to && !request.isStale(); ++i) {
        const unsigned char type = chosen[i]->type;
        if (type == DT_DIR || type == DT_LNK) {
          kinds[i] = type == DT_DIR ? Kind::Folder : Kind::Link;
          continue;
        }
        call.restart();
        struct stat st;
        if (fstatat(fd, chosen[i]->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kinds[i] = S_ISDIR(st.st_mode)          ? Kind::Folder
                   : S_ISLNK(st.st_mode)        ? Kind::Link
                   : passesExecTest(st.st_mode) ? Kind::Program
                                                : Kind::Skipped;
      }
      call.restart();
    });
  }
  for (size_t i = 0; i < chosen.size() && !request.isStale(); ++i) {
    if (kinds[i] != Kind::Link) continue;
    const auto target = resolve(childOf(folder->real, chosen[i]->name), request);
    const bool program =
        target && !S_ISDIR(target->st.st_mode) && passesExecTest(target->st.st_mode);
    kinds[i] = program ? Kind::Program : Kind::Skipped;
  }
  const std::string base = joinedPrefix(dir);
  PathList out;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (kinds[i] == Kind::Folder) {
      out.push_back(base + chosen[i]->name + "/");
    } else if (kinds[i] == Kind::Program) {
      out.push_back(base + chosen[i]->name);
    }
  }
  return out;
}

PathList FileSystem::namesBeginning(const std::string& dir, const std::string& prefix,
                                    Request& request) {
  std::optional<Opened> folder = openFolder(namedByJoins(dir), request);
  if (!folder) return {};
  const auto entries = entriesOf(*folder, request);
  if (!entries) return {};
  const std::string base = joinedPrefix(dir);
  PathList out;
  for (const Entry& entry : *entries) {
    if (entry.name.starts_with(prefix)) out.push_back(base + entry.name);
  }
  return out;
}

std::optional<FolderContents> FileSystem::readFolder(const std::string& dir, Request& request) {
  std::optional<Opened> folder = openFolder(dir, request);
  if (!folder) return std::nullopt;
  std::optional<Entries> entries;
  {
    Mounts::Call call(mountTable, folder->mount);
    entries = readEntries(*folder, call);
  }
  if (!entries) return std::nullopt;
  FolderContents contents;
  for (const Entry& entry : *entries) {
    if (request.isStale()) return std::nullopt;
    bool isFolder = entry.type == DT_DIR;
    if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
      // A link can lead anywhere, a mount that does not answer included.
      const auto target = resolve(childOf(folder->real, entry.name), request);
      isFolder = target && S_ISDIR(target->st.st_mode);
    }
    (isFolder ? contents.folders : contents.files).push_back(entry.name);
  }
  sortBytes(contents.folders);
  sortBytes(contents.files);
  return contents;
}

bool FileSystem::allows(const std::string& path, int access, Request& request) {
  followMountTable();
  std::optional<Resolved> resolved = resolve(path, request);
  return resolved && charged(resolved->real, resolved->mount, request, [&] {
           return faccessat(AT_FDCWD, resolved->real.c_str(), access, AT_EACCESS) == 0;
         });
}

bool FileSystem::onFile(const std::string& path, Request& request,
                        const std::function<bool()>& call) {
  followMountTable();
  std::optional<Resolved> resolved = resolve(path, request);
  return resolved && charged(resolved->real, resolved->mount, request, call);
}

}  // namespace ostrel
