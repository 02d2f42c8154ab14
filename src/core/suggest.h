#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/paths.h"

namespace ostrel {

// What the suggestion rule asks of the file system. SystemLookup asks the
// real one; a test or a fuzz target answers from a tree of its own.
class Lookup {
 public:
  virtual ~Lookup() = default;
  // The mode of path, symbolic links followed; none when it cannot be had.
  virtual std::optional<unsigned> mode(const std::string& path) = 0;
  // As FileSystem's own (files.h).
  virtual PathList programsAndFolders(const std::string& dir,
                                      const FileSystem::NameFilter& keep) = 0;
  virtual PathList namesBeginning(const std::string& dir, const std::string& prefix) = 0;
  // Whether the answer is no longer wanted: the rule then stops early.
  virtual bool stale() = 0;
};

class SystemLookup : public Lookup {
 public:
  SystemLookup(FileSystem& files, Request& request) : files(files), request(request) {}

  std::optional<unsigned> mode(const std::string& path) override;
  PathList programsAndFolders(const std::string& dir, const FileSystem::NameFilter& keep) override;
  PathList namesBeginning(const std::string& dir, const std::string& prefix) override;
  bool stale() override { return request.isStale(); }

 private:
  FileSystem& files;
  Request& request;
};

// The suggestions for a command text that names no existing object, by the
// tilde, directory and search rules; nullopt for the empty text, which asks
// for the history instead.
std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar, Lookup& lookup);

// What the command text names, symbolic links followed.
enum class TextKind { Missing, Directory, File };
TextKind queryText(const std::string& text, Lookup& lookup);

// What the area below the entries shows for a command text: the history,
// nothing (a folder with nothing to list), or suggestions in display order.
struct Suggestions {
  enum class Area { History, Blank, Paths };
  Area area = Area::History;
  PathList paths;
};
Suggestions suggest(const std::string& text, const std::string& home, const std::string& pathVar,
                    Lookup& lookup);

}  // namespace ostrel
