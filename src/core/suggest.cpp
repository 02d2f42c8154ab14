/*
 * Decides what to show for a command text by asking a Lookup about the file system. suggest first
 * asks what the text names as typed: a folder is listed, a file leads to the history, and a
 * missing path goes to matchCandidates. That expands a leading tilde, then matches absolute texts
 * within one folder and other texts along the pieces of pathVar. Both ways end in sortedOr, which
 * picks another area when no path was found.
 */
#include "core/suggest.h"

#include <string_view>

namespace ostrel {
namespace {

// Whether the joined path of dir's prefix and name, with or without the
// "/" of a folder, can begin with text.
bool mayBegin(std::string_view base, std::string_view name, std::string_view text) {
  // With base "/usr/" and name "bin", the text "/usr/b" leaves "b", which begins the name. The
  // text "/usr/bin/" leaves "bin/", one byte longer than the name, and passes by the second test.
  if (text.size() <= base.size()) return base.starts_with(text);
  if (!text.starts_with(base)) return false;
  const std::string_view rest = text.substr(base.size());
  return name.starts_with(rest) ||
         (rest.size() == name.size() + 1 && rest.starts_with(name) && rest.back() == '/');
}

PathList directoryRule(const std::string& text, Lookup& lookup) {
  const std::string dir = parentDir(text);
  const std::string base = joinedPrefix(dir);
  PathList kept;
  const auto mayMatch = [&](const std::string& name) { return mayBegin(base, name, text); };
  for (std::string& path : lookup.programsAndFolders(dir, mayMatch)) {
    // The filter sees bare names and cannot tell whether a slash will follow, so the finished path
    // is tested against the whole text again.
    if (path.starts_with(text)) kept.push_back(std::move(path));
  }
  return kept;
}

// Matches keep the order of the pieces, and a name found under two pieces appears twice. A stale
// request ends the loop with what was found so far.
PathList searchRule(const std::string& text, const std::string& pathVar, Lookup& lookup) {
  PathList found;
  for (const std::string& piece : splitPathVar(pathVar)) {
    if (lookup.stale()) break;
    const std::string candidate = joinPath(piece, text);
    const std::optional<unsigned> mode = lookup.mode(candidate);
    // Longer names are asked for only where the exact candidate has no mode. One that exists but
    // fails the exec test adds nothing, and its piece is not searched for longer names.
    if (!mode) {
      for (std::string& match : lookup.namesBeginning(piece, text)) {
        found.push_back(std::move(match));
      }
    } else if (passesExecTest(*mode)) {
      found.push_back(candidate);
    }
  }
  return found;
}

Suggestions sortedOr(PathList paths, Suggestions::Area otherwise, Lookup& lookup) {
  if (paths.empty()) return {otherwise, {}};
  // A stale answer is never shown: sorting a big one would be wasted.
  if (!lookup.stale()) sortBytes(paths);
  return {Suggestions::Area::Paths, std::move(paths)};
}

}  // namespace

// The mode keeps its file type bits, which queryText needs to tell a folder from a file.
std::optional<unsigned> SystemLookup::mode(const std::string& path) {
  const auto st = files.status(path, request);
  if (!st) return std::nullopt;
  return st->st_mode;
}

PathList SystemLookup::programsAndFolders(const std::string& dir,
                                          const FileSystem::NameFilter& keep) {
  return files.programsAndFolders(dir, keep, request);
}

PathList SystemLookup::namesBeginning(const std::string& dir, const std::string& prefix) {
  return files.namesBeginning(dir, prefix, request);
}

std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar, Lookup& lookup) {
  if (text.empty()) return std::nullopt;
  const std::string expanded = text[0] == '~' ? home + text.substr(1) : text;
  // "~/x" with home "/home/u" has become "/home/u/x" here. A lone "~" with an empty home leaves no
  // first byte to look at, hence the test for empty.
  if (!expanded.empty() && expanded[0] == '/') return directoryRule(expanded, lookup);
  return searchRule(expanded, pathVar, lookup);
}

TextKind queryText(const std::string& text, Lookup& lookup) {
  const std::optional<unsigned> mode = lookup.mode(text);
  if (!mode) return TextKind::Missing;
  return S_ISDIR(*mode) ? TextKind::Directory : TextKind::File;
}

// An existing file shows the history; a folder its listing, or nothing
// when it has nothing to list; any other text its matches, or the history.
Suggestions suggest(const std::string& text, const std::string& home, const std::string& pathVar,
                    Lookup& lookup) {
  using Area = Suggestions::Area;
  if (text.empty()) return {};
  switch (queryText(text, lookup)) {
    case TextKind::Missing:
      // The result can be dereferenced because matchCandidates gives nullopt only for an empty
      // text, which has returned above.
      return sortedOr(*matchCandidates(text, home, pathVar, lookup), Area::History, lookup);
    case TextKind::Directory:
      return sortedOr(lookup.programsAndFolders(text, [](const std::string&) { return true; }),
                      Area::Blank, lookup);
    case TextKind::File: break;
  }
  return {};
}

}  // namespace ostrel
