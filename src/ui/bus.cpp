#include "ui/bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAccessible>
#include <QDBusConnection>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace ostrel {
namespace {

using namespace std::string_literals;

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

}  // namespace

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
SessionBusHidden::SessionBusHidden(bool hide) : hidden(hide) {
  if (!hidden) return;
  address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "none:");
}

SessionBusHidden::~SessionBusHidden() {
  if (hidden) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void SessionBusHidden::setUpAccessibility() {
  if (!hidden) return;
  QAccessible::isActive();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  hidden = false;
}

std::shared_future<void> connectSessionBus() {
  auto connected = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = connected->get_future().share();
  try {
    std::thread([connected] {
      QDBusConnection::sessionBus();
      connected->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return {};  // then the bridge connects when it needs the bus
  }
  return done;
}

}  // namespace ostrel
