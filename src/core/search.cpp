#include "core/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/bytes.h"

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
  return !path.empty() && path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0;
}

bool fileIsExec(const std::string& path) {
  struct stat st;
  if (!statPath(path, st)) return false;
  return !S_ISDIR(st.st_mode) && passesExecTest(st.st_mode);
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of dir whose names begin with prefix, or nullopt when the folder
// cannot be read to the end.
std::optional<std::vector<Entry>> readEntries(const DirHandle& dir, const std::string& prefix) {
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* ent = readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return std::nullopt;
      return entries;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == ".." || !name.starts_with(prefix)) continue;
    entries.push_back({std::string(name), ent->d_type});
  }
}

bool isDirectoryEntry(const DirHandle& dir, const Entry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(dir.get()), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

bool hasDotDot(const std::string& path) {
  return ("/" + path + "/").find("/../") != std::string::npos;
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

 private:
  std::string base;
};

enum class Kind : unsigned char { Skipped, Directory, Executable };

// Without ".." in dir, cleaning cannot change which file the joined path
// reaches, so the status comes relative to the open directory instead of
// resolving the whole path again for every entry.
Kind classify(const DirHandle& dir, bool viaPath, const Entry& entry, const std::string& joined) {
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

// Like the status query: a NUL names no folder, though the system would open
// the one named by the bytes before it.
DirHandle openDir(const std::string& dir) {
  const bool names = !dir.empty() && dir.find('\0') == std::string::npos;
  return DirHandle(names ? opendir(dir.c_str()) : nullptr);
}

}  // namespace

bool isListableDir(const std::string& path) { return openDir(path) != nullptr; }

PathList listDir(const std::string& dir) {
  const DirHandle handle = openDir(dir);
  if (!handle) return {};
  const auto entries = readEntries(handle, "");
  if (!entries) return {};
  const EntryJoiner join(dir);
  const bool viaPath = hasDotDot(dir);
  std::vector<std::string> joined(entries->size());
  std::vector<Kind> kinds(entries->size());
  runShared(entries->size(), [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      joined[i] = join((*entries)[i].name);
      kinds[i] = classify(handle, viaPath, (*entries)[i], joined[i]);
    }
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

PathList matchInPath(const std::string& dir, const std::string& prefix) {
  const DirHandle handle = openDir(dir);
  if (!handle) return {};
  const auto entries = readEntries(handle, prefix);
  if (!entries) return {};
  const EntryJoiner join(dir);
  PathList out;
  out.reserve(entries->size());
  for (const Entry& entry : *entries) out.push_back(join(entry.name));
  return out;
}

namespace {

PathList directoryRule(const std::string& text) {
  PathList kept;
  for (std::string& path : listDir(parentDir(text))) {
    if (path.starts_with(text)) kept.push_back(std::move(path));
  }
  return kept;
}

PathList searchRule(const std::string& text, const std::string& pathVar) {
  PathList found;
  for (const std::string& piece : splitPathVar(pathVar)) {
    const std::string candidate = joinPath(piece, text);
    struct stat st;
    if (!statPath(candidate, st)) {
      for (std::string& match : matchInPath(piece, text)) found.push_back(std::move(match));
    } else if (passesExecTest(st.st_mode)) {
      found.push_back(candidate);
    }
  }
  return found;
}

}  // namespace

std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar) {
  if (text.empty()) return std::nullopt;
  const std::string expanded = text[0] == '~' ? home + text.substr(1) : text;
  if (!expanded.empty() && expanded[0] == '/') return directoryRule(expanded);
  return searchRule(expanded, pathVar);
}

TextKind queryText(const std::string& text) {
  struct stat st;
  if (!statPath(text, st)) return TextKind::Missing;
  return S_ISDIR(st.st_mode) ? TextKind::Directory : TextKind::File;
}

void sortBytes(PathList& paths) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, like memcmp.
  std::sort(paths.begin(), paths.end());
}

}  // namespace ostrel
