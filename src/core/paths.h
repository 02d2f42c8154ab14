#pragma once
#include <string>
#include <vector>

namespace ostrel {

// The lexical rules of paths: no file-system access.

using PathList = std::vector<std::string>;

// The pieces of a PATH value; empty pieces stay, and an empty value gives
// one empty piece.
PathList splitPathVar(const std::string& pathVar);

std::string cleanPath(const std::string& path);
std::string joinPath(const std::string& first, const std::string& second);
std::string parentDir(const std::string& text);
// What joinPath(dir, name) puts before a single entry name (not "." or
// ".."): cleaning the folder once gives the same paths as cleaning every
// joined one.
std::string joinedPrefix(const std::string& dir);

// Whether an absolute, clean path is root or lies below it.
bool isUnder(const std::string& path, const std::string& root);

// Any of the three execute bits, whoever the user is.
constexpr bool passesExecTest(unsigned mode) { return (mode & 0111) != 0; }

// Ascending unsigned byte order; a prefix sorts before its extensions.
void sortBytes(PathList& paths);

}  // namespace ostrel
