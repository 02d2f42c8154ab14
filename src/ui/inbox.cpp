/*
 * Queues calls from any thread to one receiver object on the UI thread; deleting that object drops
 * the calls still queued. Copies share a state whose mutex guards the receiver pointer, null once
 * closed.
 */
#include "ui/inbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace ostrel {

struct Inbox::State {
  std::mutex mutex;
  QObject* receiver = nullptr;  // queued calls go with it
  bool queueing = false;
};

Inbox Inbox::open() {
  auto state = std::make_shared<State>();
  state->receiver = new QObject(QCoreApplication::instance());
  // Should the application object go first, the inbox closes with it.
  QObject::connect(state->receiver, &QObject::destroyed, [weak = std::weak_ptr(state)] {
    if (const auto state = weak.lock()) {
      const std::lock_guard lock(state->mutex);
      state->receiver = nullptr;
    }
  });
  return Inbox(std::move(state));
}

void Inbox::post(std::function<void()> call) const {
  const std::lock_guard lock(state->mutex);
  if (state->receiver != nullptr) {
    QMetaObject::invokeMethod(state->receiver, std::move(call), Qt::QueuedConnection);
  }
}

void Inbox::close() const {
  // The pointer is taken under the lock but deleted after it, because the destroyed handler locks
  // the same mutex and would deadlock. A second close deletes null, which does nothing.
  QObject* receiver = nullptr;
  {
    const std::lock_guard lock(state->mutex);
    receiver = std::exchange(state->receiver, nullptr);
  }
  delete receiver;
}

void Inbox::notify(std::function<void()> call) const {
  if (!state->queueing) return call();
  post(std::move(call));
}

void Inbox::startQueueing() const { state->queueing = true; }

void Inbox::answer(const Line& line, Line::Ticket ticket, std::function<void()> call) const {
  post([line, ticket, call = std::move(call)] {
    // Compared when the call runs, not when posted: if ticket 4 is drawn while the answer to 3 is
    // queued, that answer is dropped.
    if (line.current(ticket)) call();
  });
}

}  // namespace ostrel
