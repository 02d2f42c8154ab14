#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "fixtures.h"
#include "wayland_session.h"

namespace {

// A Unix stream socket at the path: listening there, or connected to the
// socket that listens there; -1 if that fails. A child inherits a
// connection, never the listener.
int unixSocket(const QString& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  if (name.size() >= qsizetype(sizeof address.sun_path)) return -1;
  std::memcpy(address.sun_path, name.constData(), name.size());
  const auto* where = reinterpret_cast<const sockaddr*>(&address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (listening ? SOCK_CLOEXEC : 0), 0);
  if (fd < 0) return -1;
  if (listening ? ::bind(fd, where, sizeof address) == 0 && ::listen(fd, 1) == 0
                : ::connect(fd, where, sizeof address) == 0)
    return fd;
  ::close(fd);
  return -1;
}

}  // namespace

// The real binary as a native client of a headless sway, driven by wtype:
// the same rules as on X11, and a keyboard that comes and goes is not the
// focus going elsewhere.
class TestWayland : public QObject {
  Q_OBJECT

  fixture::WaylandSession session;
  QTemporaryDir bin;  // holds the program the tests start
  // What the Ostrel of the current test wrote to stderr: its Wayland log
  // when asked for, and a crash report if there is one.
  QString errors;
  // Takes connections and never reads them, as a compositor that stalls.
  int silentCompositor = -1;

  QString settingsFile() const { return session.home.path() + "/.config/ostrel/config.json"; }
  QString probe() const { return bin.filePath("ostrelprobe"); }
  QString probeLog() const { return bin.filePath("started"); }
  QString silentDisplay() const { return bin.filePath("silent"); }

