#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/workers.h"

namespace ostrel {

using PathList = std::vector<std::string>;

// The pieces of a PATH value; empty pieces stay, and an empty value gives
// one empty piece.
PathList splitPathVar(const std::string& pathVar);

// Lexical path rules: no file-system access.
std::string cleanPath(const std::string& path);
std::string joinPath(const std::string& first, const std::string& second);
std::string parentDir(const std::string& text);

// Status of path, symbolic links followed. A byte string that holds a NUL
// names no file (the system would see only the part before it), so it fails
// like the empty one.
bool statPath(const std::string& path, struct stat& st);

// Any of the three execute bits, whoever the user is.
constexpr bool passesExecTest(unsigned mode) { return (mode & 0111) != 0; }

bool fileIsExec(const std::string& path);

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One entry of a folder: its name and its own type as the listing gave it.
struct DirEntry {
  std::string name;
  unsigned char type;
};
using DirEntries = std::vector<DirEntry>;

// Folder listings kept between requests, for as long as the folder has not
// changed: reading a big folder again on every keystroke is most of the
// work. Only names and entry types are kept; what the rules ask of an
// entry's status (the execute bits) is always queried afresh. Safe from
// several threads at once.
class Folders {
 public:
  // At most maxFolders listings of maxEntries entries in all are kept; the
  // ones used least recently go first.
  Folders(size_t maxFolders, size_t maxEntries);

  // The open folder and its entries; no handle when it cannot be read.
  struct Listing {
    DirHandle handle;
    std::shared_ptr<const DirEntries> entries;
  };
  Listing read(const std::string& dir);

 private:
  // A listing with the folder's identity and times when it was read.
  struct Kept {
    struct stat folder;
    bool trusted;  // no change since the read can hide behind equal times
    std::shared_ptr<const DirEntries> entries;
    uint64_t lastUse;
  };
  std::shared_ptr<const DirEntries> find(const std::string& key, const struct stat& folder);
  void keep(const std::string& key, Kept listing);

  const size_t maxFolders;
  const size_t maxEntries;
  std::mutex mutex;
  std::map<std::string, Kept> kept;
  size_t keptEntries = 0;
  uint64_t uses = 0;
};

// What a request brings to the file system: where listings are kept (none:
// every folder is read afresh) and how it learns that it is stale, after
// which it stops early with a partial answer that nobody shows.
struct Lookup {
  Folders* folders = nullptr;
  StaleCheck stale;

  bool isStale() const { return stale && stale(); }
};

// Whether path is a folder that can be opened for listing. As with the
// status query, a path holding a NUL names no folder here, nor for the
// listings below.
bool isListableDir(const std::string& path);
PathList listDir(const std::string& dir, const Lookup& lookup = {});
PathList matchInPath(const std::string& dir, const std::string& prefix, const Lookup& lookup = {});

// What a picker lists of a folder: every entry but "." and "..", split into
// those that lead to a folder (symbolic links followed) and the others, each
// part in byte order. Nothing is filtered: a picker shows more than programs.
struct FolderContents {
  PathList folders;
  PathList files;
};
// nullopt when the folder cannot be read to the end, or the job went stale.
std::optional<FolderContents> readFolder(const std::string& dir, const StaleCheck& stale = {});

// The suggestions for a command text that names no existing object, by the
// tilde, directory and search rules; nullopt for the empty text, which asks
// for the history instead.
std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar, const Lookup& lookup = {});

// What the command text names, symbolic links followed.
enum class TextKind { Missing, Directory, File };
TextKind queryText(const std::string& text);

// What the area below the entries shows for a command text: the history,
// nothing (a folder with nothing to list), or suggestions in display order.
struct Suggestions {
  enum class Area { History, Blank, Paths };
  Area area = Area::History;
  PathList paths;
};
Suggestions suggest(const std::string& text, const std::string& home, const std::string& pathVar,
                    const Lookup& lookup = {});

// Ascending unsigned byte order; a prefix sorts before its extensions.
void sortBytes(PathList& paths);

}  // namespace ostrel
