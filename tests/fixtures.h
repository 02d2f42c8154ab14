#pragma once
// Small helpers shared by the tests: files with modes, environment switches.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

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

}  // namespace fixture
