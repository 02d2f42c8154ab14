#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <cstring>

#include "fixtures.h"
#include "x_session.h"

// Follows what the window manager reports for as long as it lives: the
// active window and the list of the windows it manages. xprop prints the
// present values before it asks for changes, and follows only names that
// exist when it starts: the watch is on once a change of a mark of its own,
// set before it started, has come through.
class DesktopWatch {
 public:
  explicit DesktopWatch(const fixture::XSession& x) {
    setMark(x, 0);
    xprop.setProcessEnvironment(x.environment());
    xprop.start("xprop", {"-root", "-spy", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", kMark});
    xprop.waitForStarted();
    for (int change = 1; change < 100 && !watching(); ++change) {
      setMark(x, change);
      xprop.waitForReadyRead(100);
      output += xprop.readAllStandardOutput();
    }
  }
  ~DesktopWatch() {
    xprop.kill();
    xprop.waitForFinished();
  }
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // The mark's value at the start, and a change of it since.
  bool watching() const { return output.count(QByteArray(kMark) + "(CARDINAL) = ") >= 2; }

  // The windows named in each report so far, as xprop writes their ids.
  QList<QStringList> reports() {
    output += xprop.readAllStandardOutput();
    QList<QStringList> windows;
    for (const QByteArray& line : output.split('\n')) {
      const qsizetype hash = line.indexOf('#');
      if (hash < 0) continue;
      QStringList ids;
      for (const QByteArray& id : line.mid(hash + 1).split(',')) {
        if (!id.trimmed().isEmpty() && id.trimmed() != "0x0")
          ids << QString::fromLatin1(id.trimmed());
      }
      windows << ids;
    }
    return windows;
  }

 private:
  static constexpr const char* kMark = "OSTREL_TEST_WATCH";
  static void setMark(const fixture::XSession& x, int value) {
    x.run("xprop", {"-root", "-f", kMark, "32c", "-set", kMark, QString::number(value)});
  }
  QProcess xprop;
  QByteArray output;
};

// What Ostrel finds at start.
enum class StartState { Restart, SettingsNotJson, StoreNotADatabase, NoHome, ReadOnlyHome };
Q_DECLARE_METATYPE(StartState)

// The real binary under Xvfb with openbox as window manager, driven by
// xdotool: every orderly end runs the code after the event loop and exits 0.
class TestEndToEnd : public QObject {
  Q_OBJECT

  fixture::XSession x;
  QString windowId;

  QString run(const QString& program, const QStringList& args) { return x.run(program, args); }

  QString settingsFile() const { return x.home.path() + "/.config/ostrel/config.json"; }

  // Starts Ostrel and waits until its window is mapped and has the focus.
  // Without the settings of an earlier run, unless they are to be kept.
  void startOstrel(QProcess& ostrel) { startOstrel(ostrel, x.environment()); }
  void startOstrel(QProcess& ostrel, const QProcessEnvironment& env, bool keepSettings = false,
                   const QString& binary = qEnvironmentVariable("OSTREL_BINARY")) {
    if (!keepSettings) QFile::remove(settingsFile());
    windowId = x.startOstrel(ostrel, env, binary);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY2(x.focusOstrel(windowId), "the window did not take the focus");
  }

  // Puts text into the command entry in place of what it holds.
  void typeCommand(const QString& text) {
    run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "1", "key", "ctrl+a"});
    run("xdotool", {"type", "--delay", "5", text});
  }

  void expectOrderlyEnd(QProcess& ostrel, const QString& fileDir = {}) {
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    QVERIFY(ostrel.readAllStandardOutput().contains("save config "));
    QCOMPARE(fixture::contents(settingsFile()),
             "{\"filedir\":\"" + fileDir.toUtf8() + "\",\"folderdir\":\"\"}");
  }

