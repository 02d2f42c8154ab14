#include "ui/seat.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrel {

// A connection of its own: Qt's display is not reachable through its public
// interface, and the seat's events reach every client in the order the
// compositor sent them, so a round trip here catches up with what Qt saw.
struct KeyboardLosses::Connection {
  struct Seat {
    Connection* owner;
    uint32_t name;
    wl_seat* proxy;
    bool hasKeyboard = false;
  };
  // A round trip on its way, answered after everything sent before it.
  struct Question {
    Connection* owner;
    wl_callback* proxy;
    std::function<void(Keyboards)> answered;
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  std::vector<std::unique_ptr<Seat>> seats;
  std::vector<std::unique_ptr<Question>> questions;
  int losses = 0;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (const auto& question : questions) wl_callback_destroy(question->proxy);
    for (const auto& seat : seats) wl_seat_destroy(seat->proxy);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void setKeyboard(Seat& seat, bool present) {
    if (seat.hasKeyboard && !present) ++losses;
    seat.hasKeyboard = present;
  }

  static void onCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    auto* seat = static_cast<Seat*>(data);
    seat->owner->setKeyboard(*seat, (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0);
  }
  static void onSeatName(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seatListener = {onCapabilities, onSeatName};

  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) != 0) return;
    auto* self = static_cast<Connection*>(data);
    auto* proxy = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (proxy == nullptr) return;
    self->seats.push_back(std::make_unique<Seat>(Seat{self, name, proxy}));
    wl_seat_add_listener(proxy, &seatListener, self->seats.back().get());
  }
  static void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<Connection*>(data);
    for (auto it = self->seats.begin(); it != self->seats.end(); ++it) {
      if ((*it)->name != name) continue;
      self->setKeyboard(**it, false);
      wl_seat_destroy((*it)->proxy);
      self->seats.erase(it);
      return;
    }
  }
  static constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

  void ask(std::function<void(Keyboards)> answered) {
    wl_callback* proxy = wl_display_sync(display);
    if (proxy == nullptr) return;
    questions.push_back(std::make_unique<Question>(Question{this, proxy, std::move(answered)}));
    wl_callback_add_listener(proxy, &questionListener, questions.back().get());
    // Never blocks; what the socket does not take now goes after the next read.
    wl_display_flush(display);
  }

  // The question is gone before its answer runs, which may ask the next one.
  static void onAnswer(void* data, wl_callback* proxy, uint32_t) {
    auto* question = static_cast<Question*>(data);
    Connection* self = question->owner;
    const std::function<void(Keyboards)> answered = std::move(question->answered);
    wl_callback_destroy(proxy);
    std::erase_if(self->questions, [question](const auto& open) { return open.get() == question; });
    answered({self->losses, std::any_of(self->seats.begin(), self->seats.end(),
                                        [](const auto& seat) { return seat->hasKeyboard; })});
  }
  static constexpr wl_callback_listener questionListener = {onAnswer};

  // Takes in what has arrived, never waiting for more, and sends the
  // requests that it gave rise to (binding a new seat).
  bool readArrived() {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    if (wl_display_read_events(display) < 0) return false;
    if (wl_display_dispatch_pending(display) < 0) return false;
    return wl_display_flush(display) >= 0 || errno == EAGAIN;
  }
};

KeyboardLosses* KeyboardLosses::watch(QObject* parent) {
  if (!QGuiApplication::platformName().startsWith("wayland")) return nullptr;
  auto connection = std::make_unique<Connection>();
  connection->display = wl_display_connect(nullptr);
  if (connection->display == nullptr) return nullptr;
  connection->registry = wl_display_get_registry(connection->display);
  if (connection->registry == nullptr) return nullptr;
  wl_registry_add_listener(connection->registry, &Connection::registryListener, connection.get());
  wl_display_flush(connection->display);
  return new KeyboardLosses(std::move(connection), parent);
}

KeyboardLosses::KeyboardLosses(std::unique_ptr<Connection> watched, QObject* parent)
    : QObject(parent), connection(std::move(watched)) {
  auto* notifier =
      new QSocketNotifier(wl_display_get_fd(connection->display), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
    if (!connection->readArrived()) notifier->setEnabled(false);  // the compositor is gone
  });
}

KeyboardLosses::~KeyboardLosses() = default;

void KeyboardLosses::catchUp(std::function<void(Keyboards)> answered) {
  connection->ask(std::move(answered));
}

}  // namespace ostrel
