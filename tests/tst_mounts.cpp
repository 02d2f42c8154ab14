#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include "fixtures.h"
#include "fuse_mount.h"
#include "x_session.h"

// Tells when a folder's entries are read, by inotify.
class FolderReads {
 public:
  explicit FolderReads(const QString& folder) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_ACCESS);
  }
  ~FolderReads() { close(fd); }
  FolderReads(const FolderReads&) = delete;
  FolderReads& operator=(const FolderReads&) = delete;

  // Drops the reads so far.
  void forget() const {
    alignas(inotify_event) char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
  }
  // Whether a read comes within the time given.
  bool waitForOne(int timeoutMs) const {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, timeoutMs) == 1;
  }

 private:
  int fd;
};

// Where a path typed through a mount that stopped answering goes.
enum class Through { Mount, LinkBeside, HomeLink };
Q_DECLARE_METATYPE(Through)

// The real binary under Xvfb with openbox, over file systems as they are
// (fuse_fs.py): one that stopped answering, one that answers late, one that
// keeps coarse times. What the window lists is read as a screen reader
// reads it.
class TestMounts : public QObject {
  Q_OBJECT

  static constexpr int kPatience = 30000;

  fixture::XSession x;
  QString windowId;

  QString run(const QString& program, const QStringList& args) { return x.run(program, args); }

  QString settingsFile() const { return x.home.path() + "/.config/ostrel/config.json"; }

  // With PATH as given, if given.
  void startOstrel(QProcess& ostrel, const QString& pathVar = {}) {
    QFile::remove(settingsFile());
    QProcessEnvironment env = x.environment();
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (!pathVar.isEmpty()) env.insert("PATH", pathVar);
    windowId = x.startOstrel(ostrel, env);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY2(x.focusOstrel(windowId), "the window did not take the focus");
  }

