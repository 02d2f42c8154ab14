#include "core/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/bytes.h"
#include "core/stalls.h"

namespace ostrel {

PathList splitPathVar(const std::string& pathVar) { return splitAt(pathVar, ':'); }

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t leadingDotDots = 0;  // ".." elements a relative path cannot resolve
  for (const std::string& element : splitAt(path, '/')) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (parts.size() > leadingDotDots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
        ++leadingDotDots;
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& first, const std::string& second) {
  if (first.empty()) return second.empty() ? "" : cleanPath(second);
  return cleanPath(first + "/" + second);
}

std::string parentDir(const std::string& text) {
  const size_t slash = text.rfind('/');
  return cleanPath(slash == std::string::npos ? "" : text.substr(0, slash + 1));
}

bool statPath(const std::string& path, struct stat& st) {
  if (path.empty() || path.find('\0') != std::string::npos || pathHung(path)) return false;
  const WatchedCall call(path);
  return stat(path.c_str(), &st) == 0;
}

bool fileIsExec(const std::string& path) {
  struct stat st;
  if (!statPath(path, st)) return false;
  return !S_ISDIR(st.st_mode) && passesExecTest(st.st_mode);
}

namespace {

// Like the status query: a NUL names no folder, though the system would open
// the one named by the bytes before it.
DirHandle openDir(const std::string& dir) {
  if (dir.empty() || dir.find('\0') != std::string::npos || pathHung(dir)) return nullptr;
  const WatchedCall call(dir);
  return DirHandle(opendir(dir.c_str()));
}

// Every entry of the open folder, or nullopt when it cannot be read to the
// end. Each read can wait on the file system, so each is watched.
std::optional<DirEntries> readEntries(const DirHandle& dir, WatchedCall& call) {
  DirEntries entries;
  for (;;) {
    errno = 0;
    call.restart();
    const dirent* ent = readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return std::nullopt;
      return entries;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), ent->d_type});
  }
}

Folders::Listing readFresh(const std::string& dir) {
  DirHandle handle = openDir(dir);
  if (!handle) return {};
  WatchedCall call(dir);
  auto entries = readEntries(handle, call);
  if (!entries) return {};
  return {std::move(handle), std::make_shared<const DirEntries>(std::move(*entries))};
}

bool hasDotDot(const std::string& path) {
  return ("/" + path + "/").find("/../") != std::string::npos;
}

// Folders are kept under their clean path, unless cleaning could change the
// folder it reaches: ".." after a symbolic link goes up from its target.
std::string keyOf(const std::string& dir) { return hasDotDot(dir) ? dir : cleanPath(dir); }

timespec coarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const struct stat& was, const struct stat& now) {
  return was.st_dev == now.st_dev && was.st_ino == now.st_ino &&
         sameTime(was.st_mtim, now.st_mtim) && sameTime(was.st_ctim, now.st_ctim);
}

}  // namespace

Folders::Folders(size_t folders, size_t entries) : maxFolders(folders), maxEntries(entries) {}

// The folder's times come from the kernel's coarse clock. A change made in
// the same tick as the read, after it, leaves them as they were; so a
// listing is trusted only when its folder last changed before the tick in
// which the read began. Otherwise it is read again next time.
Folders::Listing Folders::read(const std::string& dir) {
  const timespec readStart = coarseNow();
  DirHandle handle = openDir(dir);
  if (!handle) return {};
  WatchedCall call(dir);
  struct stat folder;
  if (fstat(dirfd(handle.get()), &folder) != 0) return {};
  const std::string key = keyOf(dir);
  if (auto entries = find(key, folder)) return {std::move(handle), std::move(entries)};
  auto entries = readEntries(handle, call);
  if (!entries) return {};
  auto shared = std::make_shared<const DirEntries>(std::move(*entries));
  const bool trusted = before(folder.st_mtim, readStart) && before(folder.st_ctim, readStart);
  keep(key, Kept{folder, trusted, shared, 0});
  return {std::move(handle), std::move(shared)};
}

