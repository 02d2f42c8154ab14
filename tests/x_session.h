#pragma once
// An X display of the test's own (Xvfb, optionally with a window manager:
// openbox, or marco, which composites) and a temporary HOME, for starting
// real binaries.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

namespace fixture {

class XSession {
 public:
  QTemporaryDir home;
  QTemporaryDir runtime;  // mode 0700 and the test's, as XDG_RUNTIME_DIR wants it

  ~XSession() { stop(); }

  // Empty when the display is up, otherwise what went wrong. A display whose
  // window manager does not come up is started afresh, twice at most: now and
  // then openbox fails to open a display that answers a moment later.
  QString start(bool withWindowManager, const QString& screen = "1280x1024x24",
                const QString& windowManager = "openbox") {
    QString failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
      failure = startOnce(withWindowManager ? windowManager : QString(), screen);
      if (failure.isEmpty()) return {};
      qWarning("X session not ready: %s", qPrintable(failure));
      stop();
    }
    return failure;
  }

  // A message bus of the session's own, for the programs that talk over one
  // (input method, accessibility), and on it, when asked, the accessibility
  // bus through which a screen reader reads the window, as on a desktop;
  // empty when they are up, otherwise why not.
  QString startSessionBus(bool withAccessibility = false) {
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForReadyRead(10000))
      return "dbus-daemon gave no address: " + bus.readAllStandardError();
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    if (!withAccessibility) return {};
    accessibilityBus.setProcessEnvironment(environment());
    accessibilityBus.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    if (!QTest::qWaitFor([this] { return onBus("org.a11y.Bus"); }, 20000))
      return "the accessibility bus took no name";
    return {};
  }

  // Whether a service has its name on the session's bus.
  bool onBus(const QString& service) const {
    const QDBusConnection connection = QDBusConnection::connectToBus(busAddress, "x-session");
    return connection.interface() != nullptr &&
           connection.interface()->isServiceRegistered(service);
  }

  // What a screen reader reads on screen of the program's windows, one
  // "role|name|text" a line (atspi_dump.py).
  QStringList accessibleContents(const QString& program) const {
    const QString script = qEnvironmentVariable("OSTREL_TEST_SOURCES") + "/atspi_dump.py";
    return run("/usr/bin/python3", {script, program, "--contents"}).split('\n');
  }

  // The session's own display, HOME and message bus, and nothing of the
  // desktop the tests run in (its session manager, input method, XDG folders,
  // and its Wayland compositor, which Qt would pick over any X display).
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"QT_QPA_PLATFORM", "SESSION_MANAGER", "XAUTHORITY", "XMODIFIERS", "XDG_CONFIG_HOME",
          "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS",
          "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE"}) {
      env.remove(name);
    }
    env.insert("DISPLAY", display);
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // No spare unless a test asks for one: each start is then the one the
    // test makes.
    env.insert("OSTREL_NO_SPARE", "1");
    // Without an address, libdbus would start a bus of its own with fork()
    // from a threaded program, whose child hangs in a sanitized build; an
    // address where nothing listens fails at once.
    env.insert("DBUS_SESSION_BUS_ADDRESS",
               busAddress.isEmpty() ? "unix:path=" + home.path() + "/no-bus" : busAddress);
    return env;
  }

  // Runs a helper to its end and gives its output (with its errors, if asked).
  // A sanitized build starts and draws several times slower: 30 s is room
  // for that, not a time anything is expected to take.
  QString run(const QString& program, const QStringList& args, bool withErrors = false) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    if (withErrors) process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  // Ends the display and what runs on it.
  void stop() {
    QDBusConnection::disconnectFromBus("x-session");
    for (QProcess* p : {&accessibilityBus, &bus, &wm, &xvfb}) {
      p->terminate();
      p->waitForFinished();
    }
  }
  // The paths of the history in the session's HOME, newest first.
  QStringList historyRows() const {
    const QString rows =
        run("sqlite3", {home.path() + "/.config/ostrel/history.db",
                        "select pathname from history order by access_time desc;"});
    return rows.split('\n', Qt::SkipEmptyParts);
  }

  // Starts the Ostrel under test in this session, or a copy of it, and
  // waits until its window is mapped; the window's id, or empty.
  QString startOstrel(QProcess& ostrel, const QProcessEnvironment& env,
                      const QString& binary = qEnvironmentVariable("OSTREL_BINARY")) const {
    ostrel.setProcessEnvironment(env);
    ostrel.start(binary, {});
    if (!ostrel.waitForStarted()) return {};
    return waitForWindow("Ostrel");
  }

  // Activates Ostrel's window, as a click would; whether it has the focus
  // within the time given.
  bool focusOstrel(const QString& windowId, int timeout = 5000) const {
    run("xdotool", {"windowactivate", "--sync", windowId});
    return QTest::qWaitFor(
        [this] {
          return run("xdotool", {"getwindowfocus", "getwindowname"}) == "Ostrel";
        },
        timeout);
  }

  // Waits for a visible window with this exact title; its id, or empty.
  QString waitForWindow(const QString& title) const {
    const QDeadlineTimer deadline(30000);
    QString id;
    while (id.isEmpty() && !deadline.hasExpired()) {
      id = searchWindow(title, {"--sync"}, int(deadline.remainingTime())).value_or(QString());
    }
    return id;
  }

  // A visible window with this exact title now; its id, or empty.
  QString findWindow(const QString& title) const {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (const auto id = searchWindow(title, {}, 30000)) return *id;
    }
    return {};
  }

 private:
  // Debian's xdotool ends a search, waiting or not, with an X error when a
  // window it looks at goes away meanwhile, such as one of a program that
  // just ended: that search gives no answer, and the callers ask again.
  std::optional<QString> searchWindow(const QString& title, const QStringList& options,
                                      int timeout) const {
    QProcess search;
    search.setProcessEnvironment(environment());
    search.start("xdotool", QStringList{"search"} + options +
                                QStringList{"--onlyvisible", "--name", "^" + title + "$"});
    search.waitForFinished(timeout);
    if (search.readAllStandardError().contains("X Error")) return std::nullopt;
    return QString::fromUtf8(search.readAllStandardOutput()).split('\n').first();
  }

  QProcess xvfb;
  QProcess wm;
  QProcess bus;
  QProcess accessibilityBus;
  QString display;
  QString busAddress;

  QString startOnce(const QString& windowManager, const QString& screen) {
    // -noreset: when its last client leaves, the server would start afresh and
    // turn away whoever connects meanwhile, such as a program started just then.
    xvfb.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"});
    if (!xvfb.waitForReadyRead(10000))
      return "Xvfb gave no display: " + xvfb.readAllStandardError();
    display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
    if (!QTest::qWaitFor([this] { return run("xdpyinfo", {}).contains("name of display"); },
                         10000)) {
      return "display " + display + " does not answer";
    }
    if (windowManager.isEmpty()) return {};
    wm.setProcessEnvironment(environment());
    wm.setProcessChannelMode(QProcess::MergedChannels);
    // No session manager: one named in the environment belongs to another desktop.
    wm.start(windowManager, {"--sm-disable"});
    if (!wm.waitForStarted()) return windowManager + " did not start: " + wm.errorString();
    const bool managed = QTest::qWaitFor(
        [this] { return windowManagerRuns() || wm.state() != QProcess::Running; }, 20000);
    if (managed && wm.state() == QProcess::Running && managesAWindow()) return {};
    return QString("%1 %2 on %3; it said: %4; xprop said: %5")
        .arg(windowManager, wm.state() == QProcess::Running ? "never took the screen" : "ended",
             display, QString::fromUtf8(wm.readAll()).trimmed(),
             run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, true));
  }

  // A window manager names itself before it is ready for windows: one mapped just
  // then may stay unmanaged and unseen. A window it lists shows it is ready.
  bool managesAWindow() const {
    QProcess probe;
    probe.setProcessEnvironment(environment());
    probe.start("xmessage", {"-name", "wm-ready", "ready"});
    const bool listed =
        probe.waitForStarted() &&
        QTest::qWaitFor(
            [this] {
              return run("xprop", {"-root", "_NET_CLIENT_LIST"}).contains("window id #");
            },
            20000);
    probe.kill();
    probe.waitForFinished();
    return listed;
  }

  bool windowManagerRuns() const {
    return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
  }
};

}  // namespace fixture