  // Puts text into the command entry in place of what it holds, a key at a
  // time, every delay milliseconds.
  void typeCommand(const QString& text, int delay = 5) {
    run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "1", "key", "ctrl+a"});
    run("xdotool", {"type", "--delay", QString::number(delay), text});
  }

  // The rows of the suggestion list, while it is on screen.
  QStringList suggestions() const {
    QStringList rows;
    bool inList = false;
    for (const QString& line : x.accessibleContents("ostrel")) {
      if (line.startsWith("list|")) inList = line.startsWith(QString::fromUtf8("list|匹配的路径|"));
      if (inList && line.startsWith("list item|")) rows << line.section('|', 1, 1);
    }
    return rows;
  }

  // A click on the "choose file" button, at the left end of the second row;
  // the path typed into the picker is confirmed.
  void pickFile(const QString& path) {
    run("xdotool", {"mousemove", "--window", windowId, "600", "75", "click", "1"});
    run("xdotool", {"type", "--delay", "5", path});
    run("xdotool", {"key", "Return"});
  }

  // Starts a program typed into the command entry that writes its
  // arguments into out; once they are there, every key typed before has
  // been handled.
  void runEcho(const QString& out) {
    typeCommand(fixture::makeEchoScript(out));
    run("xdotool", {"key", "Return"});
  }

  bool pickerShown() const {
    return x.accessibleContents("ostrel").contains(QString::fromUtf8("push button|取消|"));
  }

  void expectOrderlyEnd(QProcess& ostrel) {
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    QVERIFY(fixture::contents(settingsFile()).startsWith("{\"filedir\":"));
  }

 private slots:
  void initTestCase() {
    const char* missing = fixture::FuseMount::missing();
    OSTREL_NEEDS(missing == nullptr, missing);
    OSTREL_NEEDS(!QStandardPaths::findExecutable("Xvfb").isEmpty(), "xvfb");
    OSTREL_NEEDS(QFile::exists("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core");
    const QString noDisplay = x.start(true);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    const QString noBus = x.startSessionBus(true);
    QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
  }

  // Texts through a mount that never answers hold up nothing: the folders
  // elsewhere still list, a program beside the mount starts, and what
  // waits on the mount takes a few threads, not one for each text; the
  // window still ends in order, and once the mount is gone the process ends
  // with success. A symbolic link into the mount holds the mount, not the
  // folder it sits in: typed through, or listed with its folder.
  void deadMountHoldsNothingUp_data() {
    QTest::addColumn<Through>("through");
    QTest::addColumn<int>("texts");         // typed one after another
    QTest::addColumn<bool>("pressReturn");  // on the last of them
    QTest::addColumn<bool>("byEscape");     // otherwise by SIGTERM
    QTest::addColumn<bool>("picker");       // a file in the mount picked first, then Escape
    QTest::newRow("30 texts in the mount, Escape")
        << Through::Mount << 30 << false << true << false;
    QTest::newRow("a path in the mount started, SIGTERM")
        << Through::Mount << 1 << true << false << false;
    QTest::newRow("a file picked in the mount, Escape")
        << Through::Mount << 1 << false << true << true;
    QTest::newRow("12 texts through a link beside it, Escape")
        << Through::LinkBeside << 12 << false << true << false;
    QTest::newRow("a path through a link started, SIGTERM")
        << Through::LinkBeside << 1 << true << false << false;
    QTest::newRow("HOME holding a link into it, listed, Escape")
        << Through::HomeLink << 6 << false << true << false;
  }
  void deadMountHoldsNothingUp() {
    QFETCH(Through, through);
    QFETCH(int, texts);
    QFETCH(bool, pressReturn);
    QFETCH(bool, byEscape);
    QFETCH(bool, picker);
    fixture::TempDir dir;
    // They end in reverse: first the mount, which fails Ostrel's calls stuck
    // in it; only then can Ostrel be reaped.
    QProcess ostrel;
    const auto reap = qScopeGuard([&ostrel] {
      ostrel.kill();
      ostrel.waitForFinished(30000);
    });
    fixture::FuseMount mount;
    const QString mnt = dir.filePath("mnt");
    const QString failure = mount.mount("hung", mnt);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString home = x.home.path();
    const auto removeHomeLink = qScopeGuard([home] { QFile::remove(home + "/nas"); });
    // The folder beside what is typed: its program must still start.
    QString beside = dir.path();
    QString typedPrefix = mnt + "/a";
    if (through == Through::LinkBeside) {
      fixture::makeLink(mnt, dir.filePath("nas"));
      typedPrefix = dir.filePath("nas") + "/a";
    } else if (through == Through::HomeLink) {
      fixture::makeLink(mnt, home + "/nas");
      beside = home;
      typedPrefix = "~/";
    }
    const QString out = beside + "/args";
    fixture::makeEchoScript(out);
    startOstrel(ostrel);
    if (picker) {
      pickFile(mnt + "/a.txt");
      run("xdotool", {"key", "Escape"});
    }
    for (int i = 1; i <= texts; ++i) {
      typeCommand(through == Through::HomeLink ? typedPrefix + QString("echo-args").left(i - 1)
                                               : typedPrefix + QString::number(i));
    }
    if (pressReturn) run("xdotool", {"key", "Return"});
    QVERIFY2(QTest::qWaitFor([&] { return mount.holdsACall(); }, kPatience),
             "nothing reached the mount");
    // Plain waits, not QTRY: on a frozen window those wait twice more to
    // report how long it took.
    typeCommand("/usr/bin/tru");
    QVERIFY2(QTest::qWaitFor([&] { return suggestions().contains("/usr/bin/true"); }, kPatience),
             "/usr/bin/ lists nothing");
    typeCommand(through == Through::HomeLink ? "~/echo-ar" : beside + "/echo-ar");
    QVERIFY2(QTest::qWaitFor([&] { return suggestions() == QStringList{beside + "/echo-args"}; },
                             kPatience),
             "the folder beside lists nothing");
    typeCommand(beside + "/echo-args");
    run("xdotool", {"key", "Return"});
    QVERIFY2(QTest::qWaitFor([&] { return fixture::contents(out) == "\n"; }, kPatience),
             "the program beside never ran");
    const qsizetype threads = QDir(QString("/proc/%1/task").arg(ostrel.processId()))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                  .size();
    QVERIFY2(threads < 16, qPrintable(QString("Ostrel runs %1 threads").arg(threads)));
    if (byEscape) {
      run("xdotool", {"key", "Escape"});
    } else {
      fixture::signal(ostrel, SIGTERM);
    }
    // A thread still stuck in the mount may keep the process from ending,
    // but not the window from closing nor the settings from being saved.
    const auto windowGone = [this] { return x.findWindow("Ostrel").isEmpty(); };
    QVERIFY2(QTest::qWaitFor(windowGone, kPatience), "the window stays");
    const QByteArray settings = "{\"filedir\":\"\",\"folderdir\":\"\"}";
    QVERIFY2(
        QTest::qWaitFor([&] { return fixture::contents(settingsFile()) == settings; }, kPatience),
        "the settings were not saved");
    mount.release();
    QVERIFY(ostrel.waitForFinished(kPatience));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
    QVERIFY(ostrel.readAllStandardOutput().contains("save config "));
  }

  // An end that cannot wait for a thread a dead mount holds skips the
  // toolkit's own end, and still hands the text copied from an entry to the
  // desktop's clipboard manager. The process that the thread keeps then
  // leaves the display: the selection it set would otherwise stay its own,
  // and a paste anywhere would wait for an answer that never comes.
  void copiedTextOutlivesAnEndThatCannotWait() {
    fixture::TempDir dir;
    fixture::FuseMount dead;
    const QString mnt = dir.filePath("mnt");
    const QString failure = dead.mount("hung", mnt);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess manager;
    manager.setProcessEnvironment(x.environment());
    manager.start(qEnvironmentVariable("OSTREL_CLIPBOARD_MANAGER"), QStringList());
    QProcess ostrel;
    const auto reap = qScopeGuard([&] {
      dead.release();
      for (QProcess* process : {&ostrel, &manager}) {
        process->kill();
        process->waitForFinished(30000);
      }
    });
    QVERIFY(manager.waitForReadyRead(10000));
    QCOMPARE(manager.readLine(), QByteArray("ready\n"));
    startOstrel(ostrel);
    typeCommand(mnt + "/a");
    QVERIFY2(QTest::qWaitFor([&] { return dead.holdsACall(); }, kPatience),
             "nothing reached the mount");
    typeCommand("copied text");
    run("xdotool", {"key", "ctrl+a", "ctrl+c", "Escape"});
    QVERIFY2(QTest::qWaitFor([&] { return manager.canReadLine(); }, kPatience),
             "the clipboard manager was never asked");
    QCOMPARE(manager.readLine(), QByteArray("saved copied text\n"));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return !run("xwininfo", {"-root", "-children"})
                               .contains("Qt Selection Owner for ostrel");
                 },
                 kPatience),
             "the ended window still owns the selection");
    QVERIFY(dead.holdsACall());
    dead.release();
    expectOrderlyEnd(ostrel);
  }

  // A program whose status is answered but whose file cannot be opened, as
  // on a network mount a while after its server went away: its start hangs
  // in the kernel. Each start is its own: a program beside still starts and
  // is recorded, and the window still ends in order.
  void hungStartHoldsNoOtherStart() {
    fixture::TempDir dir;
    const QString tree = dir.filePath("tree");
    fixture::makeFile(tree + "/prog", 0755, "#!/bin/sh\n");
    fixture::FuseMount noOpen;
    const QString mnt = dir.filePath("mnt");
    const QString failure = noOpen.mount("noopen", mnt, {tree});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess ostrel;
    const auto reap = qScopeGuard([&] {
      noOpen.release();
      ostrel.kill();
      ostrel.waitForFinished(30000);
    });
    startOstrel(ostrel);
    typeCommand(mnt + "/prog");
    run("xdotool", {"key", "Return"});
    QVERIFY2(QTest::qWaitFor([&] { return noOpen.holdsACall(); }, kPatience),
             "the start never reached the mount");
    const QString out = dir.filePath("args");
    runEcho(out);
    QVERIFY2(QTest::qWaitFor([&] { return fixture::contents(out) == "\n"; }, kPatience),
             "the program beside never ran");
    QTRY_COMPARE_WITH_TIMEOUT(x.historyRows().value(0), dir.filePath("echo-args"), kPatience);
    fixture::signal(ostrel, SIGTERM);
    QVERIFY2(QTest::qWaitFor([this] { return x.findWindow("Ostrel").isEmpty(); }, kPatience),
             "the window stays");
    noOpen.release();
    expectOrderlyEnd(ostrel);
    QVERIFY(!x.historyRows().contains(mnt + "/prog"));
  }

  // The first folder of PATH that holds a name decides, also while its
  // mount is slow: a start asked for meanwhile waits for it, and a program
  // of the same name in a later folder never runs in its place. (A bare
  // name starts when the working folder holds a file of that name.)
  void pathOrderHoldsOnASlowMount() {
    fixture::TempDir dir;
    const QString out = dir.filePath("out");
    const auto writer = [&out](const char* word) {
      return QByteArray("#!/bin/sh\necho ") + word + " > '" + QFile::encodeName(out) + "'\n";
    };
    fixture::makeFile(dir.filePath("tree/prog"), 0755, writer("first"));
    fixture::makeFile(dir.filePath("later/prog"), 0755, writer("later"));
    fixture::makeFile(dir.filePath("work/prog"), 0755);
    const QString hold = dir.filePath("hold");
    fixture::makeFile(hold, 0644);
    fixture::FuseMount slow;
    const QString mnt = dir.filePath("mnt");
    const QString failure = slow.mount("slow", mnt, {dir.filePath("tree"), "0", hold});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess ostrel;
    const auto reap = qScopeGuard([&] {
      QFile::remove(hold);
      ostrel.kill();
      ostrel.waitForFinished(30000);
    });
    ostrel.setWorkingDirectory(dir.filePath("work"));
    startOstrel(ostrel, mnt + ":" + dir.filePath("later") + ":/usr/bin:/bin");
    typeCommand("prog");
    // The suggestions' call into the mount is held long enough to stall it.
    QVERIFY2(QTest::qWaitFor([&] { return slow.holdsACall(); }, kPatience),
             "nothing reached the mount");
    QTest::qWait(2 * 150);
    run("xdotool", {"key", "Return"});
    QTest::qWait(500);
    QVERIFY(QFile::remove(hold));
    QTRY_COMPARE_WITH_TIMEOUT(fixture::contents(out), QByteArray("first\n"), kPatience);
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // A mount that answers every call, only late, is no dead one: a text
  // typed into it at a typist's pace lists in the end what the same tree
  // lists on a fast file system, and the picker enters its folders, even
  // with a picker's worker held by a mount that answers no more.
  void slowMountAnswersWhole() {
    fixture::TempDir dir;
    const QString tree = dir.filePath("tree");
    for (const char* name : {"share/tool", "share/toolbox", "share/other"})
      fixture::makeFile(tree + "/" + name, 0755);
    fixture::FuseMount slow;
    const QString mnt = dir.filePath("slow");
    QString failure = slow.mount("slow", mnt, {tree, "300"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    fixture::FuseMount dead;
    const QString deadMnt = dir.filePath("dead");
    failure = dead.mount("hung", deadMnt);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess ostrel;
    const auto reap = qScopeGuard([&] {
      dead.release();
      ostrel.kill();
      ostrel.waitForFinished(30000);
    });
    startOstrel(ostrel);
    typeCommand(tree + "/share/too");
    QTRY_COMPARE_WITH_TIMEOUT(
        suggestions(), (QStringList{tree + "/share/tool", tree + "/share/toolbox"}), kPatience);
    typeCommand(mnt + "/share/too", 100);
    QTRY_COMPARE_WITH_TIMEOUT(
        suggestions(), (QStringList{mnt + "/share/tool", mnt + "/share/toolbox"}), kPatience);
    pickFile(deadMnt + "/a.txt");
    run("xdotool", {"key", "Escape"});
    QVERIFY(QTest::qWaitFor([&] { return dead.holdsACall(); }, kPatience));
    pickFile(mnt + "/share/other");
    QTRY_VERIFY_WITH_TIMEOUT(!pickerShown(), kPatience);
    const QString out = dir.filePath("args");
    runEcho(out);
    QTRY_COMPARE_WITH_TIMEOUT(fixture::contents(out), mnt.toUtf8() + "/share/other\n", kPatience);
    fixture::signal(ostrel, SIGTERM);
    dead.release();
    expectOrderlyEnd(ostrel);
  }

  // Where a file system keeps times to two seconds, a file made right after
  // a listing, in the same two seconds, shows on the next key.
  void coarseTimesHideNoNewFile() {
    fixture::TempDir dir;
    const QString tree = dir.filePath("tree");
    for (const char* name : {"cc1", "cc2"}) fixture::makeFile(tree + "/" + name, 0755);
    fixture::FuseMount coarse;
    const QString mnt = dir.filePath("coarse");
    const QString failure = coarse.mount("coarse", mnt, {tree});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess ostrel;
    startOstrel(ostrel);
    typeCommand(mnt + "/c");
    QTRY_COMPARE_WITH_TIMEOUT(suggestions(), (QStringList{mnt + "/cc1", mnt + "/cc2"}), kPatience);
    fixture::makeFile(tree + "/cc3x", 0755);
    run("xdotool", {"type", "c"});
    QTRY_COMPARE_WITH_TIMEOUT(suggestions(),
                              (QStringList{mnt + "/cc1", mnt + "/cc2", mnt + "/cc3x"}), kPatience);
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // On ext4 with 128-byte inodes (older installs, small volumes) times are
  // kept to the second: a file made in the same second as a listing shows
  // on the next key. Tried until a listing and the file made after it fall
  // into one second, as they do when a user is quick.
  void wholeSecondTimesHideNoNewFile() {
    const QString mkfs = "/usr/sbin/mkfs.ext4";
    OSTREL_NEEDS(QFile::exists(mkfs), "e2fsprogs");
    fixture::TempDir dir;
    const QString image = dir.filePath("ext4.img");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(16 << 20));
    file.close();
    QCOMPARE(QProcess::execute(mkfs, {"-q", "-I", "128", image}), 0);
    const QString mnt = dir.filePath("ext4");
    QVERIFY(QDir().mkpath(mnt));
    QCOMPARE(QProcess::execute("mount", {"-o", "loop", image, mnt}), 0);
    const auto unmount = qScopeGuard([mnt] { QProcess::execute("umount", {mnt}); });
    const auto changeSecond = [](const QString& path) {
      struct stat st {};
      stat(QFile::encodeName(path).constData(), &st);
      return st.st_ctim.tv_sec;
    };
    QProcess ostrel;
    startOstrel(ostrel);
    bool oneSecond = false;
    for (int attempt = 0; attempt < 20 && !oneSecond; ++attempt) {
      const QString d = mnt + "/" + QString::number(attempt);
      fixture::makeDir(d);
      const FolderReads reads(d);
      typeCommand(d + "/c");
      QTest::qWait(1000 - QTime::currentTime().msec());  // a second's start
      reads.forget();
      fixture::makeFile(d + "/cc1", 0755);
      const auto second = changeSecond(d);
      run("xdotool", {"type", "c"});
      QVERIFY2(reads.waitForOne(kPatience), "the folder was not read again");
      fixture::makeFile(d + "/cc2", 0755);
      oneSecond = changeSecond(d) == second;
      run("xdotool", {"key", "BackSpace"});
      QTRY_COMPARE_WITH_TIMEOUT(suggestions(), (QStringList{d + "/cc1", d + "/cc2"}), kPatience);
    }
    QVERIFY2(oneSecond, "no listing and file after it fell into one second");
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

  // A program whose status query answers within a tenth of a second starts,
  // and is recorded, when Escape follows Enter at once.
  void launchAskedForStartsAtTheEnd() {
    fixture::TempDir dir;
    const QString tree = dir.filePath("tree");
    const QString started = dir.filePath("started");
    fixture::makeFile(tree + "/prog", 0755,
                      "#!/bin/sh\ntouch '" + QFile::encodeName(started) + "'\n");
    fixture::FuseMount slow;
    const QString mnt = dir.filePath("slow");
    const QString failure = slow.mount("slow", mnt, {tree, "100"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QProcess ostrel;
    startOstrel(ostrel);
    typeCommand(mnt + "/prog");
    run("xdotool", {"key", "Return", "Escape"});
    expectOrderlyEnd(ostrel);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), kPatience);
    QCOMPARE(run("sqlite3", {x.home.path() + "/.config/ostrel/history.db",
                             "select pathname from history where pathname = '" + mnt + "/prog';"}),
             mnt + "/prog");
  }
};

QTEST_GUILESS_MAIN(TestMounts)
#include "tst_mounts.moc"
