/*
 * Tests how the core splits argument text, judges a path, searches PATH and spawns programs. The
 * spawn tests run a probe program, which writes what it received and inherited to the file named
 * in OSTREL_PROBE_OUT. That variable has to be set before the start, since the child takes its
 * environment then, and the test polls for the file because a start hands back no result. Small
 * wrappers pass the shared FileSystem and a new Request to the functions under test.
 */
#include <fcntl.h>
#include <signal.h>

#include <QtTest>

#include "core/configdir.h"
#include "core/launch.h"
#include "fixtures.h"
#include "stalled_mount.h"

using namespace ostrel;

// One object serves all the slots, so files made in dir outlive the test that made them. Names
// there must stay distinct, and "gone" and "missing" must not be created by a new test.
class TestLaunch : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  // If the variable is unset this is empty, the look-up finds nothing, and the spawn tests end by
  // timing out on their report.
  const QByteArray probe = qgetenv("OSTREL_PROBE");

  // The stalled-mount test stalls a mount through this object's mounts(), so look-ups must use
  // this same object to notice it.
  FileSystem files;

  // Give a name no other test uses: the tests wait for the file to exist, and a leftover report
  // would end that wait at once.
  QString reportPath(const char* name) const { return dir.path() + "/" + name; }

  LaunchCheck check(const std::string& path) {
    Request request;
    // The qualifier is needed because the slot of the same name hides the namespace's function
    // inside this class.
    return ostrel::checkProgram(path, files, request);
  }
  std::optional<std::string> look(const std::string& name, const std::string& pathVar) {
    Request request;
    return ostrel::lookPath(name, pathVar, files, request);
  }
  // As the launcher starts a program: looked up through PATH, then spawned.
  void start(const std::string& name, const Words& argv) {
    // PATH is read at the call, so a value set by a guard just before takes effect. A failed
    // look-up starts nothing and says nothing.
    if (const auto file = look(name, envValue("PATH"))) startInBackground(*file, argv);
  }

 private slots:
  void splitArgs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("leading, repeated and trailing spaces")
        << "   -l   /tmp  " << QStringList{"-l", "/tmp"};
    // The text is a\sb c. It is cut at the blank into a\sb and c, and \s then becomes a space that
    // separates nothing.
    QTest::newRow("backslash-s joins") << "a\\sb c" << QStringList{"a b", "c"};
    QTest::newRow("only backslash-s") << "\\s" << QStringList{" "};
    // A backslash does not escape another: of the two, the first stays and the second joins with s
    // to form the space.
    QTest::newRow("backslash before backslash-s") << "a\\\\sb" << QStringList{"a\\ b"};
    QTest::newRow("tab stays inside") << "a\tb" << QStringList{"a\tb"};
    QTest::newRow("lone trailing backslash") << "x\\" << QStringList{"x\\"};
    QTest::newRow("no other escapes") << "\"a b\"" << QStringList{"\"a", "b\""};
  }
  void splitArgs() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QStringList got;
    for (const auto& w : ostrel::splitArgs(text.toStdString())) got << QString::fromStdString(w);
    QCOMPARE(got, words);
  }

  void checkProgram() {
    fixture::makeFile(dir.path() + "/exe", 0700);
    fixture::makeFile(dir.path() + "/text", 0644);
    fixture::makeLink(dir.path() + "/gone", dir.path() + "/dangling");
    const std::string d = dir.path().toStdString();
    QCOMPARE(check(d + "/exe"), LaunchCheck::Start);
    QCOMPARE(check(d + "/text"), LaunchCheck::NotExecutable);
    // A folder is refused although its execute bits are set, since those mean search permission.
    QCOMPARE(check(d), LaunchCheck::Refused);
    QCOMPARE(check(d + "/dangling"), LaunchCheck::Refused);
    QCOMPARE(check(d + "/missing"), LaunchCheck::Refused);
    QCOMPARE(check(""), LaunchCheck::Refused);
  }

  void permissionsOfTheUser() {
    QVERIFY2(geteuid() != 0, "root may search and run everything: ctest runs this as another user");
    fixture::makeFile(dir.path() + "/closed/run", 0755);
    {
      // Mode 0600 lacks the search bit, so run cannot be reached although its own mode is 0755.
      const fixture::ModeGuard closed(dir.path() + "/closed", 0600);  // not searchable
      QCOMPARE(check((dir.path() + "/closed/run").toStdString()), LaunchCheck::Refused);
    }
    // Execute bits for others only: it counts as a program, but this user
    // cannot start it, and the start fails silently.
    fixture::makeFile(dir.path() + "/others", 0011);
    const std::string others = (dir.path() + "/others").toStdString();
    QCOMPARE(check(others), LaunchCheck::Start);
    // The file's owner is judged by the owner bits alone. In 0011 those are empty, so the bits for
    // group and others do not help this user, and the spawn reports -1.
    QCOMPARE(spawnProgram(others, {"others"}), -1);
    // The look-up is stricter than checkProgram here: it passes over a file that this user may not
    // execute.
    QCOMPARE(look("others", dir.path().toStdString()), std::nullopt);
  }

  void lookPath() {
    QTemporaryDir a, b;
    fixture::makeFile(a.path() + "/tool", 0644);  // not executable: skipped
    fixture::makeFile(b.path() + "/tool", 0755);
    fixture::makeFile(b.path() + "/own", 0755);
    const std::string pa = a.path().toStdString(), pb = b.path().toStdString();
    QCOMPARE(look("tool", pa + ":" + pb), std::optional(pb + "/tool"));
    // A name with a slash comes back unchanged and PATH is not searched. The working directory is
    // not yet b, so this is not b's tool.
    QCOMPARE(look("./tool", ""), std::optional<std::string>("./tool"));
    QCOMPARE(look("missing", pa + ":" + pb), std::nullopt);
    QCOMPARE(look("", pb), std::nullopt);
    // Found first through an entry relative to the working directory: refused.
    const fixture::WorkingDir inB(b.path());
    // An empty entry stands for the working directory, now b. The match there ends the search with
    // nothing, even though the next entry would give the same file by its absolute path.
    QCOMPARE(look("own", ":" + pb), std::nullopt);
    QCOMPARE(look("own", ".:" + pb), std::nullopt);
    // Here the absolute entry matches first, so the empty one at the end is not reached.
    QCOMPARE(look("own", pb + ":"), std::optional(pb + "/own"));
  }

  // A folder of PATH behind a stalled mount decides nothing yet: the
  // look-up stops there, naming the mount, and takes no program of the
  // same name from a later folder. Once the mount answers, it is asked.
  void lookPathWaitsForAStalledFolder() {
    const MountId proc = files.mounts().mountOf("/proc");
    // /proc/sys is on the stalled mount and holds no ls, so the answer can come from /usr/bin once
    // the mount responds.
    const std::string pathVar = "/proc/sys:/usr/bin";
    {
      fixture::StalledMount stalled(files.mounts(), proc);
      Request request;
      QCOMPARE(ostrel::lookPath("ls", pathVar, files, request), std::nullopt);
      QCOMPARE(request.met(), std::set<MountId>{proc});
    }
    QCOMPARE(look("ls", pathVar), std::optional<std::string>("/usr/bin/ls"));
  }

  void childInheritsOnlyWhatIsSpecified() {
    // Leaves the launcher in a state a child must not inherit: a descriptor
    // without close-on-exec, a blocked signal and an ignored one.
    const int leaked = open("/dev/zero", O_RDONLY);
    sigset_t block, previousMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    const auto previousPipe = signal(SIGPIPE, SIG_IGN);
    // A failed check returns from the slot early, so the restoring is left to a guard. Otherwise
    // later tests would run with SIGUSR1 blocked and SIGPIPE ignored, both of which also survive
    // an exec.
    const auto restore = qScopeGuard([leaked, previousMask, previousPipe] {
      close(leaked);
      pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
      signal(SIGPIPE, previousPipe);
    });

    const QString out = reportPath("inherit");
    fixture::EnvGuard env("OSTREL_PROBE_OUT", QFile::encodeName(out).constData());
    // The blank inside a word and the empty word show that argv arrives word for word, without
    // being joined and split again.
    start(probe.toStdString(), {"probe", "a b", "", "-x"});
    QTRY_VERIFY(QFile::exists(out));
    const QStringList report = fixture::probeReport(out);
    QCOMPARE(report.filter(QRegularExpression("^arg")),
             (QStringList{"arg probe", "arg a b", "arg ", "arg -x"}));
    // The leaked descriptor would appear here as a further line.
    QCOMPARE(report.filter(QRegularExpression("^fd ")), (QStringList{"fd 0", "fd 1", "fd 2"}));
    QCOMPARE(report.filter("stdio"), (QStringList{"stdio 0 null", "stdio 1 null", "stdio 2 null"}));
    QVERIFY(report.contains("blocked 0"));
    QVERIFY(report.contains("nondefault 0"));
    QVERIFY(report.contains("cwd " + QDir::currentPath()));
    // A session of its own: the launcher's terminal ending takes it nowhere.
    const QString pid = report.filter(QRegularExpression("^pid ")).value(0).mid(4);
    QVERIFY(report.contains("sid " + pid));
  }

  void callerNeverWaitsAndChildIsReaped() {
    const QString out = reportPath("slow");
    const QString release = reportPath("release");
    fixture::EnvGuard env("OSTREL_PROBE_OUT", QFile::encodeName(out).constData());
    fixture::EnvGuard hold("OSTREL_PROBE_RELEASE", QFile::encodeName(release).constData());
    start(probe.toStdString(), {"probe"});
    // Back here while the child still runs: it waits for the file below.
    QTRY_VERIFY(QFile::exists(out));
    const QString pid = fixture::probeReport(out).filter("pid ").value(0).mid(4);
    // A zombie keeps its /proc entry until its parent waits for it, so the entry's disappearance
    // below proves reaping and not just exit.
    QVERIFY(QFile::exists("/proc/" + pid));
    fixture::makeFile(release, 0644);
    // Reaped by its waiter, so no zombie stays behind.
    QTRY_VERIFY(!QFile::exists("/proc/" + pid));
  }

  void terminalStart() {
    QTemporaryDir bin;
    // The probe poses as the terminal under this name. Its folder goes first in PATH, ahead of any
    // installed terminal.
    fixture::makeLink(QString::fromUtf8(probe), bin.path() + "/mate-terminal");
    const QString out = reportPath("terminal");
    fixture::EnvGuard env("OSTREL_PROBE_OUT", QFile::encodeName(out).constData());
    const QByteArray path = QFile::encodeName(bin.path()) + ":" + qgetenv("PATH");
    fixture::EnvGuard pathVar("PATH", path.constData());
    // The path is quoted for its blank, while the argument text is handed to the shell as typed:
    // \s stays two characters here, unlike in splitArgs.
    start(kTerminal, terminalArgs("/opt/my tool", "-f a\\sb"));
    QTRY_VERIFY(QFile::exists(out));
    QCOMPARE(fixture::probeReport(out).filter(QRegularExpression("^arg")),
             (QStringList{"arg mate-terminal", "arg --", "arg bash", "arg -c",
                          "arg '/opt/my tool' -f a\\sb"}));
    // The blank after the path is there even without arguments; terminalPathIsOneWord counts on it
    // when it compares.
    QCOMPARE(terminalArgs("/bin/ls", "").back(), std::string("/bin/ls "));
  }

  // The shell of a terminal start sees the program path as one word, taken
  // literally; a path without anything special to the shell stays as it is.
  void terminalPathIsOneWord_data() {
    QTest::addColumn<QByteArray>("path");
    // True where the command must differ from the bare path followed by a blank.
    QTest::addColumn<bool>("quoted");
    QTest::newRow("plain absolute path unchanged") << QByteArray("/usr/bin/htop") << false;
    QTest::newRow("harmless marks unchanged") << QByteArray("./a-b_c.d,e:f@g+h") << false;
    QTest::newRow("non-ASCII unchanged") << QByteArray("/opt/程序/运行") << false;
    QTest::newRow("blank") << QByteArray("/opt/my tool") << true;
    QTest::newRow("blank and semicolon") << QByteArray("x y;touch INJECTED") << true;
    QTest::newRow("tab") << QByteArray("a\tb") << true;
    QTest::newRow("newline") << QByteArray("a\nb") << true;
    QTest::newRow("dollar") << QByteArray("$HOME/x") << true;
    QTest::newRow("command substitution") << QByteArray("`id`$(id)") << true;
    QTest::newRow("single quote") << QByteArray("it's") << true;
    QTest::newRow("double quote") << QByteArray("say \"hi\"") << true;
    QTest::newRow("backslash") << QByteArray("a\\b") << true;
    QTest::newRow("glob") << QByteArray("/usr/bin/*?[a]") << true;
    QTest::newRow("leading tilde") << QByteArray("~/bin/x") << true;
    QTest::newRow("braces") << QByteArray("/opt/{a,b}") << true;
    QTest::newRow("comment sign") << QByteArray("#x") << true;
    QTest::newRow("control operators") << QByteArray("a&b|c") << true;
    QTest::newRow("redirections") << QByteArray("a<b>c") << true;
    QTest::newRow("parentheses") << QByteArray("(x)") << true;
    QTest::newRow("bang") << QByteArray("!x") << true;
    QTest::newRow("job sign") << QByteArray("%1") << true;
    QTest::newRow("assignment") << QByteArray("a=b") << true;
    QTest::newRow("caret") << QByteArray("^x") << true;
    QTest::newRow("control byte") << QByteArray("a\x01b\x7f") << true;
  }
  void terminalPathIsOneWord() {
    QFETCH(QByteArray, path);
    QFETCH(bool, quoted);
    const std::string command = terminalArgs(path.toStdString(), "").back();
    QCOMPARE(command != path.toStdString() + " ", quoted);
    // Whatever the shell would run lands in a folder of the test's own.
    fixture::TempDir cwd;
    QProcess bash;
    bash.setWorkingDirectory(cwd.path());
    // printf repeats its format for each further argument, so a path split in two would print two
    // bracket pairs. Unquoted, "x y;touch INJECTED" would print [x][y] and then create a file.
    bash.start("bash", {"-c", "printf '[%s]' " + QString::fromStdString(command)});
    QVERIFY(bash.waitForFinished());
    QCOMPARE(bash.readAllStandardOutput(), "[" + path + "]");
    // Catches side effects that the output may not show, such as the file c that an unquoted a<b>c
    // could create.
    QVERIFY(QDir(cwd.path()).isEmpty());
  }

  void failedStartIsSilent() {
    QCOMPARE(look("no-such-program-here", "/nonexistent"), std::nullopt);
    // Spawning directly, with no look-up before it, shows that the spawn itself reports a missing
    // file as -1.
    QCOMPARE(spawnProgram(dir.path().toStdString() + "/missing", {"x"}), -1);
  }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
