#pragma once
// Small helpers shared by the tests: files with modes, environment switches,
// the probe's report.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixture {

inline void makeFile(const QString& path, mode_t mode, const QByteArray& content = "") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(path));
  file.write(content);
  file.close();
  chmod(QFile::encodeName(path).constData(), mode);
}

inline void makeDir(const QString& path, mode_t mode = 0755) {
  QDir().mkpath(path);
  chmod(QFile::encodeName(path).constData(), mode);
}

inline void makeLink(const QString& target, const QString& link) {
  if (symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
    qFatal("cannot link %s", qPrintable(link));
  }
}

// The example tree of the matching rules, below root:
//   opt/t:  run (755), readme (644), rc.d/, rlink -> rc.d, rexe -> run, .rhidden (700)
//   opt/p1: git (755), gitk (755), gnome/ holding tool (755)
//   opt/p2: git (644), gitx (755)
//   home/ann/ holding a~bc (755), home/anna/
inline void makeExampleTree(const QString& root) {
  makeFile(root + "/opt/t/run", 0755);
  makeFile(root + "/opt/t/readme", 0644);
  makeDir(root + "/opt/t/rc.d");
  makeLink("rc.d", root + "/opt/t/rlink");
  makeLink("run", root + "/opt/t/rexe");
  makeFile(root + "/opt/t/.rhidden", 0700);
  makeFile(root + "/opt/p1/git", 0755);
  makeFile(root + "/opt/p1/gitk", 0755);
  makeFile(root + "/opt/p1/gnome/tool", 0755);
  makeFile(root + "/opt/p2/git", 0644);
  makeFile(root + "/opt/p2/gitx", 0755);
  makeFile(root + "/home/ann/a~bc", 0755);
  makeDir(root + "/home/anna");
}