  // Tab from the window to the "choose file" button (command entry, three
  // buttons, argument entry, then the picker) and press it.
  void openFilePicker() {
    run("xdotool", {"key", "--delay", "20", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  }

  // Types a path into the open picker and confirms it.
  void pick(const QString& path) {
    run("xdotool", {"type", "--delay", "5", path});
    run("xdotool", {"key", "Return"});
  }

  // Starts a program from the command entry that writes its arguments into
  // `out`; once they are there, every key typed before has been handled.
  void runEcho(const QString& out) {
    typeCommand(fixture::makeEchoScript(out));
    run("xdotool", {"key", "Return"});
  }

  // The picked path stands in the argument entry, so a program started from
  // the window gets it; a signal then ends Ostrel in order, and the picker's
  // folder is remembered.
  void expectPickedThenEnd(QProcess& ostrel, const QString& picked) {
    const QString folder = QFileInfo(picked).path();
    const QString out = folder + "/args";
    runEcho(out);
    QTRY_COMPARE(QString::fromUtf8(fixture::contents(out)), picked + "\n");
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel, folder);
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(!QStandardPaths::findExecutable("Xvfb").isEmpty(), "xvfb");
    const QString noDisplay = x.start(true);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
  }

  void signalsEndInOrder_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
  }
  void signalsEndInOrder() {
    QFETCH(int, signal);
    QProcess ostrel;
    startOstrel(ostrel);
    fixture::signal(ostrel, signal);
    expectOrderlyEnd(ostrel);
  }

  void losingTheFocusCloses() {
    QProcess ostrel;
    startOstrel(ostrel);
    QProcess other;
    other.setProcessEnvironment(x.environment());
    other.start("xmessage", {"-name", "other", "another window"});
    // Clicked into, as a user would: the window manager may keep the focus
    // where it was when a window is mapped.
    run("xdotool", {"windowactivate", x.waitForWindow("other")});
    expectOrderlyEnd(ostrel);
    other.kill();
    other.waitForFinished();
  }

  void startedProgramOutlivesTheLauncher_data() {
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("SIGTERM to the launcher") << false;
    QTest::newRow("Ctrl+C in the launcher's terminal") << true;
  }
  void startedProgramOutlivesTheLauncher() {
    QFETCH(bool, wholeGroup);
    QTemporaryDir dir;
    const QString pidFile = dir.path() + "/pid";
    const QString script = dir.path() + "/keepalive";
    fixture::makeFile(script, 0755,
                      "#!/bin/sh\necho $$ > " + pidFile.toUtf8() + "\nexec sleep 30\n");
    QProcess ostrel;
    // A shell runs each job in a process group of its own; Ctrl+C in its
    // terminal signals that whole group.
    ostrel.setChildProcessModifier([] { setpgid(0, 0); });
    startOstrel(ostrel);
    typeCommand(script);
    run("xdotool", {"key", "Return"});
    QTRY_VERIFY(QFile(pidFile).size() > 0);
    const pid_t launcher = pid_t(ostrel.processId());
    QVERIFY(launcher > 0);
    const pid_t launcherSession = getsid(launcher);
    ::kill(wholeGroup ? -launcher : launcher, wholeGroup ? SIGINT : SIGTERM);
    expectOrderlyEnd(ostrel);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(file.readAll().trimmed().toInt());
    QVERIFY(child > 0);
    const auto end = qScopeGuard([child] { ::kill(child, SIGKILL); });
    // Running or asleep: a zombie, which kill(child, 0) still finds, is not alive.
    const QByteArray stat = fixture::contents(QString("/proc/%1/stat").arg(child));
    const qsizetype state = stat.lastIndexOf(')') + 2;
    QVERIFY2(state > 1 && state < stat.size() && QByteArray("RS").contains(stat[state]),
             stat.constData());
    QVERIFY(getsid(child) != launcherSession);
  }