  // Starts Ostrel, with these variables on top of the session's, and waits
  // until sway shows its window with the focus.
  void startOstrel(QProcess& ostrel, const QProcessEnvironment& extra = {}) {
    QFile::remove(settingsFile());
    QFile::remove(probeLog());
    errors.clear();
    connect(&ostrel, &QProcess::readyReadStandardError, this,
            [this, &ostrel] { errors += QString::fromLocal8Bit(ostrel.readAllStandardError()); });
    QProcessEnvironment env = session.environment();
    env.insert("PATH", bin.path() + ":" + env.value("PATH"));
    env.insert(extra);
    ostrel.setProcessEnvironment(env);
    ostrel.start(QString::fromUtf8(qgetenv("OSTREL_BINARY")), {});
    QVERIFY(ostrel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(session.window("Ostrel")["focused"].toBool(), 20000);
  }

  // The same, with the seat watch left without answers while Qt's own
  // connection works: Qt connects first and takes the connection to sway in
  // WAYLAND_SOCKET (libwayland then clears the variable); the watch connects
  // to WAYLAND_DISPLAY, which is the silent socket.
  void startOstrelWithAnUnansweredWatch(QProcess& ostrel) {
    const QProcessEnvironment env = session.environment();
    const int sway =
        unixSocket(env.value("XDG_RUNTIME_DIR") + "/" + env.value("WAYLAND_DISPLAY"), false);
    QVERIFY(sway >= 0);
    QProcessEnvironment extra;
    extra.insert("WAYLAND_SOCKET", QString::number(sway));
    extra.insert("WAYLAND_DISPLAY", silentDisplay());
    startOstrel(ostrel, extra);
    ::close(sway);  // Ostrel holds its own copy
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

  // The suggestion list, as a screen reader reads it, holds the probe.
  bool suggestsTheProbe() const {
    const QStringList objects = session.accessibleObjects("ostrel");
    const qsizetype list =
        objects.indexOf(QRegularExpression(QString::fromUtf8("list\\|匹配的路径\\|.*")));
    return list >= 0 && objects.value(list + 1) == "list item|" + probe() + "|";
  }

  // Whether the picker is a window of its own or drawn inside, a screen
  // reader finds its Cancel button.
  bool pickerShown() const {
    return session.accessibleObjects("ostrel").contains(QString::fromUtf8("push button|取消|"));
  }

  // The program's only window is its main window, and it has the focus.
  bool onlyTheMainWindow(const QProcess& ostrel) const {
    QList<QJsonObject> own;
    for (const QJsonObject& window : session.windows()) {
      if (window["pid"].toInteger() == ostrel.processId()) own << window;
    }
    return own.size() == 1 && own[0]["name"] == "Ostrel" && own[0]["focused"].toBool();
  }

  // The last word of Ostrel's Wayland log on its keyboard: "enter" while a
  // keyboard of the seat is in the window, "leave" or "release" after that.
  QString keyboardMessage() const {
    static const QRegularExpression message(R"(wl_keyboard@\d+\.(enter|leave|release)\()");
    QString last;
    for (const QRegularExpressionMatch& match : message.globalMatch(errors))
      last = match.captured(1);
    return last;
  }

  // Ostrel's stderr without the protocol lines of its Wayland log.
  QString errorsWithoutProtocol() const {
    static const QRegularExpression protocol(R"(^\[\s*\d+\.\d+\].*\n?)",
                                             QRegularExpression::MultilineOption);
    return QString(errors).remove(protocol);
  }

  void stop(QProcess& ostrel) {
    fixture::signal(ostrel, SIGTERM);
    expectOrderlyEnd(ostrel);
  }

 private slots:
  void initTestCase() {
    for (const char* tool : {"sway", "wtype"})
      OSTREL_NEEDS(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    const QString noSession = session.start();
    QVERIFY2(noSession.isEmpty(), qPrintable(noSession));
    fixture::makeFile(probe(), 0755, "#!/bin/sh\necho \"$0\" > " + probeLog().toUtf8() + "\n");
    silentCompositor = unixSocket(silentDisplay(), true);
    QVERIFY(silentCompositor >= 0);
  }

  void cleanupTestCase() { ::close(silentCompositor); }

  // A failed test shows what Ostrel said, a crash report above all. Each
  // test leaves the seat as it found it: without a keyboard.
  void cleanup() {
    if (QTest::currentTestFailed()) {
      std::fprintf(stderr, "Ostrel's stderr:\n%s\n", qPrintable(errorsWithoutProtocol()));
    }
    QVERIFY(session.unplugKeyboard());
  }

  void opensNativelyAndEndsOnSignals_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void opensNativelyAndEndsOnSignals() {
    QFETCH(int, signal);
    QProcess ostrel;
    startOstrel(ostrel);
    QCOMPARE(session.window("Ostrel")["shell"].toString(), QString("xdg_shell"));
    fixture::signal(ostrel, signal);
    expectOrderlyEnd(ostrel);
  }

  void typingListsSuggestionsAndEnterStartsTheChoice() {
    QVERIFY(session.plugKeyboard());
    QProcess ostrel;
    startOstrel(ostrel);
    session.type({"-k", "Tab", "ostrelpr"});
    QTRY_VERIFY_WITH_TIMEOUT(ostrel.state() != QProcess::Running || suggestsTheProbe(), 20000);
    QCOMPARE(ostrel.state(), QProcess::Running);
    // Shift+Tab wraps round to the suggestion list; Space chooses its row.
    session.type({"-M", "shift", "-k", "Tab", "-m", "shift", "-k", "space", "-k", "Return"});
    // The shell creates the file before it writes the line.
    QTRY_COMPARE(fixture::contents(probeLog()).trimmed(), probe().toUtf8());
    stop(ostrel);
  }

  // A window made ahead by the window before it has the keyboard as it
  // comes: what is typed lists its suggestions.
  void warmWindowHasTheKeyboard() {
    QVERIFY(session.plugKeyboard());
    QProcessEnvironment withSpares;
    withSpares.insert("OSTREL_NO_SPARE", "");
    QProcess first;
    startOstrel(first, withSpares);
    stop(first);
    const QString spares = session.environment().value("XDG_RUNTIME_DIR") + "/ostrel";
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(spares).entryList({"*.socket"}, QDir::System).isEmpty(), 20000);
    QProcess ostrel;
    startOstrel(ostrel, withSpares);
    QVERIFY(session.window("Ostrel")["pid"].toInteger() != ostrel.processId());
    session.type({"-k", "Tab", "ostrelpr"});
    QTRY_VERIFY_WITH_TIMEOUT(ostrel.state() != QProcess::Running || suggestsTheProbe(), 20000);
    stop(ostrel);
    QVERIFY(fixture::endSpares(session.environment().value("XDG_RUNTIME_DIR")));
  }

  void anotherWindowTakingTheFocusEnds_data() {
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<bool>("watchAnswered");
    QTest::newRow("with a keyboard") << true << true;
    QTest::newRow("with no keyboard") << false << true;
    // A compositor that stalls neither keeps the window nor freezes it.
    QTest::newRow("with a seat watch that gets no answer") << true << false;
  }
  void anotherWindowTakingTheFocusEnds() {
    QFETCH(bool, keyboard);
    QFETCH(bool, watchAnswered);
    if (keyboard) QVERIFY(session.plugKeyboard());
    QProcess ostrel;
    if (watchAnswered) {
      startOstrel(ostrel);
    } else {
      startOstrelWithAnUnansweredWatch(ostrel);
    }
    QTemporaryDir otherHome;
    QProcessEnvironment env = session.environment();
    env.insert("HOME", otherHome.path());
    // A second client started later takes the focus: another Ostrel.
    QProcess other;
    other.setProcessEnvironment(env);
    other.start(QString::fromUtf8(qgetenv("OSTREL_BINARY")), {});
    expectOrderlyEnd(ostrel);
    other.terminate();
    other.waitForFinished();
  }

  void pickerKeepsItRunning() {
    QVERIFY(session.plugKeyboard());
    QProcess ostrel;
    startOstrel(ostrel);
    // Tab from the window to the "choose file" button: command entry, three
    // buttons, argument entry, then the picker.
    session.type({"-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab", "-k", "Tab",
                  "-k", "space"});
    QTRY_VERIFY_WITH_TIMEOUT(ostrel.state() != QProcess::Running || pickerShown(), 20000);
    // A picker of its own window has taken the desktop focus; had that
    // closed Ostrel, the main window would not get the focus back.
    session.type({"-k", "Escape"});
    QTRY_VERIFY(onlyTheMainWindow(ostrel) || ostrel.state() != QProcess::Running);
    QCOMPARE(ostrel.state(), QProcess::Running);
    stop(ostrel);
  }

  // On GNOME, Qt would load its GTK theme plugin, which maps GTK into the
  // process; Ostrel takes the interface font's size from GSettings, where
  // GTK takes it, and draws larger text than with Qt's own default.
  void gnomeFontSizeWithoutGtk() {
    const auto widthOfRun = [this](const QProcessEnvironment& extra) {
      QProcess ostrel;
      startOstrel(ostrel, extra);
      const QString script = QString::fromUtf8(qgetenv("OSTREL_TEST_SOURCES")) + "/atspi_dump.py";
      const int width = session
                            .run("python3", {script, "ostrel", "--char-widths",
                                             QString::fromUtf8("程序"), QString::fromUtf8("运")})
                            .toInt();
      const QByteArray maps = fixture::contents(QString("/proc/%1/maps").arg(ostrel.processId()));
      for (const char* mapped : {"libgtk-3", "libgdk-3", "/platformthemes/"})
        if (maps.contains(mapped)) qWarning("%s is mapped", mapped);
      const bool withoutGtk = !maps.contains("libgtk-3") && !maps.contains("/platformthemes/");
      stop(ostrel);
      return withoutGtk ? width : -1;
    };
    // GSettings as a key file of the session's own.
    fixture::makeFile(session.home.path() + "/.config/glib-2.0/settings/keyfile", 0644,
                      "[org/gnome/desktop/interface]\nfont-name='Sans 14'\n");
    QProcessEnvironment gnome;
    gnome.insert("XDG_CURRENT_DESKTOP", "GNOME");
    gnome.insert("GSETTINGS_BACKEND", "keyfile");
    const int plain = widthOfRun({});
    const int large = widthOfRun(gnome);
    QVERIFY2(plain > 0 && large > plain,
             qPrintable(QString("GNOME with Sans 14: %1, no desktop: %2").arg(large).arg(plain)));
  }

  // The seat's only keyboard goes away and comes back: a Bluetooth keyboard
  // reconnecting, a tool typing through a virtual keyboard.
  void keyboardHotPlugKeepsItRunning() {
    QProcess ostrel;
    QProcessEnvironment logWayland;
    logWayland.insert("WAYLAND_DEBUG", "client");
    startOstrel(ostrel, logWayland);
    session.type({"-k", "Shift_L"});
    QTRY_VERIFY(keyboardMessage() == "release" || ostrel.state() != QProcess::Running);
    QVERIFY(session.plugKeyboard());
    QTRY_VERIFY(keyboardMessage() == "enter" || ostrel.state() != QProcess::Running);
    // Tab to the command entry, a full path, Enter: the started probe is the
    // proof that the window was still there to take the keys.
    session.type({"-k", "Tab", probe(), "-k", "Return"});
    QTRY_VERIFY(QFile::exists(probeLog()) || ostrel.state() != QProcess::Running);
    QCOMPARE(ostrel.state(), QProcess::Running);
    stop(ostrel);
  }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
