#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <cstring>

#include "fixtures.h"
#include "x_session.h"

// The real command under Xvfb with openbox, with spares on: a window's end
// leaves a spare, which the next command hands its start to. What a window
// shows is read as a screen reader reads it.
class TestWarmStart : public QObject {
  Q_OBJECT

  // A sanitized build makes its spare several times slower.
  static constexpr int kPatience = 30000;

  fixture::XSession x;
  QString windowId;

  QString run(const QString& program, const QStringList& args) { return x.run(program, args); }

  QProcessEnvironment withSpares() const {
    QProcessEnvironment env = x.environment();
    env.remove("OSTREL_NO_SPARE");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
  }

  QString settingsFile() const { return x.home.path() + "/.config/ostrel/config.json"; }

  // Starts the command and waits for its window, which has the focus.
  void start(QProcess& ostrel, const QProcessEnvironment& env) {
    windowId = x.startOstrel(ostrel, env);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY2(x.focusOstrel(windowId), "the window did not take the focus");
  }

  // The process behind the window.
  qint64 windowPid() const {
    const QString said = x.run("xprop", {"-id", windowId, "_NET_WM_PID"});
    return said.section(" = ", 1).toLongLong();
  }

  // A start is warm when the window is another process's than the command's.
  bool warm(const QProcess& ostrel) const { return windowPid() != ostrel.processId(); }

  // The spares of a display, by process id.
  static QList<qint64> sparesOf(const QProcessEnvironment& env) {
    return fixture::sparesWith("DISPLAY=" + env.value("DISPLAY").toUtf8());
  }
  QList<qint64> spares() const { return sparesOf(x.environment()); }

  // What a spare answers to bytes sent to its socket at path: its one byte,
  // or empty when it answers nothing within the patience.
  static QByteArray answerTo(const QString& path, const QByteArray& bytes) {
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closing = qScopeGuard([connection] { close(connection); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()) + 1);
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(connection, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
      return {};
    }
    pollfd ready{connection, POLLIN, 0};
    char answer;
    if (poll(&ready, 1, kPatience) != 1 || recv(connection, &answer, 1, 0) != 1) return {};
    return QByteArray(1, answer);
  }

  // A spare listens on its socket.
  bool spareWaits() const {
    QDirIterator sockets(x.runtime.path() + "/ostrel", {"*.socket"}, QDir::System);
    return sockets.hasNext();
  }