  // Nothing Ostrel sets up for itself, such as its font configuration,
  // reaches a started program: it gets the environment Ostrel was given.
  void startedProgramGetsTheEnvironmentAsGiven() {
    QTemporaryDir dir;
    const QString report = dir.filePath("report");
    QProcessEnvironment env = x.environment();
    env.insert("OSTREL_PROBE_OUT", report);
    QProcess ostrel;
    startOstrel(ostrel, env);
    typeCommand(QString::fromUtf8(qgetenv("OSTREL_PROBE")));
    run("xdotool", {"key", "Return"});
    QTRY_VERIFY(QFile::exists(report));
    QStringList received;
    for (const QString& line : fixture::probeReport(report).filter(QRegularExpression("^env "))) {
      received << line.mid(4);
    }
    QStringList given = env.toStringList();
    received.sort();
    given.sort();
    QCOMPARE(received, given);
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // A program path with a blank and a semicolon reaches the terminal's shell
  // as one word: the file runs, and nothing after the semicolon does.
  void terminalStartRunsAnOddPathAsOneWord() {
    fixture::TempDir dir;
    // Stands in for the terminal: drops "--" and runs bash -c itself.
    fixture::makeFile(dir.path() + "/bin/mate-terminal", 0755, "#!/bin/sh\nshift\nexec \"$@\"\n");
    const QString ran = dir.path() + "/ran";
    const QString program = dir.path() + "/x y;touch INJECTED";
    fixture::makeFile(program, 0755, "#!/bin/sh\ntouch '" + QFile::encodeName(ran) + "'\n");
    QProcessEnvironment env = x.environment();
    env.insert("PATH", dir.path() + "/bin:" + env.value("PATH"));
    QProcess ostrel;
    ostrel.setWorkingDirectory(dir.path());
    startOstrel(ostrel, env);
    typeCommand(program);
    // From the command entry past "清除" and "运行" to "终端中运行".
    run("xdotool", {"key", "--delay", "20", "Tab", "Tab", "Tab", "space"});
    QTRY_VERIFY(QFile::exists(ran));
    QVERIFY(!QFile::exists(dir.path() + "/INJECTED"));
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // A file whose opening would wait for a writer (a FIFO) is picked without
  // opening it: the window goes on working and a signal still ends it in order.
  void choosingAFifoKeepsTheWindowWorking() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QProcess ostrel;
    startOstrel(ostrel);
    openFilePicker();
    pick(fifo);
    expectPickedThenEnd(ostrel, fifo);
  }

  // Another process holds the history's write lock past the end: the row of
  // a start waits for it in vain, and the picked folder is written all the
  // same.
  void lockedHistoryLosesNoSettings() {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    fixture::makeFile(file, 0644);
    QDir().mkpath(x.home.path() + "/.config/ostrel");
    QProcess holder;
    holder.start("sqlite3", {x.home.path() + "/.config/ostrel/history.db"});
    QVERIFY(holder.waitForStarted());
    const auto release = qScopeGuard([&holder] {
      holder.closeWriteChannel();
      holder.waitForFinished();
    });
    const QString locked = dir.filePath("locked");
    holder.write("BEGIN EXCLUSIVE;\n.system touch " + locked.toUtf8() + "\n");
    QTRY_VERIFY(QFile::exists(locked));
    QProcess ostrel;
    startOstrel(ostrel);
    openFilePicker();
    pick(file);
    expectPickedThenEnd(ostrel, file);
  }

  // The picker is drawn inside the window: the window manager never sees a
  // second window and the desktop focus stays with Ostrel, while the picker
  // takes the keys. Escape closes the picker alone.
  void pickerStaysInsideTheWindow() {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    fixture::makeFile(file, 0644);
    QProcess ostrel;
    startOstrel(ostrel);
    const QString ostrelId = "0x" + QString::number(windowId.toULongLong(), 16);
    DesktopWatch desktop(x);
    QVERIFY(desktop.watching());
    openFilePicker();
    run("xdotool", {"key", "Escape"});
    openFilePicker();
    pick(file);
    expectPickedThenEnd(ostrel, file);
    // Once the window manager has let go of Ostrel's window, it has
    // reported everything that came before.
    QTRY_VERIFY(!desktop.reports().isEmpty() && !desktop.reports().last().contains(ostrelId));
    for (const QStringList& windows : desktop.reports()) {
      for (const QString& id : windows) QCOMPARE(id, ostrelId);
    }
    // What Qt's dialog remembers lasts for the run only.
    QVERIFY(!QFile::exists(x.home.path() + "/.config/QtProject.conf"));
  }

  // A desktop starts the launcher in whatever folder it likes; libraries
  // there must not be loaded in place of the system's.
  void librariesInTheWorkingFolderAreIgnored() {
    QTemporaryDir workingFolder;
    for (const char* name : {"libsqlite3.so.0", "libQt6Core.so.6", "libQt6Widgets.so.6"})
      fixture::makeFile(workingFolder.filePath(name), 0644, "not a library");
    QProcess ostrel;
    ostrel.setWorkingDirectory(workingFolder.path());
    startOstrel(ostrel);
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // Started from a text console or with a stale DISPLAY: Qt's message and
  // status 1, not a crash.
  void noDisplayEndsWithStatusOne_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("DISPLAY unset") << QString();
    QTest::newRow("no server there") << QString(":65001");
  }
  void noDisplayEndsWithStatusOne() {
    QFETCH(QString, display);
    QProcessEnvironment env = x.environment();
    env.remove("DISPLAY");
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    QTemporaryDir tmp;
    env.insert("TMPDIR", tmp.path());
    QProcess ostrel;
    ostrel.setProcessEnvironment(env);
    ostrel.start(QString::fromUtf8(qgetenv("OSTREL_BINARY")), {});
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 1);
    QVERIFY(ostrel.readAllStandardError().contains("could not connect to display"));
    // Nothing of the run is left behind.
    QCOMPARE(QDir(tmp.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
  }

  // Escape ends Ostrel as the close control does, wherever the keyboard
  // focus is in the window (inside a picker it closes the picker alone).
  void escapeEnds_data() {
    QTest::addColumn<QStringList>("keys");  // typed first, from the window
    QTest::newRow("no widget has the focus") << QStringList{};
    QTest::newRow("command entry listing /") << QStringList{"Tab", "slash"};
    QTest::newRow("a button") << QStringList{"Tab", "Tab"};
    QTest::newRow("argument entry with text")
        << QStringList{"Tab", "Tab", "Tab", "Tab", "Tab", "a"};
  }
  void escapeEnds() {
    QFETCH(QStringList, keys);
    QProcess ostrel;
    startOstrel(ostrel);
    run("xdotool", QStringList{"key", "--delay", "20"} + keys + QStringList{"Escape"});
    expectOrderlyEnd(ostrel);
  }

  // The first thing the window draws is its whole first frame, under a
  // window manager that composites too, where whatever was drawn is shown:
  // no blank, no widgets missing, no text yet to come. It is the picture
  // the window shows once it has the focus and nothing more is drawn.
  void firstDrawingIsTheWholeFrame_data() {
    QTest::addColumn<QString>("windowManager");
    QTest::newRow("openbox") << QString("openbox");
    QTest::newRow("marco, compositing") << QString("marco");
  }
  void firstDrawingIsTheWholeFrame() {
    QFETCH(QString, windowManager);
    const QString firstDamage = QString::fromUtf8(qgetenv("OSTREL_FIRST_DAMAGE"));
    OSTREL_NEEDS(!firstDamage.isEmpty(), "libxdamage-dev when the build is configured");
    OSTREL_NEEDS(!QStandardPaths::findExecutable(windowManager).isEmpty(), windowManager.toUtf8());
    fixture::XSession own;
    fixture::XSession& session = windowManager == "openbox" ? x : own;
    if (&session == &own) {
      const QString noDisplay = own.start(true, "1280x1024x24", windowManager);
      QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    }
    // Away from where the window opens: a button under the pointer would
    // light up once the pointer is seen there.
    session.run("xdotool", {"mousemove", "1270", "1010"});
    QTemporaryDir shots;
    QProcess watch;
    watch.setProcessEnvironment(session.environment());
    watch.start(firstDamage, {"Ostrel", shots.filePath("first.png")});
    QVERIFY(watch.waitForReadyRead(10000));
    QCOMPARE(watch.readLine().trimmed(), QByteArray("watching"));
    QProcess ostrel;
    const QString id = session.startOstrel(ostrel, session.environment());
    QVERIFY2(!id.isEmpty(), "no Ostrel window");
    QVERIFY2(session.focusOstrel(id), "the window did not take the focus");
    // It may have ended while the test waited for the window or its focus,
    // and waitForFinished() fails for a process already seen to end.
    QVERIFY(watch.state() == QProcess::NotRunning || watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput().trimmed()), id);
    const QImage first(shots.filePath("first.png"));
    const QString nowFile = shots.filePath("now.png");
    const auto shows = [&](const QImage& picture) {
      QFile::remove(nowFile);
      session.run(QString::fromUtf8(qgetenv("OSTREL_WINDOW_SHOT")), {id, nowFile});
      return QImage(nowFile).convertToFormat(QImage::Format_RGB32) == picture;
    };
    QTRY_VERIFY2(shows(first), "the window's first drawing is not what it shows once settled");
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitCode(), 0);
  }

