#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

using PathList = std::vector<std::string>;

// Lexical path rules: no file-system access.
std::string cleanPath(const std::string& path);
std::string joinPath(const std::string& first, const std::string& second);
std::string parentDir(const std::string& text);

// Any of the three execute bits, whoever the user is.
constexpr bool passesExecTest(unsigned mode) { return (mode & 0111) != 0; }

bool fileIsExec(const std::string& path);
// Whether path is a folder that can be opened for listing.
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