  // Ends a window through its command, in order, with status 0.
  void endInOrder(QProcess& ostrel) {
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(kPatience));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    QVERIFY(ostrel.readAllStandardOutput().contains("save config "));
  }

  // A window started and ended: the spare after it waits.
  void leaveASpare(const QProcessEnvironment& env) {
    QProcess ostrel;
    start(ostrel, env);
    endInOrder(ostrel);
    QTRY_VERIFY_WITH_TIMEOUT(spareWaits(), kPatience);
  }

  void typeCommand(const QString& text) {
    run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "1", "key", "ctrl+a"});
    run("xdotool", {"type", "--delay", "5", text});
  }

  // The rows of the history list, as a screen reader reads them.
  QStringList historyRows() const {
    QStringList rows;
    bool inList = false;
    for (const QString& line : x.accessibleContents("ostrel")) {
      if (line.startsWith("list|")) inList = line.startsWith(QString::fromUtf8("list|运行历史|"));
      if (inList && line.startsWith("list item|")) rows << line.section('|', 1, 1);
    }
    return rows;
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(!QStandardPaths::findExecutable("Xvfb").isEmpty(), "xvfb");
    OSTREL_NEEDS(QFile::exists("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core");
    const QString noDisplay = x.start(true);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    const QString noBus = x.startSessionBus(true);
    QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
  }

  void cleanup() {
    QVERIFY(fixture::endSpares(x.runtime.path()));
    QDir(x.runtime.path() + "/ostrel").removeRecursively();
  }

  // A spare reads the settings and the history when it is asked to show,
  // not when it was made: what a window wrote meanwhile, the next one
  // shows, the folder it picked and the program it started.
  void warmWindowShowsWhatTheWindowBeforeWrote() {
    leaveASpare(withSpares());
    const QList<qint64> spare = spares();
    QCOMPARE(spare.size(), 1);
    // A window that leaves the spare alone writes both.
    QTemporaryDir dir;
    const QString picked = dir.filePath("picked");
    fixture::makeFile(picked, 0644);
    const QString out = dir.filePath("args");
    const QString echo = fixture::makeEchoScript(out);
    QProcess cold;
    start(cold, x.environment());
    run("xdotool", {"mousemove", "--window", windowId, "600", "75", "click", "1"});
    run("xdotool", {"type", "--delay", "5", picked});
    run("xdotool", {"key", "Return"});
    typeCommand(echo);
    run("xdotool", {"key", "Return"});
    QTRY_COMPARE(fixture::contents(out), picked.toUtf8() + "\n");
    endInOrder(cold);
    QCOMPARE(spares(), spare);

    QProcess ostrel;
    start(ostrel, withSpares());
    QVERIFY(warm(ostrel));
    QCOMPARE(windowPid(), spare.first());
    QTRY_VERIFY_WITH_TIMEOUT(historyRows().contains(echo), kPatience);
    endInOrder(ostrel);
    QCOMPARE(fixture::contents(settingsFile()),
             "{\"filedir\":\"" + dir.path().toUtf8() + "\",\"folderdir\":\"\"}");
  }

  // A program started from a warm window gets what a cold start would have
  // given it: the command's environment, working folder and umask, not the
  // spare's.
  void startedProgramGetsTheCommandsWorld() {
    leaveASpare(withSpares());
    QTemporaryDir dir;
    const QString report = dir.filePath("report");
    QProcessEnvironment env = withSpares();
    env.insert("OSTREL_PROBE_OUT", report);
    env.insert("ONLY_THE_COMMAND_HAS_THIS", "yes");
    QProcess ostrel;
    ostrel.setWorkingDirectory(dir.path());
    ostrel.setChildProcessModifier([] { umask(027); });
    start(ostrel, env);
    QVERIFY(warm(ostrel));
    typeCommand(QString::fromUtf8(qgetenv("OSTREL_PROBE")));
    run("xdotool", {"key", "Return"});
    QTRY_VERIFY(QFile::exists(report));
    const QStringList facts = fixture::probeReport(report);
    QVERIFY(facts.contains("cwd " + dir.path()));
    QVERIFY(facts.contains("umask 0027"));
    QStringList received;
    for (const QString& line : facts.filter(QRegularExpression("^env "))) received << line.mid(4);
    QStringList given = env.toStringList();
    received.sort();
    given.sort();
    QCOMPARE(received, given);
    endInOrder(ostrel);
  }

  // A command with another value of a variable read at start gets a cold
  // start, and a spare made with its environment follows.
  void anotherStartEnvironmentStartsCold_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("locale") << "LANG" << QStringList{"zh_CN.UTF-8", "C.UTF-8"};
    QTest::newRow("X authority") << "XAUTHORITY" << QStringList{"/nonexistent/xauthority"};
  }
  void anotherStartEnvironmentStartsCold() {
    QFETCH(QString, name);
    QFETCH(QStringList, values);
    leaveASpare(withSpares());
    const QList<qint64> before = spares();
    QProcessEnvironment env = withSpares();
    // Another value than the spare's, whichever locale the suite runs in.
    values.removeAll(env.value(name));
    const QString value = values.first();
    env.insert(name, value);
    QProcess ostrel;
    start(ostrel, env);
    QVERIFY(!warm(ostrel));
    // The spare that refused ended in order: its socket went with it.
    QTRY_VERIFY(!spares().contains(before.value(0)));
    QVERIFY(!spareWaits());
    endInOrder(ostrel);
    QTRY_COMPARE_WITH_TIMEOUT(spares().size(), 1, kPatience);
    const QByteArray environment =
        fixture::contents(QString("/proc/%1/environ").arg(spares().first()));
    QVERIFY(environment.split('\0').contains((name + "=" + value).toUtf8()));
  }

  // The command is the window's, for its signals and its end: SIGTERM ends
  // the window in order with status 0, and a command killed ends it too.
  void theCommandsEndIsTheWindows_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGKILL") << int(SIGKILL);
  }
  void theCommandsEndIsTheWindows() {
    QFETCH(int, signal);
    leaveASpare(withSpares());
    QFile::remove(settingsFile());
    QProcess ostrel;
    start(ostrel, withSpares());
    QVERIFY(warm(ostrel));
    const qint64 window = windowPid();
    fixture::signal(ostrel, signal);
    QVERIFY(ostrel.waitForFinished(kPatience));
    if (signal == SIGKILL) {
      QCOMPARE(ostrel.exitStatus(), QProcess::CrashExit);
    } else {
      QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
      QCOMPARE(ostrel.exitCode(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists(QString("/proc/%1/cmdline").arg(window)) ||
            fixture::contents(QString("/proc/%1/cmdline").arg(window)).isEmpty(),
        kPatience);
    QCOMPARE(fixture::contents(settingsFile()),
             QByteArray("{\"filedir\":\"\",\"folderdir\":\"\"}"));
  }

  // What is no request of the user's own command is refused, and the spare
  // waits on for the next one.
  void strangeRequestsAreRefused() {
    leaveASpare(withSpares());
    const QList<qint64> spare = spares();
    QDirIterator socketFile(x.runtime.path() + "/ostrel", {"*.socket"}, QDir::System);
    const QString path = socketFile.next();
    for (const QByteArray& garbage :
         {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray("OSTREL\x07\0\0\0\0", 11),
          QByteArray("OSTREL\x01\xff\xff\xff\x7f", 11)}) {
      QCOMPARE(answerTo(path, garbage), QByteArray("N"));
    }
    QProcess ostrel;
    start(ostrel, withSpares());
    QVERIFY(warm(ostrel));
    QCOMPARE(windowPid(), spare.first());
    endInOrder(ostrel);
  }

  // Another user's command may not take the window: the spare lets it go
  // unanswered, and it starts cold as its own user.
  void anotherUsersCommandStartsCold() {
    OSTREL_NEEDS(geteuid() == 0, "root, to run a command as another user");
    leaveASpare(withSpares());
    const QList<qint64> spare = spares();
    fixture::TempDir dir;
    fixture::makeDir(dir.path(), 0755);
    QProcessEnvironment env = withSpares();
    const QString command = fixture::copyOstrelForAnyone(dir.path(), env);
    fixture::makeDir(dir.filePath("home"), 0777);
    env.insert("HOME", dir.filePath("home"));
    // Its way to the socket open, as a mistaken mode would leave it.
    const fixture::ModeGuard runtime(x.runtime.path(), 0755);
    const fixture::ModeGuard folder(x.runtime.path() + "/ostrel", 0755);
    QDirIterator socketFile(x.runtime.path() + "/ostrel", {"*.socket"}, QDir::System);
    const fixture::ModeGuard socket(socketFile.next(), 0777);
    QProcess other;
    other.setChildProcessModifier([] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    });
    windowId = x.startOstrel(other, env, command);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY(!warm(other));
    QCOMPARE(spares(), spare);
    fixture::signal(other, SIGTERM);
    QVERIFY(other.waitForFinished(kPatience));
    QCOMPARE(other.exitCode(), 0);
  }

  // The window made ahead has the keyboard as it comes, also after the
  // user typed into another window.
  void warmWindowHasTheKeyboard() {
    leaveASpare(withSpares());
    QProcess other;
    other.setProcessEnvironment(x.environment());
    other.start("xmessage", {"-name", "other", "another window"});
    const QString otherId = x.waitForWindow("other");
    run("xdotool", {"windowactivate", "--sync", otherId, "key", "space"});
    const auto endOther = qScopeGuard([&other] {
      other.kill();
      other.waitForFinished();
    });
    QProcess ostrel;
    windowId = x.startOstrel(ostrel, withSpares());
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY(warm(ostrel));
    QTRY_COMPARE(run("xdotool", {"getwindowfocus", "getwindowname"}), QString("Ostrel"));
    run("xdotool", {"key", "Escape"});
    QVERIFY(ostrel.waitForFinished(kPatience));
    QCOMPARE(ostrel.exitCode(), 0);
  }

  // A spare ends with its display.
  void spareEndsWithItsDisplay() {
    fixture::XSession other;
    QVERIFY(other.start(false).isEmpty());
    QProcessEnvironment env = other.environment();
    env.remove("OSTREL_NO_SPARE");
    QProcess ostrel;
    QVERIFY(!other.startOstrel(ostrel, env).isEmpty());
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(kPatience));
    QTRY_COMPARE_WITH_TIMEOUT(sparesOf(env).size(), 1, kPatience);
    other.stop();
    QTRY_VERIFY_WITH_TIMEOUT(sparesOf(env).isEmpty(), kPatience);
  }

  // Turned off, no window leaves a spare.
  void turnedOffLeavesNoSpare() {
    QProcess ostrel;
    start(ostrel, x.environment());
    endInOrder(ostrel);
    QVERIFY(spares().isEmpty());
    QVERIFY(!spareWaits());
  }
};

QTEST_GUILESS_MAIN(TestWarmStart)
#include "tst_warm_start.moc"
