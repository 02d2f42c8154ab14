/*
 * Runs the window in an X session under a D-Bus session of its own and checks what a screen reader
 * would find there. All the work happens once, in initTestCase: it records one history entry, runs
 * the session script with the dump script, and keeps the printed lines. The test methods then only
 * search those lines, so they depend on that step but not on each other.
 */
#include <QProcess>
#include <QtTest>

#include "core/history.h"
#include "fixtures.h"
#include "x_session.h"

// What a screen reader reads of the window, through the desktop's
// accessibility bus (AT-SPI).
class TestAccessibility : public QObject {
  Q_OBJECT

  fixture::XSession x;
  QStringList objects;  // role|name|description

  // The bar after the name makes the match whole: "push button|运行|" does not match a button called
  // 运行历史. Without a description, any description passes.
  bool has(const QString& role, const QString& name, const QString& description = {}) const {
    const QString line = role + "|" + name + "|";
    return std::any_of(objects.begin(), objects.end(), [&](const QString& o) {
      return o.startsWith(line) && (description.isEmpty() || o == line + description);
    });
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(QFile::exists("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core");
    OSTREL_NEEDS(!QStandardPaths::findExecutable("dbus-run-session").isEmpty(), "dbus");
    const QString noDisplay = x.start(false);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    // One recorded start, so the history list has a row to read.
    {
      // saveHistory runs in the test's own process, so HOME points at the session's folder for
      // this block only.
      const fixture::EnvGuard home("HOME", QFile::encodeName(x.home.path()).constData());
      ostrel::saveHistory("/usr/bin/true");
    }
    const QString tests = QString::fromUtf8(qgetenv("OSTREL_TEST_SOURCES"));
    QProcess session;
    session.setProcessEnvironment(x.environment());
    // Errors go straight to the test's output, which leaves standard output holding only lines to
    // search.
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start("dbus-run-session",
                  {"--", tests + "/atspi_session.sh", QString::fromUtf8(qgetenv("OSTREL_BINARY")),
                   "ostrel", tests + "/atspi_dump.py"});
    QVERIFY(session.waitForFinished(60000));
    QCOMPARE(session.exitCode(), 0);
    objects = QString::fromUtf8(session.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

  void entriesSayWhatTheyAreFor() {
    QVERIFY2(has("text", QString::fromUtf8("程序"),
                 QString::fromUtf8("2种用法：1、输入完整路径;2、输入PATH中的程序名。")),
             qPrintable(objects.join('\n')));
    QVERIFY(has("text", QString::fromUtf8("运行参数"),
                QString::fromUtf8("此处输入运行参数，右侧按钮可以插入文件/目录路径")));
  }

  void buttonsAndHistoryRowsAreRead() {
    for (const char* label : {"清除", "运行", "终端中运行", "选择文件", "选择目录"}) {
      QVERIFY2(has("push button", QString::fromUtf8(label)), label);
    }
    QVERIFY(has("list", QString::fromUtf8("运行历史")));
    QVERIFY(has("list item", "/usr/bin/true"));
  }
};

QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
