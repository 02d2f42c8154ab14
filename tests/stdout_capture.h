#pragma once
// Collects what a piece of code writes to standard output.
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <functional>

namespace fixture {

inline QByteArray captureStdout(const std::function<void()>& run) {
  std::fflush(stdout);
  QTemporaryFile file;
  if (!file.open()) qFatal("no temporary file");
  const int saved = dup(1);
  dup2(file.handle(), 1);
  run();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  file.seek(0);
  return file.readAll();
}

}  // namespace fixture
