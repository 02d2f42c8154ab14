// Started by the launcher tests: writes what it inherited to the file named
// by OSTREL_PROBE_OUT, one fact per line, then optionally sleeps.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

// The whole report is gathered in memory before the output file is opened, so that file's own
// descriptor cannot appear among the inherited ones. Exit code 2 means the report could not be
// placed: no name was given or the file did not open.
int main(int argc, char** argv) {
  const char* out = std::getenv("OSTREL_PROBE_OUT");
  if (out == nullptr) return 2;
  std::string report;
  for (int i = 0; i < argc; ++i) report += std::string("arg ") + argv[i] + "\n";

  DIR* fds = opendir("/proc/self/fd");
  // Listing the folder needs a descriptor too, which shows up in the listing; it is left out as
  // not inherited.
  const int own = dirfd(fds);
  while (const dirent* ent = readdir(fds)) {
    if (ent->d_name[0] == '.' || std::atoi(ent->d_name) == own) continue;
    report += std::string("fd ") + ent->d_name + "\n";
  }
  closedir(fds);

  for (int fd = 0; fd < 3; ++fd) {
    struct stat st, null;
    const bool isNull = fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 &&
                        st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
    report += "stdio " + std::to_string(fd) + (isNull ? " null\n" : " other\n");
  }

  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  int blocked = 0, handled = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&mask, sig) == 1) ++blocked;
    // Exec puts caught signals back to their default but keeps ignored ones ignored, so an
    // inherited SIG_IGN is what raises this count.
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) ++handled;
  }
  report += "blocked " + std::to_string(blocked) + "\nnondefault " + std::to_string(handled) + "\n";

  report += "pid " + std::to_string(getpid()) + "\n";
  report += "sid " + std::to_string(getsid(0)) + "\npgid " + std::to_string(getpgrp()) + "\n";
  for (char** var = environ; *var != nullptr; ++var) report += std::string("env ") + *var + "\n";
  char cwd[4096];
  report += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  // The mask can be read only by setting one. It stays 0 from here on, so the report file is
  // created with mode 0666.
  const mode_t creationMask = umask(0);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", unsigned(creationMask));
  report += std::string("umask ") + octal + "\n";

  // Written beside the target and renamed, so a test polling for the report finds either none or a
  // complete one.
  const std::string tmp = std::string(out) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 2;
  std::fputs(report.c_str(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), out);
  // Waits (at most 10 s) until the test lets it end.
  if (const char* release = std::getenv("OSTREL_PROBE_RELEASE")) {
    for (int i = 0; i < 1000 && access(release, F_OK) != 0; ++i) usleep(10000);
  }
  return 0;
}
