/*
 * Packs the configured build once, then checks the resulting archive in two independent ways: by
 * its control fields and by running what it unpacks to. The setup slot leaves the archive's full
 * path in a shared member that both tests read. Qt Test runs that slot first and skips the tests
 * if it fails, so neither sees an unset path.
 */
#include <signal.h>

#include <QProcess>
#include <QtTest>

#include "fixtures.h"
#include "x_session.h"

// The Debian package as a user would install it: built with CPack, unpacked
// into a temporary root, and its binary started there.
class TestPackage : public QObject {
  Q_OBJECT

  fixture::XSession x;
  QTemporaryDir work;
  QString package;

  // Returns standard output only, without the closing newline, so a field can be compared exactly.
  // A program that fails to start yields an empty string.
  static QString output(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(120000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(!QStandardPaths::findExecutable("dpkg-shlibdeps").isEmpty(), "dpkg-dev");
    const QString config = QString::fromUtf8(qgetenv("OSTREL_BUILD_DIR")) + "/CPackConfig.cmake";
    QProcess cpack;
    cpack.setProcessChannelMode(QProcess::ForwardedChannels);
    cpack.start("cpack", {"--config", config, "-B", work.path()});
    QVERIFY(cpack.waitForFinished(120000));
    QCOMPARE(cpack.exitCode(), 0);
    package = QDir(work.path()).entryList({"ostrel_*.deb"}).value(0);
    // With no match, value(0) gave an empty name; this must be caught before the folder is put in
    // front, since the joined path is never empty.
    QVERIFY(!package.isEmpty());
    package = work.path() + "/" + package;
  }

  void dependsOnWhatItLinksAndLoads() {
    const QString depends = output("dpkg-deb", {"-f", package, "Depends"});
    for (const char* name : {"libqt6widgets6", "libsqlite3-0", "qt6-qpa-plugins"}) {
      // A substring match, so a version bound as in "libsqlite3-0 (>= 3)" passes; the Recommends
      // checks below compare whole list items.
      QVERIFY2(depends.contains(name), qPrintable(depends));
    }
    // Chinese is typed through an input method, and Qt's Wayland plugin makes
    // it a native client of a Wayland desktop; Qt loads both at run time.
    const QStringList recommends = output("dpkg-deb", {"-f", package, "Recommends"}).split(", ");
    QVERIFY2(recommends.contains("fcitx5-frontend-qt6"), qPrintable(recommends.join(',')));
    QVERIFY2(recommends.contains("qt6-wayland"), qPrintable(recommends.join(',')));
    QCOMPARE(output("dpkg-deb", {"-f", package, "Suggests"}), QString("mate-terminal"));
  }

  void unpackedBinaryOpensAndEnds() {
    const QString root = work.path() + "/root";
    QCOMPARE(QProcess::execute("dpkg-deb", {"-x", package, root}), 0);
    QFile desktop(root + "/usr/share/applications/ostrel.desktop");
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    // The closing newline makes each value match to its end: "Exec=ostrel %f" would fail.
    for (const char* line :
         {"Name=Ostrel\n", "Exec=ostrel\n", "Type=Application\n", "Categories=Utility;\n"}) {
      QVERIFY2(entry.contains(line), line);
    }
    const QString noDisplay = x.start(false);
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
    QProcess ostrel;
    ostrel.setProcessEnvironment(x.environment());
    ostrel.start(root + "/usr/bin/ostrel", {});
    QVERIFY(!x.waitForWindow("Ostrel").isEmpty());
    // Sent only once the window is up: a SIGTERM not yet handled kills the process, which QProcess
    // reports as CrashExit.
    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ostrel.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
