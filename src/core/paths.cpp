/*
 * Works on the text of a path alone, so ".." drops the name before it even where that is a
 * symbolic link. cleanPath gives the normal form, and joinPath, joinedPrefix and parentDir build
 * on it.
 */
#include "core/paths.h"

#include <algorithm>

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
      // Only a named element can be dropped: "../a/.." becomes "..", while "/.." stays "/".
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
  // With an empty first part, adding the "/" would turn a relative second part into an absolute
  // path.
  if (first.empty()) return second.empty() ? "" : cleanPath(second);
  return cleanPath(first + "/" + second);
}

std::string joinedPrefix(const std::string& dir) {
  std::string base = cleanPath(dir);
  if (base == ".") return "";
  return base == "/" ? base : base + "/";
}

std::string parentDir(const std::string& text) {
  const size_t slash = text.rfind('/');
  // The slash is kept so that "/a" gives "/" rather than ".".
  return cleanPath(slash == std::string::npos ? "" : text.substr(0, slash + 1));
}

bool isUnder(const std::string& path, const std::string& root) {
  if (!path.starts_with(root)) return false;
  // The byte after root must be a slash, so "/ab" is not under "/a".
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

void sortBytes(PathList& paths) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, like memcmp.
  std::sort(paths.begin(), paths.end());
}

}  // namespace ostrel
