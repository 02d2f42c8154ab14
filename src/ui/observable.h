#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "ui/inbox.h"

namespace ostrel {

// A value whose listeners hear of each change. Until the event loop runs,
// they run inside the call that changed the value; from then on they are
// queued through the inbox, first in, first out, and read the value
// current when they run.
template <typename T>
class Observable {
 public:
  using Listener = std::function<void()>;

  explicit Observable(Inbox inbox) : inbox(std::move(inbox)) {}

  const T& get() const { return value; }

  // An equal value notifies nobody.
  void set(T next) {
    if (next == value) return;
    value = std::move(next);
    for (const Listener& listener : listeners) inbox.notify(listener);
  }

  // The new listener runs once for the current value.
  void attach(Listener listener) {
    listeners.push_back(std::move(listener));
    inbox.notify(listeners.back());
  }

 private:
  Inbox inbox;
  T value{};
  std::vector<Listener> listeners;
};

}  // namespace ostrel
