#pragma once
// An X display of the test's own (Xvfb, optionally with openbox as window
// manager) and a temporary HOME, for starting real binaries.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace fixture {

class XSession {
 public:
  QTemporaryDir home;

  ~XSession() {
    for (QProcess* p : {&wm, &xvfb}) {
      p->terminate();
      p->waitForFinished();
    }
  }

  // False when the display could not be had.
  bool start(bool withWindowManager) {
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!xvfb.waitForReadyRead(10000)) return false;
    display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
    if (!withWindowManager) return true;
    wm.setProcessEnvironment(environment());
    wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.start("openbox", {});
    return wm.waitForStarted() && QTest::qWaitFor([this] {
      return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
    }, 20000);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("HOME", home.path());
    env.remove("QT_QPA_PLATFORM");
    return env;
  }

  // Runs a helper to its end and gives its output.
  QString run(const QString& program, const QStringList& args) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  // Waits for a visible window with this exact title; its id, or empty.
  QString waitForWindow(const QString& title) const {
    return run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})
        .split('\n')
        .first();
  }

 private:
  QProcess xvfb;
  QProcess wm;
  QString display;
};

}  // namespace fixture
