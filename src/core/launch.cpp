#include "core/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/bytes.h"
#include "core/paths.h"

extern char** environ;

namespace ostrel {

Words splitArgs(const std::string& text) {
  Words words;
  for (const std::string& piece : splitAt(text, ' ')) {
    if (piece.empty()) continue;
    std::string word;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\\' && i + 1 < piece.size() && piece[i + 1] == 's') {
        word += ' ';
        ++i;
      } else {
        word += piece[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

LaunchCheck checkProgram(const std::string& path, FileSystem& files, Request& request) {
  const auto st = files.status(path, request);
  if (!st || S_ISDIR(st->st_mode)) return LaunchCheck::Refused;
  return passesExecTest(st->st_mode) ? LaunchCheck::Start : LaunchCheck::NotExecutable;
}

std::optional<std::string> lookPath(const std::string& name, const std::string& pathVar,
                                    FileSystem& files, Request& request) {
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return std::nullopt;
  for (const std::string& dir : splitPathVar(pathVar)) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    const auto st = files.status(candidate, request);
    const bool runs = st && !S_ISDIR(st->st_mode) && files.allows(candidate, X_OK, request);
    if (!request.met().empty()) return std::nullopt;
    if (!runs) continue;
    // A program found through a relative entry would depend on where the
    // launcher happens to run, so it is refused rather than started.
    if (candidate[0] != '/') return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

namespace {

// Bytes that mean nothing to the shell anywhere in a word. Bytes from 0x80 up
// are part of names to it, as letters are.
bool plainForShell(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view("_/.,:@+-").find(char(c)) != std::string_view::npos;
}

// The path as one shell word taken literally: single quotes around it, each
// quote inside written as '\''. A path with nothing special stays as it is.
std::string quoteForShell(const std::string& path) {
  if (std::all_of(path.begin(), path.end(), [](char c) { return plainForShell(c); })) {
    return path;
  }
  std::string quoted = "'";
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The argument text is shell text on purpose; the path is a file name.
Words terminalArgs(const std::string& path, const std::string& argText) {
  return {kTerminal, "--", "bash", "-c", quoteForShell(path) + " " + argText};
}

namespace {

// One posix_spawn object, destroyed when its init succeeded, whatever fails
// after it.
template <typename Object, int (*init)(Object*), int (*destroy)(Object*)>
struct SpawnObject {
  Object value;
  const bool made = init(&value) == 0;

  SpawnObject() = default;
  ~SpawnObject() {
    if (made) destroy(&value);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
};

// What the child gets: an empty signal mask, default signal handling, a
// session of its own, /dev/null as its standard streams and no other
// descriptor.
struct SpawnSetup {
  SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy> attr;
  SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
              posix_spawn_file_actions_destroy>
      actions;
  const bool ready = attr.made && actions.made && configure();

 private:
  bool configure() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&attr.value, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr.value, &all) == 0 &&
           posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                     POSIX_SPAWN_SETSID) == 0 &&
           posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions.value, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions.value, 3) == 0;
  }
};

}  // namespace

int spawnProgram(const std::string& file, const Words& argv) {
  SpawnSetup setup;
  if (!setup.ready) return -1;
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, file.c_str(), &setup.actions.value, &setup.attr.value, args.data(),
                  environ) != 0) {
    return -1;
  }
  return pid;
}

bool startInBackground(const std::string& file, const Words& argv) {
  const int pid = spawnProgram(file, argv);
  if (pid <= 0) return false;
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child is left to be reaped at the end.
  }
  return true;
}

}  // namespace ostrel