  // A session bus that takes the connection and never says a word holds
  // nothing up: the window comes, starts a program, and ends in order. Not
  // with an input method either, whose plugin connects to the bus while
  // the application object is made.
  void silentSessionBusHoldsNothingUp_data() {
    QTest::addColumn<QString>("inputMethod");  // QT_IM_MODULE
    QTest::newRow("no input method") << QString();
    QTest::newRow("fcitx5") << QString("fcitx");
  }
  void silentSessionBusHoldsNothingUp() {
    QFETCH(QString, inputMethod);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("bus"));
    const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closeBus = qScopeGuard([bus] { ::close(bus); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Connections wait in the backlog, taken and never answered.
    QVERIFY(::bind(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(bus, 16) == 0);
    QProcessEnvironment env = x.environment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::decodeName(path));
    if (!inputMethod.isEmpty()) env.insert("QT_IM_MODULE", inputMethod);
    QProcess ostrel;
    startOstrel(ostrel, env);
    const QString args = dir.filePath("args");
    runEcho(args);
    QTRY_COMPARE(fixture::contents(args), QByteArray("\n"));
    run("xdotool", {"key", "Escape"});
    expectOrderlyEnd(ostrel);
  }

  // What one run leaves, the next finds; and whatever is wrong with its
  // files or HOME at start, the window opens, the end writes the settings
  // where they belong, or says where it could not, and the status is 0.
  void startsWithWhatItFinds_data() {
    QTest::addColumn<StartState>("state");
    QTest::newRow("a restart: settings and history carried over") << StartState::Restart;
    QTest::newRow("config.json that is not JSON") << StartState::SettingsNotJson;
    QTest::newRow("history.db that is not a database") << StartState::StoreNotADatabase;
    QTest::newRow("no HOME") << StartState::NoHome;
    QTest::newRow("a HOME that cannot be written") << StartState::ReadOnlyHome;
  }
  void startsWithWhatItFinds() {
    QFETCH(StartState, state);
    fixture::TempDir dir;
    QProcessEnvironment env = x.environment();
    const QString store = x.home.path() + "/.config/ostrel/history.db";
    QString config = settingsFile();
    QByteArray atStart;  // a line the start prints
    QByteArray storeBytes;
    QProcess ostrel;
    QString binary = qEnvironmentVariable("OSTREL_BINARY");
    switch (state) {
      case StartState::Restart: {
        const QString file = dir.filePath("picked");
        fixture::makeFile(file, 0644);
        startOstrel(ostrel);
        openFilePicker();
        pick(file);
        expectPickedThenEnd(ostrel, file);
        QFile::remove(dir.filePath("args"));
        break;
      }
      case StartState::SettingsNotJson:
        fixture::makeFile(config, 0644, "{\"filedir\": /not json");
        atStart = "parse error";
        break;
      case StartState::StoreNotADatabase:
        QFile::remove(store);
        storeBytes = QByteArray(4096, 'x');
        fixture::makeFile(store, 0644, storeBytes);
        atStart = "file is not a database create table";
        break;
      case StartState::NoHome:
        env.remove("HOME");
        config.clear();
        atStart = "open : " + fixture::errorText(ENOENT);
        break;
      case StartState::ReadOnlyHome: {
        // As root every folder can be written: the run is then nobody's.
        fixture::makeDir(dir.path(), 0755);
        fixture::makeDir(dir.filePath("home"), 0555);
        env.insert("HOME", dir.filePath("home"));
        config = dir.filePath("home/.config/ostrel/config.json");
        atStart = "open " + config.toUtf8() + ": " + fixture::errorText(ENOENT);
        if (geteuid() == 0) {
          binary = fixture::copyOstrelForAnyone(dir.path(), env);
          ostrel.setChildProcessModifier([] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
          });
        }
        break;
      }
    }
    QProcess next;
    if (state == StartState::Restart) {
      startOstrel(next, env, true);
      // The history's first row, below the two entry rows, tapped twice:
      // the program it holds starts again.
      run("xdotool", {"mousemove", "--window", windowId, "100", "108", "click", "--repeat", "2",
                      "--delay", "80", "1"});
      QTRY_COMPARE(fixture::contents(dir.filePath("args")), QByteArray("\n"));
      fixture::signal(next, SIGTERM);
      expectOrderlyEnd(next, dir.path());
      QVERIFY2(!next.readAllStandardOutput().contains("open "), "the settings were not read");
      return;
    }
    startOstrel(ostrel, env, true, binary);
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    const QByteArray printed = ostrel.readAllStandardOutput();
    QVERIFY2(printed.contains(atStart), printed.constData());
    QVERIFY2(printed.contains("save config " + config.toUtf8() + "\n"), printed.constData());
    if (state == StartState::SettingsNotJson) {
      QCOMPARE(fixture::contents(config), QByteArray("{\"filedir\":\"\",\"folderdir\":\"\"}"));
    }
    if (state == StartState::StoreNotADatabase) QCOMPARE(fixture::contents(store), storeBytes);
  }

