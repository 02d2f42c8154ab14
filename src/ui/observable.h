#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

// Until the event loop runs, listeners run inside the call that changed the
// value; from then on they are queued on the UI thread, first in, first out,
// and read the value current when they run.
bool notificationsQueued();
void setNotificationsQueued(bool queued);

template <typename T>
class Observable {
 public:
  using Listener = std::function<void()>;

  const T& get() const { return value; }

  // An equal value notifies nobody.
  void set(T next) {
    if (next == value) return;
    value = std::move(next);
    notify();
  }

  // The new listener runs once for the current value.
  void attach(Listener listener) {
    listeners.push_back(std::move(listener));
    run(listeners.back());
  }

 private:
  void notify() {
    for (const Listener& listener : listeners) run(listener);
  }

  static void run(Listener listener) {
    if (notificationsQueued() && QCoreApplication::instance() != nullptr) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(listener),
                                Qt::QueuedConnection);
    } else {
      listener();
    }
  }

  T value{};
  std::vector<Listener> listeners;
};

}  // namespace ostrel
