#pragma once
// A FUSE mount of fuse_fs.py: one that never answers, one that answers every
// call late, one that keeps times to two seconds. A call on a mount whose
// server holds it waits in the kernel, deaf even to SIGKILL, until the server
// ends; the end of this kills the server, which fails every waiting call at
// once, then takes the mount away.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace fixture {

class FuseMount {
 public:
  FuseMount() = default;
  ~FuseMount() { release(); }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // What such a mount needs that is not here; nothing when it can be made.
  static const char* missing() {
    if (geteuid() != 0) return "root, to mount";
    if (!QFile::exists("/dev/fuse")) return "/dev/fuse";
    if (!QFile::exists("/usr/lib/python3/dist-packages/fusepy.py")) return "python3-fusepy";
    return nullptr;
  }

  // Mounts fuse_fs.py KIND at path with the arguments that follow it there;
  // empty once the kernel has the mount, otherwise why not.
  QString mount(const QString& kind, const QString& path, const QStringList& args = {}) {
    QDir().mkpath(path);
    where = path;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Should the test itself be killed, the server goes too: the mount then
    // fails every call instead of hanging whoever touches it later.
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    server.start(
        "/usr/bin/python3",
        QStringList{qEnvironmentVariable("OSTREL_TEST_SOURCES") + "/fuse_fs.py", kind, path} +
            args);
    const auto upOrEnded = [this] {
      return says("ready\n") || server.state() == QProcess::NotRunning;
    };
    if (QTest::qWaitFor(upOrEnded, 30000) && says("ready\n")) return {};
    return "the " + kind + " file system did not come up: " + QString::fromUtf8(said);
  }

  // Whether a call on a hung mount has reached the server, which holds it.
  bool holdsACall() { return says("held "); }

  void release() {
    if (where.isEmpty()) return;
    server.kill();
    server.waitForFinished();
    QProcess umount;
    umount.start("umount", {"-l", where});
    umount.waitForFinished();
    where.clear();
  }

 private:
  QProcess server;
  QString where;
  QByteArray said;

  bool says(const char* words) {
    said += server.readAll();
    return said.contains(words);
  }
};

}  // namespace fixture
