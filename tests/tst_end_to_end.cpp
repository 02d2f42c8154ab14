#include <signal.h>

#include <QProcess>
#include <QtTest>

#include "fixtures.h"

// The real binary under Xvfb with openbox as window manager, driven by
// xdotool: every orderly end runs the code after the event loop and exits 0.
class TestEndToEnd : public QObject {
  Q_OBJECT

  QProcess xvfb;
  QProcess wm;
  QTemporaryDir home;
  QString display;
  QString windowId;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("HOME", home.path());
    env.remove("QT_QPA_PLATFORM");
    return env;
  }

  QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  QString settingsFile() const { return home.path() + "/.config/ostrel/config.json"; }

  // Starts Ostrel and waits until its window is mapped and has the focus.
  void startOstrel(QProcess& ostrel) {
    QFile::remove(settingsFile());
    ostrel.setProcessEnvironment(environment());
    ostrel.start(QString::fromUtf8(qgetenv("OSTREL_BINARY")), {});
    QVERIFY(ostrel.waitForStarted());
    windowId = run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Ostrel$"});
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    windowId = windowId.split('\n').first();
    run("xdotool", {"windowactivate", "--sync", windowId});
    QTRY_COMPARE(run("xdotool", {"getwindowfocus", "getwindowname"}), QString("Ostrel"));
  }

  void expectOrderlyEnd(QProcess& ostrel) {
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    QVERIFY(ostrel.readAllStandardOutput().contains("save config "));
    QFile settings(settingsFile());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), QByteArray("{\"filedir\":\"\",\"folderdir\":\"\"}"));
  }

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) QSKIP("Xvfb is not installed");
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForReadyRead(10000));
    display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
    wm.setProcessEnvironment(environment());
    wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.start("openbox", {});
    QVERIFY(wm.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 20000);
  }

  void cleanupTestCase() {
    wm.terminate();
    wm.waitForFinished();
    xvfb.terminate();
    xvfb.waitForFinished();
  }

  void signalsEndInOrder_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void signalsEndInOrder() {
    QFETCH(int, signal);
    QProcess ostrel;
    startOstrel(ostrel);
    ::kill(pid_t(ostrel.processId()), signal);
    expectOrderlyEnd(ostrel);
  }

  void losingTheFocusCloses() {
    QProcess ostrel;
    startOstrel(ostrel);
    QProcess other;
    other.setProcessEnvironment(environment());
    other.start("xmessage", {"-name", "other", "another window"});
    expectOrderlyEnd(ostrel);
    other.kill();
    other.waitForFinished();
  }

  void startedProgramOutlivesTheLauncher() {
    QTemporaryDir dir;
    const QString pidFile = dir.path() + "/pid";
    const QString script = dir.path() + "/keepalive";
    fixture::makeFile(script, 0755, "#!/bin/sh\necho $$ > " + pidFile.toUtf8() + "\nexec sleep 30\n");
    QProcess ostrel;
    startOstrel(ostrel);
    run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "1"});
    run("xdotool", {"type", "--delay", "5", script});
    run("xdotool", {"key", "Return"});
    QTRY_VERIFY(QFile(pidFile).size() > 0);
    ::kill(pid_t(ostrel.processId()), SIGTERM);
    expectOrderlyEnd(ostrel);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(file.readAll().trimmed().toInt());
    QVERIFY(child > 0);
    QCOMPARE(::kill(child, 0), 0);
    ::kill(child, SIGKILL);
  }

  void closeControlEnds() {
    QProcess ostrel;
    startOstrel(ostrel);
    run("xdotool", {"key", "alt+F4"});
    expectOrderlyEnd(ostrel);
  }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
