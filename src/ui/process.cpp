#include "ui/process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ui/seat.h"
#include "ui/theme.h"

namespace ostrel {
namespace {

using namespace std::string_literals;

// Ends without running a destructor.
[[noreturn]] void endWithStatus(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

QtMessageHandler qtMessageOutput = nullptr;

void endOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  qtMessageOutput(type, context, message);
  if (type == QtFatalMsg) endWithStatus(1);
}

struct UnixSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// A D-Bus address value: bytes, some as "%" and two hex digits.
std::string unescapeAddressValue(std::string_view value) {
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned byte = 0;
    const char* digits = value.data() + i + 1;
    if (value[i] == '%' && i + 2 < value.size() &&
        std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
      bytes += char(byte);
      i += 2;
    } else {
      bytes += value[i];
    }
  }
  return bytes;
}

// The socket of the first address of a list, as libdbus tries them, if it is
// a Unix one: "unix:path=/run/user/1000/bus", "unix:abstract=/tmp/dbus-x,guid=…".
std::optional<UnixSocketAddress> unixSocketOf(std::string_view addresses) {
  constexpr std::string_view kUnix = "unix:";
  const std::string_view first = addresses.substr(0, addresses.find(';'));
  if (!first.starts_with(kUnix)) return std::nullopt;
  for (std::string_view rest = first.substr(kUnix.size()); !rest.empty();) {
    const std::string_view pair = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    const std::string_view key = pair.substr(0, pair.find('='));
    if (key != "path" && key != "abstract") continue;
    const std::string path =
        unescapeAddressValue(pair.substr(std::min(pair.size(), key.size() + 1)));
    UnixSocketAddress socket;
    // An abstract name begins with a zero byte.
    const size_t at = key == "abstract" ? 1 : 0;
    if (path.empty() || at + path.size() >= sizeof socket.address.sun_path) return std::nullopt;
    socket.address.sun_family = AF_UNIX;
    std::memcpy(socket.address.sun_path + at, path.data(), path.size());
    socket.length =
        socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size() + (at == 0 ? 1 : 0));
    return socket;
  }
  return std::nullopt;
}

// Whether the bus says anything to the first line of its handshake. A socket
// that refuses or closes has answered too: Qt finds that out at once.
bool busAnswers(const UnixSocketAddress& bus) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  bool answered = true;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&bus.address), bus.length) == 0) {
    std::string hello = "\0AUTH EXTERNAL "s;
    for (const char digit : std::to_string(getuid())) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", unsigned(digit));
      hello += hex;
    }
    hello += "\r\n";
    char reply;
    ssize_t got = 0;
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) >= 0) {
      do {
        got = read(fd, &reply, 1);
      } while (got < 0 && errno == EINTR);
    }
    answered = got >= 0;
  }
  close(fd);
  return answered;
}

// The handler only writes a byte; the loop reads it. The signal mask stays
// untouched, so started programs never inherit a blocked signal.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

// As the close control would, so that each window leaves the way it
// leaves on its own; the loop ends with the last of them. With none shown,
// the loop ends at once.
void closeShownWindows() {
  bool shown = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    shown = true;
    widget->close();
  }
  if (!shown) QCoreApplication::quit();
}

std::mutex inboxMutex;
QObject* inbox = nullptr;

// Long enough for a compositor at work to answer, short enough that the
// window of one that stalls still seems to close with the focus.
constexpr std::chrono::milliseconds answerTimeout(100);

// Tells, without ever waiting for the compositor, whether the application
// left the foreground for another window or because a keyboard went away.
class FocusLossRule : public QObject {
 public:
  explicit FocusLossRule(QWidget* window)
      : QObject(window), window(window), keyboards(KeyboardLosses::watch(this)) {
    unanswered.setSingleShot(true);
    unanswered.setInterval(answerTimeout);
    connect(&unanswered, &QTimer::timeout, this, &FocusLossRule::closeWindow);
  }

