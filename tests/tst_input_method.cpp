#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>

#include "fixtures.h"
#include "x_session.h"

// Chinese typed the way Chinese users type it: through fcitx5 with pinyin,
// into the real binary under Xvfb and openbox. What the window shows is read
// through the accessibility bus, as a screen reader reads it.
class TestInputMethod : public QObject {
  Q_OBJECT

  // Python, the accessibility bus and the input method share two busy cores.
  static constexpr int kPatience = 20000;

  fixture::XSession x;
  QProcess inputMethod;
  QProcess ostrel;
  QTemporaryDir folder;
  QString prefix;  // the folder, as typed before pinyin is switched on

  QString run(const QString& program, const QStringList& args) const {
    return x.run(program, args);
  }

  // 0: no entry of any program has the input method's focus; 1: it has,
  // pinyin off; 2: pinyin on.
  QString inputMethodState() const { return run("fcitx5-remote", {}); }

  // The entries, the lists and the rows on screen, one "role|name|text" a line.
  QString shown() const {
    const QString tests = QString::fromUtf8(qgetenv("OSTREL_TEST_SOURCES"));
    QStringList seen;
    for (const QString& line :
         run("/usr/bin/python3", {tests + "/atspi_dump.py", "ostrel", "--contents"}).split('\n')) {
      if (line.startsWith("text|") || line.startsWith("list|") || line.startsWith("list item|"))
        seen << line;
    }
    return seen.join('\n');
  }

  // The suggestions below the folder in their list, the command after the
  // folder in its entry, the argument entry empty, the history list hidden.
  QString suggesting(const QString& command, const QStringList& suggestions) const {
    QStringList lines{QString::fromUtf8("list|匹配的路径|")};
    for (const QString& s : suggestions) lines << "list item|" + prefix + s + "|";
    lines << QString::fromUtf8("text|程序|") + prefix + command
          << QString::fromUtf8("text|运行参数|");
    return lines.join('\n');
  }

  // A profile with two input methods: the keyboard as typed, and pinyin, which
  // Control+Space switches on and off.
  void writeInputMethodProfile() const {
    const QString config = x.home.path() + "/.config/fcitx5/";
    fixture::makeFile(config + "profile", 0644,
                      "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n"
                      "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n"
                      "[Groups/0/Items/1]\nName=pinyin\nLayout=\n"
                      "[GroupOrder]\n0=Default\n");
    fixture::makeFile(config + "config", 0644, "[Hotkey/TriggerKeys]\n0=Control+space\n");
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(!QStandardPaths::findExecutable("fcitx5").isEmpty(), "fcitx5");
    OSTREL_NEEDS(!QStandardPaths::findExecutable("Xvfb").isEmpty(), "xvfb");
    OSTREL_NEEDS(QFile::exists("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core");
    const QString noDisplay = x.start(true);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    const QString noBus = x.startSessionBus(true);
    QVERIFY2(noBus.isEmpty(), qPrintable(noBus));

    writeInputMethodProfile();
    inputMethod.setProcessEnvironment(x.environment());
    inputMethod.setProcessChannelMode(QProcess::MergedChannels);
    inputMethod.start("fcitx5", {});
    QTRY_VERIFY_WITH_TIMEOUT(x.onBus("org.fcitx.Fcitx5"), kPatience);

    // A Chinese name and an ASCII one that pinyin letters would match, were
    // they taken for typed text before they are committed.
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QString::fromUtf8("文档资料")));
    QVERIFY(QDir(folder.path()).mkdir("wendangs"));
    prefix = folder.path() + "/";
  }

  void cleanupTestCase() {
    inputMethod.terminate();
    inputMethod.waitForFinished();
  }

  void cleanup() {
    if (QTest::currentTestFailed()) qWarning("fcitx5 said: %s", inputMethod.readAll().constData());
    if (ostrel.state() == QProcess::NotRunning) return;
    ostrel.kill();
    ostrel.waitForFinished();
  }

  // Whatever the key that ends the composition, the letters are no typed
  // path while they are composed, and the candidate window that pops up
  // neither takes the focus nor closes the window; in a MATE session too,
  // where the desktop's settings are read without GTK.
  void pinyinCountsOnlyWhenCommitted_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("suggestions");
    QTest::addColumn<QString>("desktop");  // XDG_CURRENT_DESKTOP
    QTest::newRow("the chosen candidate is typed")
        << "space" << QString::fromUtf8("文档") << QStringList{QString::fromUtf8("文档资料/")}
        << QString();
    QTest::newRow("Escape drops the letters")
        << "Escape" << QString() << QStringList{"wendangs/", QString::fromUtf8("文档资料/")}
        << QString();
    QTest::newRow("Return types the letters") << "Return"
                                              << "wendang" << QStringList{"wendangs/"} << QString();
    QTest::newRow("the chosen candidate is typed, MATE")
        << "space" << QString::fromUtf8("文档") << QStringList{QString::fromUtf8("文档资料/")}
        << QString("MATE");
  }
  void pinyinCountsOnlyWhenCommitted() {
    QFETCH(QString, key);
    QFETCH(QString, command);
    QFETCH(QStringList, suggestions);
    QFETCH(QString, desktop);

    QProcessEnvironment env = x.environment();
    if (!desktop.isEmpty()) env.insert("XDG_CURRENT_DESKTOP", desktop);
    env.insert("QT_IM_MODULE", "fcitx");
    env.insert("XMODIFIERS", "@im=fcitx");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    const QString windowId = x.startOstrel(ostrel, env);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    QVERIFY2(x.focusOstrel(windowId, kPatience), "the window did not take the focus");
    run("xdotool", {"mousemove", "--window", windowId, "200", "28", "click", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(inputMethodState(), QString("1"), kPatience);

    run("xdotool", {"type", "--delay", "5", prefix});
    const QString folderListed = suggesting({}, {"wendangs/", QString::fromUtf8("文档资料/")});
    QTRY_COMPARE_WITH_TIMEOUT(shown(), folderListed, kPatience);

    run("xdotool", {"key", "ctrl+space"});
    QTRY_COMPARE_WITH_TIMEOUT(inputMethodState(), QString("2"), kPatience);
    run("xdotool", {"type", "--delay", "5", "wendang"});
    QVERIFY2(!x.waitForWindow("Fcitx5 Input Window").isEmpty(), "no candidate window");
    QCOMPARE(shown(), folderListed);
    QCOMPARE(run("xdotool", {"getwindowfocus", "getwindowname"}), QString("Ostrel"));

    run("xdotool", {"key", key});
    QTRY_COMPARE_WITH_TIMEOUT(shown(), suggesting(command, suggestions), kPatience);
    QCOMPARE(ostrel.state(), QProcess::Running);
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestInputMethod)
#include "tst_input_method.moc"
