#pragma once
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mounts.h"
#include "core/paths.h"

namespace ostrel {

// Whether the work a request does has been overtaken by a newer request.
using StaleCheck = std::function<bool()>;

// One request's dealings with the file system: how it learns that it is
// stale, after which its calls stop early with a partial answer that nobody
// shows, and the stalled mounts it met and left alone (mounts.h).
class Request {
 public:
  explicit Request(StaleCheck stale = {}) : staleCheck(std::move(stale)) {}

  bool isStale() const { return staleCheck && staleCheck(); }
  void met(MountId mount) { stalledMounts.insert(mount); }
  // The stalled mounts met; none for a whole answer.
  const std::set<MountId>& met() const { return stalledMounts; }

 private:
  StaleCheck staleCheck;
  std::set<MountId> stalledMounts;
};

// What a picker lists of a folder: every entry but "." and "..", split into
// those that lead to a folder (symbolic links followed) and the others, each
// part in byte order. Nothing is filtered: a picker shows more than programs.
struct FolderContents {
  PathList folders;
  PathList files;
};

// The file system as Ostrel reads it, under the rule of mounts.h: a path is
// resolved one component at a time with lstat and readlink, each call
// charged to the mount that answers it, so a symbolic link into a mount that
// stopped answering holds that mount, not the one the link sits on. Safe
// from several threads at once.
class FileSystem {
 public:
  FileSystem();
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  Mounts& mounts() { return mountTable; }

  // The status of path, symbolic links followed; none when it is missing or
  // lies behind a stalled mount. A byte string that holds a NUL names no
  // file (the system would see only the part before it), nor does the
  // empty one.
  std::optional<struct stat> status(const std::string& path, Request& request);

  // The entries of a folder that are folders (their path ends in "/") or
  // programs: not folders, with an execute bit, links followed. A link to a
  // folder is neither. Paths are joined to dir as given. Only the names that
  // pass keep are looked at, so a prefix in a big folder queries the
  // status of its matches only. Nothing when the folder cannot be read to
  // the end.
  using NameFilter = std::function<bool(const std::string& name)>;
  PathList programsAndFolders(const std::string& dir, const NameFilter& keep, Request& request);

  // The entries whose names begin with prefix, joined to dir; no status is
  // asked.
  PathList namesBeginning(const std::string& dir, const std::string& prefix, Request& request);

  // nullopt when the folder cannot be read to the end, or the request went
  // stale.
  std::optional<FolderContents> readFolder(const std::string& dir, Request& request);

  // Whether the file could be opened for reading (R_OK), or run (X_OK), as
  // access() tells: without opening it, since opening a FIFO waits for a
  // writer and opening a device may act on it.
  bool allows(const std::string& path, int access, Request& request);

  // Makes call, charged to the mount that holds path's file, links
  // followed: a call that reads the file, such as a program's start, shows
  // as waiting there. False, without the call, when the path cannot be
  // resolved or its mount is stalled; else what the call answers.
  bool onFile(const std::string& path, Request& request, const std::function<bool()>& call);

 private:
  struct Resolved;
  struct Walk;
  struct Opened;
  struct Kept;
  struct Entry {
    std::string name;
    unsigned char type;
  };
  using Entries = std::vector<Entry>;

  // Folders and links resolved lately, by their real path, taken on trust
  // for a moment: a key typed adds one lstat, not one for every component.
  class RecentPaths {
   public:
    struct Path {
      bool folder;             // else a link
      std::string linkTarget;  // for a link
    };
    std::optional<Path> find(const std::string& real);
    void remember(const std::string& real, Path path);
    void clear();

   private:
    struct Seen {
      Path path;
      std::chrono::steady_clock::time_point when;
    };
    std::mutex mutex;
    std::map<std::string, Seen> seen;
  };

  void followMountTable();
  // Makes call, charged to the mount of the real path, unless that mount is
  // stalled: the request then notes it. Whether the call was made and
  // succeeded.
  template <typename Call>
  bool charged(const std::string& real, MountId& mount, Request& request, const Call& call);
  std::optional<Resolved> resolve(const std::string& path, Request& request);
  bool step(Walk& walk, Request& request);
  bool knowStatus(Walk& walk, Request& request);
  std::optional<Opened> openFolder(const std::string& dir, Request& request);
  std::shared_ptr<const Entries> entriesOf(Opened& folder, Request& request);
  std::optional<Entries> readEntries(Opened& folder, Mounts::Call& call);

  std::shared_ptr<const Entries> findKept(const std::string& key, const struct stat& folder);
  void keep(const std::string& key, const struct stat& folder, bool trusted,
            std::shared_ptr<const Entries> entries);

  Mounts mountTable;

  RecentPaths recent;

  // Listings kept between requests while their folder has not changed, on
  // file systems whose times tell a change; the execute bits of entries are
  // always asked afresh.
  std::mutex keptMutex;
  std::map<std::string, Kept> kept;
  size_t keptEntries = 0;
  uint64_t uses = 0;
};

}  // namespace ostrel
