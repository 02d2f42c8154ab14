#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/files.h"

namespace ostrel {

// The one way back to the UI thread. A worker's answer, a mount that
// answers again, the desktop's settings come late, a notification queued
// for after the current handler: each is a call the inbox runs on the UI
// thread, in the order posted, from its opening until it is closed; later
// calls are dropped, so none runs once the window has begun to go. (A
// signal comes by a socket of its own: its handler may post nothing.)
//
// Requests of which only the newest counts come in lines. Each request
// draws a ticket from its line; its answer runs only while that ticket is
// still the newest of the line, and the worker's stale check asks the same.
//
// Copies share one inbox, so a worker that answers late holds a copy and
// posts into nothing once it is closed; the application object closes it.
class Inbox {
 public:
  // UI thread, once the application object exists.
  static Inbox open();

  // Any thread.
  void post(std::function<void()> call) const;
  // Takes nothing more: what is still queued is dropped. UI thread.
  void close() const;

  // Until queueing starts, a notification runs at once, inside the call
  // that caused it; from then on it is posted. UI thread.
  void notify(std::function<void()> call) const;
  void startQueueing() const;

  class Line {
   public:
    using Ticket = uint64_t;
    // A new request; every ticket drawn before is overtaken. UI thread.
    Ticket draw() const { return ++*newest; }
    // The ticket drawn last. Any thread.
    Ticket last() const { return *newest; }
    // Whether the ticket is still the newest. Any thread.
    bool current(Ticket ticket) const { return *newest == ticket; }
    StaleCheck staleCheck(Ticket ticket) const {
      return [newest = newest, ticket] { return *newest != ticket; };
    }

   private:
    std::shared_ptr<std::atomic<Ticket>> newest = std::make_shared<std::atomic<Ticket>>(0);
  };

  // Runs call if the ticket is still the newest of its line when it comes
  // to be run.
  void answer(const Line& line, Line::Ticket ticket, std::function<void()> call) const;

 private:
  struct State;
  explicit Inbox(std::shared_ptr<State> state) : state(std::move(state)) {}
  std::shared_ptr<State> state;
};

}  // namespace ostrel