std::shared_ptr<const DirEntries> Folders::find(const std::string& key, const struct stat& folder) {
  const std::lock_guard lock(mutex);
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

void Folders::keep(const std::string& key, Kept listing) {
  if (maxFolders == 0 || listing.entries->size() > maxEntries) return;
  const std::lock_guard lock(mutex);
  if (const auto it = kept.find(key); it != kept.end()) {
    keptEntries -= it->second.entries->size();
    kept.erase(it);
  }
  listing.lastUse = ++uses;
  keptEntries += listing.entries->size();
  kept.emplace(key, std::move(listing));
  while (kept.size() > maxFolders || keptEntries > maxEntries) {
    const auto oldest = std::min_element(
        kept.begin(), kept.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    keptEntries -= oldest->second.entries->size();
    kept.erase(oldest);
  }
}

namespace {

Folders::Listing readListing(const std::string& dir, const Lookup& lookup) {
  return lookup.folders != nullptr ? lookup.folders->read(dir) : readFresh(dir);
}

bool isDirectoryEntry(const DirHandle& dir, const DirEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(dir.get()), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// joinPath(dir, name) for entry names, which are single elements other than
// "." and "..": cleaning the folder once gives the same paths as cleaning
// every joined one.
class EntryJoiner {
 public:
  explicit EntryJoiner(const std::string& dir) : base(cleanPath(dir)) {
    if (base == ".") {
      base.clear();
    } else if (base != "/") {
      base += '/';
    }
  }
  std::string operator()(const std::string& name) const { return base + name; }
  const std::string& prefix() const { return base; }

 private:
  std::string base;
};

enum class Kind : unsigned char { Skipped, Directory, Executable };

// Without ".." in dir, cleaning cannot change which file the joined path
// reaches, so the status comes relative to the open directory instead of
// resolving the whole path again for every entry.
Kind classify(const DirHandle& dir, bool viaPath, const DirEntry& entry,
              const std::string& joined) {
  if (isDirectoryEntry(dir, entry)) return Kind::Directory;
  if (viaPath) return fileIsExec(joined) ? Kind::Executable : Kind::Skipped;
  struct stat st;
  const bool exec = fstatat(dirfd(dir.get()), entry.name.c_str(), &st, 0) == 0 &&
                    !S_ISDIR(st.st_mode) && passesExecTest(st.st_mode);
  return exec ? Kind::Executable : Kind::Skipped;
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

// listDir restricted to the entries whose names pass keep, so that a prefix
// in a big folder queries the status of its matches only.
template <typename Keep>
PathList listMatching(const std::string& dir, const Lookup& lookup, const Keep& keep) {
  const Folders::Listing listing = readListing(dir, lookup);
  if (!listing.handle) return {};
  std::vector<const DirEntry*> chosen;
  for (const DirEntry& entry : *listing.entries) {
    if (keep(entry.name)) chosen.push_back(&entry);
  }
  const EntryJoiner join(dir);
  const bool viaPath = hasDotDot(dir);
  std::vector<std::string> joined(chosen.size());
  std::vector<Kind> kinds(chosen.size(), Kind::Skipped);
  // The waits of both halves count as this thread's, so that a half stuck
  // in the file system shows as this worker stuck.
  WatchedCall call(dir);
  runShared(chosen.size(), [&](size_t from, size_t to) {
    for (size_t i = from; i < to && !lookup.isStale(); ++i) {
      call.restart();
      joined[i] = join(chosen[i]->name);
      kinds[i] = pathHung(joined[i]) ? Kind::Skipped
                                     : classify(listing.handle, viaPath, *chosen[i], joined[i]);
    }
    call.restart();
  });
  PathList out;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == Kind::Directory) {
      out.push_back(std::move(joined[i]) + "/");
    } else if (kinds[i] == Kind::Executable) {
      out.push_back(std::move(joined[i]));
    }
  }
  return out;
}

}  // namespace

bool isListableDir(const std::string& path) { return openDir(path) != nullptr; }

std::optional<FolderContents> readFolder(const std::string& dir, const StaleCheck& stale) {
  const Folders::Listing listing = readFresh(dir);
  if (!listing.handle) return std::nullopt;
  const EntryJoiner join(dir);
  FolderContents contents;
  for (const DirEntry& entry : *listing.entries) {
    if (stale && stale()) return std::nullopt;
    bool folder = entry.type == DT_DIR;
    if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
      // A link can lead anywhere, a mount that does not answer included.
      const std::string target = join(entry.name);
      struct stat st;
      folder = !pathHung(target) && statPath(target, st) && S_ISDIR(st.st_mode);
    }
    (folder ? contents.folders : contents.files).push_back(entry.name);
  }
  sortBytes(contents.folders);
  sortBytes(contents.files);
  return contents;
}

PathList listDir(const std::string& dir, const Lookup& lookup) {
  return listMatching(dir, lookup, [](const std::string&) { return true; });
}

PathList matchInPath(const std::string& dir, const std::string& prefix, const Lookup& lookup) {
  const Folders::Listing listing = readListing(dir, lookup);
  if (!listing.handle) return {};
  const EntryJoiner join(dir);
  PathList out;
  for (const DirEntry& entry : *listing.entries) {
    if (entry.name.starts_with(prefix)) out.push_back(join(entry.name));
  }
  return out;
}

namespace {

// Whether the joined path of dir's prefix and name, with or without the
// "/" of a folder, can begin with text.
bool mayBegin(std::string_view base, std::string_view name, std::string_view text) {
  if (text.size() <= base.size()) return base.starts_with(text);
  if (!text.starts_with(base)) return false;
  const std::string_view rest = text.substr(base.size());
  return name.starts_with(rest) ||
         (rest.size() == name.size() + 1 && rest.starts_with(name) && rest.back() == '/');
}

PathList directoryRule(const std::string& text, const Lookup& lookup) {
  const std::string dir = parentDir(text);
  const EntryJoiner join(dir);
  PathList kept;
  const auto mayMatch = [&](const std::string& name) {
    return mayBegin(join.prefix(), name, text);
  };
  for (std::string& path : listMatching(dir, lookup, mayMatch)) {
    if (path.starts_with(text)) kept.push_back(std::move(path));
  }
  return kept;
}

PathList searchRule(const std::string& text, const std::string& pathVar, const Lookup& lookup) {
  PathList found;
  for (const std::string& piece : splitPathVar(pathVar)) {
    if (lookup.isStale()) break;
    const std::string candidate = joinPath(piece, text);
    struct stat st;
    if (!statPath(candidate, st)) {
      for (std::string& match : matchInPath(piece, text, lookup)) found.push_back(std::move(match));
    } else if (passesExecTest(st.st_mode)) {
      found.push_back(candidate);
    }
  }
  return found;
}

Suggestions sortedOr(PathList paths, Suggestions::Area otherwise, const Lookup& lookup) {
  if (paths.empty()) return {otherwise, {}};
  // A stale answer is never shown: sorting a big one would be wasted.
  if (!lookup.isStale()) sortBytes(paths);
  return {Suggestions::Area::Paths, std::move(paths)};
}

}  // namespace

std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar, const Lookup& lookup) {
  if (text.empty()) return std::nullopt;
  const std::string expanded = text[0] == '~' ? home + text.substr(1) : text;
  if (!expanded.empty() && expanded[0] == '/') return directoryRule(expanded, lookup);
  return searchRule(expanded, pathVar, lookup);
}

TextKind queryText(const std::string& text) {
  struct stat st;
  if (!statPath(text, st)) return TextKind::Missing;
  return S_ISDIR(st.st_mode) ? TextKind::Directory : TextKind::File;
}

// An existing file shows the history; a folder its listing, or nothing
// when it has nothing to list; any other text its matches, or the history.
Suggestions suggest(const std::string& text, const std::string& home, const std::string& pathVar,
                    const Lookup& lookup) {
  using Area = Suggestions::Area;
  if (text.empty()) return {};
  switch (queryText(text)) {
    case TextKind::Missing:
      return sortedOr(*matchCandidates(text, home, pathVar, lookup), Area::History, lookup);
    case TextKind::Directory: return sortedOr(listDir(text, lookup), Area::Blank, lookup);
    case TextKind::File: break;
  }
  return {};
}

void sortBytes(PathList& paths) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, like memcmp.
  std::sort(paths.begin(), paths.end());
}

}  // namespace ostrel
