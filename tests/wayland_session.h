#pragma once
// A headless sway of the test's own, with a message bus for the
// accessibility tree and a temporary HOME, for starting real binaries as
// native Wayland clients. sway refuses to run as root, so the test program
// runs as an ordinary user. The seat starts without a keyboard: wtype plugs
// in a virtual one for as long as it runs.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace fixture {

class WaylandSession {
 public:
  QTemporaryDir home;

  WaylandSession() = default;
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;
  ~WaylandSession() {
    for (QProcess* p : {&keyboard, &sway, &bus}) {
      p->terminate();
      p->waitForFinished();
    }
  }

  // Empty when sway and the bus are up, otherwise what went wrong.
  QString start() {
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForReadyRead(10000))
      return "dbus-daemon gave no address: " + bus.readAllStandardError();
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();

    QFile config(home.filePath("sway.conf"));
    if (!config.open(QIODevice::WriteOnly)) return "cannot write " + config.fileName();
    config.write("xwayland disable\ndefault_border none\nfocus_on_window_activation focus\n");
    config.close();
    QProcessEnvironment env = environment();
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    env.insert("WLR_RENDERER", "pixman");
    env.insert("WLR_HEADLESS_OUTPUTS", "1");
    sway.setProcessEnvironment(env);
    sway.setProcessChannelMode(QProcess::MergedChannels);
    sway.start("sway", {"-c", config.fileName()});
    if (!sway.waitForStarted()) return "sway did not start: " + sway.errorString();
    // sway names its sockets itself; the runtime folder holds nothing else.
    const bool up = QTest::qWaitFor(
        [this] {
          const QDir dir(runtime.path());
          display = dir.entryList({"wayland-*"}, QDir::System)
                        .filter(QRegularExpression("^wayland-\\d+$"))
                        .value(0);
          swaySocket = dir.entryList({"sway-ipc.*.sock"}, QDir::System).value(0);
          if (sway.state() != QProcess::Running) return true;
          return !display.isEmpty() && !swaySocket.isEmpty() &&
                 run("swaymsg", {"-t", "get_outputs"}).contains("HEADLESS");
        },
        20000);
    if (up && sway.state() == QProcess::Running) return {};
    return "sway did not come up: " + QString::fromUtf8(sway.readAll()).trimmed();
  }

  // The session's own compositor, bus and HOME, and nothing of the desktop
  // the tests run in. Qt picks its Wayland plugin by itself.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK", "QT_QPA_PLATFORM",
          "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SESSION_MANAGER", "XAUTHORITY", "XMODIFIERS",
          "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      env.remove(name);
    }
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // No spare unless a test asks for one.
    env.insert("OSTREL_NO_SPARE", "1");
    if (!display.isEmpty()) env.insert("WAYLAND_DISPLAY", display);
    if (!swaySocket.isEmpty()) env.insert("SWAYSOCK", runtime.filePath(swaySocket));
    return env;
  }

  // Runs a helper to its end and gives its output.
  QString run(const QString& program, const QStringList& args) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, args);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  // The windows of programs that sway shows: their nodes of its tree.
  QList<QJsonObject> windows() const {
    QList<QJsonObject> found;
    QList<QJsonObject> nodes{
        QJsonDocument::fromJson(run("swaymsg", {"-t", "get_tree"}).toUtf8()).object()};
    while (!nodes.isEmpty()) {
      const QJsonObject node = nodes.takeFirst();
      if (node.contains("shell")) found << node;
      for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node[children].toArray()) nodes << child.toObject();
      }
    }
    return found;
  }

  // The window with this title, or an empty object.
  QJsonObject window(const QString& title) const {
    const QList<QJsonObject> all = windows();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const QJsonObject& w) { return w["name"] == title; });
    return it != all.end() ? *it : QJsonObject();
  }

  // Types through a virtual keyboard that is plugged in for this call only.
  void type(const QStringList& args) const { run("wtype", args); }

  // A keyboard plugged in until unplugKeyboard, as on a desktop; true once
  // the seat has it.
  bool plugKeyboard() {
    keyboard.setProcessEnvironment(environment());
    keyboard.start("wtype", {"-s", "3600000"});
    return QTest::qWaitFor([this] { return hasKeyboard(); }, 10000);
  }

  // True once the seat has no keyboard left.
  bool unplugKeyboard() {
    keyboard.terminate();
    keyboard.waitForFinished();
    return QTest::qWaitFor([this] { return !hasKeyboard(); }, 10000);
  }

  bool hasKeyboard() const {
    const QJsonArray inputs =
        QJsonDocument::fromJson(run("swaymsg", {"-r", "-t", "get_inputs"}).toUtf8()).array();
    return std::any_of(inputs.begin(), inputs.end(), [](const QJsonValue& input) {
      return input["type"].toString() == "keyboard";
    });
  }

  // What a screen reader reads of the program: "role|name|description" per
  // object, depth first; empty when the program is not on the bus.
  QStringList accessibleObjects(const QString& program) const {
    const QString script = QString::fromUtf8(qgetenv("OSTREL_TEST_SOURCES")) + "/atspi_dump.py";
    return run("python3", {script, program}).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QTemporaryDir runtime;  // mode 0700 and ours, as Wayland wants it
  QProcess bus;
  QProcess sway;
  QProcess keyboard;
  QString busAddress;
  QString display;
  QString swaySocket;
};

}  // namespace fixture
