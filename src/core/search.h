#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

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
// Whether path is a folder that can be opened for listing. As with the
// status query, a path holding a NUL names no folder here, nor for the
// listings below.
bool isListableDir(const std::string& path);
PathList listDir(const std::string& dir);
PathList matchInPath(const std::string& dir, const std::string& prefix);

// The suggestions for a command text that names no existing object, by the
// tilde, directory and search rules; nullopt for the empty text, which asks
// for the history instead.
std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                        const std::string& pathVar);

// What the command text names, symbolic links followed.
enum class TextKind { Missing, Directory, File };
TextKind queryText(const std::string& text);

// Ascending unsigned byte order; a prefix sorts before its extensions.
void sortBytes(PathList& paths);

}  // namespace ostrel
