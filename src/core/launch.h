#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"

namespace ostrel {

using Words = std::vector<std::string>;

// Argument words of the argument text: split at single spaces, empty pieces
// dropped, then each backslash-s inside a word turned into a space.
Words splitArgs(const std::string& text);

// What a launch request does with the program path.
enum class LaunchCheck {
  Refused,        // missing, unsearchable or a folder: the launch answers false
  NotExecutable,  // no execute bit: true, but nothing starts
  Start,
};
// A request that met a stalled mount (files.h) has no answer yet.
LaunchCheck checkProgram(const std::string& path, FileSystem& files, Request& request);

// The file that runs for a program path: a path with "/" as it is; a bare
// name through PATH, where the first directory holding an executable of that
// name decides and must be absolute. nullopt when nothing may run. A
// directory behind a stalled mount decides nothing yet: the look-up stops
// there with the request naming the mount, to be asked again once it
// answers; a later directory's program of the same name is never taken in
// its place.
std::optional<std::string> lookPath(const std::string& name, const std::string& pathVar,
                                    FileSystem& files, Request& request);

inline constexpr const char* kTerminal = "mate-terminal";
// The argument list of a start inside the terminal: the shell gets the
// program path as one word, quoted only when it has to be, then the
// argument text as it is.
Words terminalArgs(const std::string& path, const std::string& argText);

// Starts file (a path, as lookPath gives it) with argv, standard streams on
// /dev/null, no other inherited descriptor, default signal handling and an
// empty signal mask, in a session of its own so that the end of the
// launcher's terminal does not end it. The child's process id, or -1.
int spawnProgram(const std::string& file, const Words& argv);

// Starts file now, and leaves the wait for its end to a background task;
// the outcome is discarded. Never blocks the caller on the child. Whether
// it started.
bool startInBackground(const std::string& file, const Words& argv);

}  // namespace ostrel