  void follow(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      becameActive();
    } else {
      leftForeground();
    }
  }

 private:
  QWidget* window;
  KeyboardLosses* keyboards;
  QTimer unanswered;  // runs while a departure awaits the compositor's answer
  int activations = 0;
  int lossesWhenActive = 0;
  bool closing = false;

  // Coming back drops the decision a departure awaits; the losses so far
  // become the measure once the compositor has caught up with them.
  void becameActive() {
    ++activations;
    unanswered.stop();
    if (keyboards != nullptr) keyboards->catchUp([this](int losses) { lossesWhenActive = losses; });
  }

  void leftForeground() {
    if (activations == 0 || unanswered.isActive()) return;
    if (keyboards == nullptr) return closeWindow();
    keyboards->catchUp([this, activationsThen = activations](int losses) {
      if (activationsThen != activations) return;
      unanswered.stop();
      if (losses == lossesWhenActive) closeWindow();
    });
    unanswered.start();
  }

  void closeWindow() {
    if (closing) return;
    closing = true;
    window->close();
  }
};

}  // namespace

void postToUi(std::function<void()> call) {
  const std::lock_guard lock(inboxMutex);
  if (inbox != nullptr) QMetaObject::invokeMethod(inbox, std::move(call), Qt::QueuedConnection);
}

void openInbox() {
  if (inbox != nullptr) return;
  auto* receiver = new QObject(qApp);
  // Its calls still queued go with it.
  QObject::connect(receiver, &QObject::destroyed, [] { closeInbox(); });
  const std::lock_guard lock(inboxMutex);
  inbox = receiver;
}

void closeInbox() {
  const std::lock_guard lock(inboxMutex);
  inbox = nullptr;
}

void endNow() { endWithStatus(0); }

void exitOnFatalMessage() { qtMessageOutput = qInstallMessageHandler(endOnFatalMessage); }

FontconfigWarmup::FontconfigWarmup() {
  try {
    worker = std::thread([] {
      useEmbeddedFontOnly();
      readEmbeddedFontPattern();
    });
  } catch (const std::system_error&) {
    // Then the theme does both itself, a little later.
  }
}

SessionBusCheck::SessionBusCheck() {
  auto asked = std::make_shared<std::promise<bool>>();
  answer = asked->get_future().share();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<UnixSocketAddress> bus =
      address != nullptr ? unixSocketOf(address) : std::nullopt;
  if (!bus) {
    asked->set_value(true);
    return;
  }
  try {
    // Not joined: a bus that never answers keeps it for good.
    std::thread([asked, bus = *bus] { asked->set_value(busAnswers(bus)); }).detach();
  } catch (const std::system_error&) {
    asked->set_value(true);
  }
}

bool SessionBusCheck::answered(std::chrono::milliseconds wait) const {
  return answer.wait_for(wait) == std::future_status::ready && answer.get();
}

// An address of no kind there is: a connection fails at once, where an
// unset one could have a bus started. The variable is set, since the bus
// was asked at an address, so it is changed in place.
SessionBusHidden::SessionBusHidden() : address(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "none:");
}

SessionBusHidden::~SessionBusHidden() { qputenv("DBUS_SESSION_BUS_ADDRESS", address); }

void SessionBusHidden::setUpAccessibility() { QAccessible::isActive(); }

std::future<void> connectSessionBus() {
  try {
    return std::async(std::launch::async, [] { QDBusConnection::sessionBus(); });
  } catch (const std::system_error&) {
    return {};  // then the bridge connects when it needs the bus
  }
}

void quitOnSignals(QApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] const auto got = read(signalPipe[0], &byte, 1);
    closeShownWindows();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void closeOnFocusLoss(QApplication& app, QWidget* window) {
  auto* rule = new FocusLossRule(window);
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, rule, &FocusLossRule::follow);
}

}  // namespace ostrel
