#include <signal.h>

#include <QLibraryInfo>
#include <QProcess>
#include <QtTest>

#include "core/history.h"
#include "fixtures.h"
#include "x_session.h"

// The real binary started as a MATE session starts it, under Xvfb with
// openbox: the desktop's variables, a message bus with the accessibility
// bus on it, and a settings daemon's XSETTINGS (xsettings_owner) where a
// case needs one. What the window draws is read as a screen reader reads it.
class TestDesktopSession : public QObject {
  Q_OBJECT

  static constexpr int kPatience = 20000;

  fixture::XSession x;
  QProcess settingsDaemon;
  QProcess ostrel;

  QProcessEnvironment mateSession() const {
    QProcessEnvironment env = x.environment();
    env.insert("XDG_CURRENT_DESKTOP", "MATE");
    env.insert("DESKTOP_SESSION", "mate");
    env.insert("XDG_SESSION_DESKTOP", "mate");
    env.insert("XDG_SESSION_TYPE", "x11");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
  }

  // Publishes the settings, as --int/--string NAME VALUE triples, until the
  // case ends.
  void publish(const QStringList& settings) {
    settingsDaemon.setProcessEnvironment(x.environment());
    settingsDaemon.start(QString::fromUtf8(qgetenv("OSTREL_XSETTINGS_OWNER")), settings);
    QVERIFY(settingsDaemon.waitForReadyRead(10000));
    QCOMPARE(settingsDaemon.readLine(), QByteArray("ready\n"));
  }

  // Starts Ostrel in the session; its window's id.
  QString startOstrel() { return x.startOstrel(ostrel, mateSession()); }

  // The widths of the characters of text, put into the command entry.
  QList<int> charWidths(const QString& text) {
    const QString tests = QString::fromUtf8(qgetenv("OSTREL_TEST_SOURCES"));
    const QString said = x.run(
        "/usr/bin/python3",
        {tests + "/atspi_dump.py", "ostrel", "--char-widths", QString::fromUtf8("程序"), text},
        true);
    QList<int> widths;
    for (const QString& width : said.split(' ')) widths << width.toInt();
    return widths;
  }

 private slots:
  void initTestCase() {
    const QString noDisplay = x.start(true);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    const QString noBus = x.startSessionBus(true);
    QVERIFY2(noBus.isEmpty(), qPrintable(noBus));
  }

  void cleanup() {
    for (QProcess* process : {&ostrel, &settingsDaemon}) {
      process->kill();
      process->waitForFinished();
    }
  }

  // Qt would load its GTK theme plugin here, which maps GTK into the
  // process; Ostrel reads the desktop's settings without it.
  void noGtkInTheProcess() {
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so";
    QVERIFY2(QFile::exists(plugin), "qt6-gtk-platformtheme is not installed: nothing to avoid");
    QVERIFY(!startOstrel().isEmpty());
    const QByteArray maps = fixture::contents(QString("/proc/%1/maps").arg(ostrel.processId()));
    QVERIFY(maps.contains("libQt6Widgets"));
    for (const char* mapped : {"libgtk-3", "libgdk-3", "/platformthemes/"})
      QVERIFY2(!maps.contains(mapped), mapped);
  }

  // The desktop's interface font size is the window's: its text is
  // narrower with a smaller one than with none published, wider with a
  // larger one.
  void fontSizeIsTheDesktops() {
    QVERIFY(!startOstrel().isEmpty());
    const QList<int> plain = charWidths(QString::fromUtf8("运行"));
    cleanup();
    publish({"--string", "Gtk/FontName", "Sans 8"});
    QVERIFY(!startOstrel().isEmpty());
    const QList<int> small = charWidths(QString::fromUtf8("运行"));
    cleanup();
    publish({"--string", "Gtk/FontName", "Sans 14"});
    QVERIFY(!startOstrel().isEmpty());
    const QList<int> large = charWidths(QString::fromUtf8("运行"));
    QCOMPARE(plain.size(), 2);
    QVERIFY2(small.size() == 2 && small[0] < plain[0] && small[1] < plain[1],
             qPrintable(QString("Sans 8: %1, none: %2").arg(small[0]).arg(plain[0])));
    QVERIFY2(large.size() == 2 && large[0] > plain[0] && large[1] > plain[1],
             qPrintable(QString("Sans 14: %1, none: %2").arg(large[0]).arg(plain[0])));
  }

  // Two clicks on a history row a second apart are a double tap, which
  // starts its program again, when the desktop's double-click time is three.
  void doubleTapWaitsTheDesktopsDoubleClickTime() {
    QTemporaryDir dir;
    const QString report = dir.filePath("report");
    {
      const fixture::EnvGuard home("HOME", QFile::encodeName(x.home.path()).constData());
      ostrel::saveHistory(qgetenv("OSTREL_PROBE").toStdString());
    }
    publish({"--int", "Net/DoubleClickTime", "3000"});
    QProcessEnvironment env = mateSession();
    env.insert("OSTREL_PROBE_OUT", report);
    const QString window = x.startOstrel(ostrel, env);
    QVERIFY(!window.isEmpty());
    // The history's first row, below the two entry rows.
    x.run("xdotool", {"mousemove", "--window", window, "100", "108", "click", "1", "sleep", "1",
                      "click", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), kPatience);
  }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktop_session.moc"