// Empties the folder `name` below the open folder `parent` by descriptors,
// so names that are not UTF-8 and paths beyond PATH_MAX go too.
inline void removeContents(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && fchmodat(parent, name, 0700, 0) == 0) {
    fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  fchmod(fd, 0700);
  while (const dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (unlinkat(fd, child.c_str(), 0) == 0) continue;
    removeContents(fd, child.c_str());
    unlinkat(fd, child.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

// A temporary folder that is removed whole, whatever names it holds.
class TempDir : public QTemporaryDir {
 public:
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { removeContents(AT_FDCWD, QFile::encodeName(path()).constData()); }
};

// Sets an environment variable for one scope and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name(name) {
    const char* old = std::getenv(name);
    hadValue = old != nullptr;
    if (hadValue) previous = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (hadValue) {
      setenv(name, previous.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name;
  bool hadValue;
  std::string previous;
};

// A fresh folder as HOME for one scope; then HOME is as it was and the
// folder goes, whatever it holds.
class TempHome {
 public:
  TempHome() : env("HOME", QFile::encodeName(dir.path()).constData()) {}
  QString path() const { return dir.path(); }

 private:
  TempDir dir;
  EnvGuard env;
};

// Makes path the working folder for one scope and returns to the old one.
class WorkingDir {
 public:
  explicit WorkingDir(const QString& path) : previous(QDir::currentPath()) {
    QDir::setCurrent(path);
  }
  ~WorkingDir() { QDir::setCurrent(previous); }
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  QString previous;
};

// Gives a file or folder another mode for one scope and its own back.
class ModeGuard {
 public:
  ModeGuard(const QString& path, mode_t mode) : path(QFile::encodeName(path)) {
    struct stat st;
    if (stat(this->path.constData(), &st) != 0) return;
    previous = st.st_mode & 07777;
    changed = chmod(this->path.constData(), mode) == 0;
  }
  ~ModeGuard() {
    if (changed) chmod(path.constData(), previous);
  }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

  bool applied() const { return changed; }

 private:
  QByteArray path;
  mode_t previous = 0;
  bool changed = false;
};

// What a file holds; nothing while it cannot be read.
inline QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of the report the probe program writes, all at once, when it
// starts; none until it is there.
inline QStringList probeReport(const QString& path) {
  return QString::fromUtf8(contents(path)).split('\n', Qt::SkipEmptyParts);
}

// The system's text for an error, in the language of the run, as the
// program under test prints it.
inline QByteArray errorText(int errnum) { return QByteArray(std::strerror(errnum)); }

// A program that writes its arguments into out, made beside it; its path.
inline QString makeEchoScript(const QString& out) {
  const QString script = QFileInfo(out).path() + "/echo-args";
  makeFile(script, 0755, "#!/bin/sh\necho \"$@\" > " + QFile::encodeName(out) + "\n");
  return script;
}

// A copy of a file at path in dir, readable and runnable by every user,
// and the folders to it that it makes.
inline void copyForAnyone(const QString& from, const QString& to, const QString& dir) {
  for (QString folder = QFileInfo(to).path(); folder.startsWith(dir);
       folder = QFileInfo(folder).path()) {
    QDir().mkpath(folder);
    chmod(QFile::encodeName(folder).constData(), 0755);
  }
  if (!QFile::copy(from, to)) qFatal("cannot copy %s", qPrintable(from));
  chmod(QFile::encodeName(to).constData(), 0755);
}

// A copy of the Ostrel under test in dir, the command and the window
// program laid out as the build lays them out, that every user may run: for
// a run as another user, who may not enter the folder of the build. The
// sanitizers' suppressions, which a sanitized build reads as it ends, go
// there too, and env names the copy. The command's path.
inline QString copyOstrelForAnyone(const QString& dir, QProcessEnvironment& env) {
  const QString command = qEnvironmentVariable("OSTREL_BINARY");
  const QString window = qEnvironmentVariable("OSTREL_WINDOW");
  const QString copy = dir + "/bin/ostrel";
  copyForAnyone(command, copy, dir);
  copyForAnyone(
      window,
      QDir::cleanPath(dir + "/bin/" + QDir(QFileInfo(command).path()).relativeFilePath(window)),
      dir);
  static const QRegularExpression suppressions("suppressions=([^:]*)");
  QString sanitizer = env.value("LSAN_OPTIONS");
  const QRegularExpressionMatch found = suppressions.match(sanitizer);
  if (found.hasMatch() && QFile::exists(found.captured(1))) {
    copyForAnyone(found.captured(1), dir + "/lsan.supp", dir);
    env.insert("LSAN_OPTIONS", sanitizer.replace(found.capturedStart(1), found.capturedLength(1),
                                                 dir + "/lsan.supp"));
  }
  return copy;
}

// Sends a signal to a process the test started, while it runs. A QProcess
// that has ended reports the process id 0, and kill(0, ...) would signal
// the test's own process group: ctest and whatever started it. No pid
// below 1 is ever signalled.
inline bool signal(const QProcess& process, int sig) {
  const qint64 pid = process.processId();
  return pid > 0 && ::kill(pid_t(pid), sig) == 0;
}

// The spares (ui/spare.h) whose environment holds the variable as given,
// by process id.
inline QList<qint64> sparesWith(const QByteArray& variable) {
  QList<qint64> found;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    if (pid.toLongLong() <= 0) continue;
    if (contents("/proc/" + pid + "/cmdline") == QByteArray("ostrel\0--spare\0", 15) &&
        contents("/proc/" + pid + "/environ").split('\0').contains(variable)) {
      found << pid.toLongLong();
    }
  }
  return found;
}

// Ends the spares of a session, by its runtime folder, once they are gone.
inline bool endSpares(const QString& runtime) {
  const QByteArray variable = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime);
  for (const qint64 spare : sparesWith(variable)) ::kill(pid_t(spare), SIGKILL);
  return QTest::qWaitFor([&variable] { return sparesWith(variable).isEmpty(); }, 10000);
}

// Whether every prerequisite must be there, as ./test.sh and CI ask by
// setting OSTREL_REQUIRE_ALL.
inline bool requireAll() { return qEnvironmentVariableIsSet("OSTREL_REQUIRE_ALL"); }

}  // namespace fixture

// A tool or package that a test needs, named by the Debian package that
// brings it. Missing, it fails the test where every prerequisite is
// required; elsewhere it skips the test, which ctest then shows as skipped.
#define OSTREL_NEEDS(present, package)                                            \
  do {                                                                            \
    if (!(present)) {                                                             \
      const QByteArray missing = QByteArray("needs ") + (package) + ", not here"; \
      if (fixture::requireAll()) QFAIL(missing.constData());                      \
      QSKIP(missing.constData());                                                 \
    }                                                                             \
  } while (false)