  // A held Escape closes a picker or a context menu, and only that, also
  // while a busy machine is slow to read the window system's events: its
  // repeats are no new presses, before the popup's grab and after it.
  void heldEscapeClosesOnlyThePopupUnderLoad_data() {
    QTest::addColumn<bool>("menu");
    QTest::newRow("picker") << false;
    QTest::newRow("context menu") << true;
  }
  void heldEscapeClosesOnlyThePopupUnderLoad() {
    QFETCH(bool, menu);
    QProcess busy;
    busy.start("sh", {"-c", "while :; do :; done"});
    QVERIFY(busy.waitForStarted());
    const auto stopBusy = qScopeGuard([&busy] {
      busy.kill();
      busy.waitForFinished();
    });
    QProcess ostrel;
    startOstrel(ostrel);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (menu) {
        typeCommand("/usr/bin/tru");
        run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "3"});
      } else {
        openFilePicker();
      }
      run("xdotool", {"keydown", "Escape", "sleep", "1.2", "keyup", "Escape"});
      QVERIFY2(ostrel.state() == QProcess::Running && !x.findWindow("Ostrel").isEmpty(),
               "the held key ended the window");
    }
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // A path that the kernel says names nothing, such as a program's path
  // with "/." after it, starts nothing and is not recorded.
  void pathThatNamesNothingStartsNothing() {
    QTemporaryDir dir;
    const QString out = dir.filePath("args");
    const QString script = fixture::makeEchoScript(out);
    QFile::remove(x.home.path() + "/.config/ostrel/history.db");  // what a row before left
    QProcess ostrel;
    startOstrel(ostrel);
    typeCommand(script + "/.");
    run("xdotool", {"key", "Return"});
    runEcho(out);
    QTRY_COMPARE(fixture::contents(out), QByteArray("\n"));
    QTRY_COMPARE(x.historyRows().value(0), script);
    QVERIFY(!x.historyRows().contains(script + "/."));
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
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
