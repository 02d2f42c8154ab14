#include "core/workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/mounts.h"

namespace ostrel {
namespace {

// How often a job that waits for a worker looks whether the busy ones are
// all held by now.
constexpr std::chrono::milliseconds kLookAgain{50};

struct Worker {
  std::shared_ptr<const Mounts::Slot> slot;
  bool busy = false;
};

}  // namespace

struct Pool::State {
  std::mutex mutex;
  std::condition_variable wake;     // a job, or the end, for idle workers
  std::condition_variable changed;  // a worker took a job or ended
  const int maxThreads;
  int idle = 0;
  std::list<std::shared_ptr<Worker>> workers;
  std::optional<Job> pending;
  bool watching = false;
  bool finishing = false;  // no more jobs taken
  bool closed = false;

  explicit State(int max) : maxThreads(max) {}

  void spawn(const std::shared_ptr<State>& self) {
    auto worker = std::make_shared<Worker>();
    try {
      std::thread(run, self, worker).detach();
    } catch (const std::system_error&) {
      return;  // no thread to be had: the job waits for a worker that ends its own
    }
    workers.push_back(worker);
    ++idle;
  }

  bool allHeld() const {
    return std::all_of(workers.begin(), workers.end(), [](const auto& worker) {
      return worker->busy && worker->slot && Mounts::inStalledCall(*worker->slot);
    });
  }

  // A new worker only when none is free and every busy one is held; until
  // then a watch looks again, on a thread that touches no file system.
  void lookAfterPending(const std::shared_ptr<State>& self) {
    if (!pending || closed) return;
    if (idle > 0) return wake.notify_one();
    if (allHeld()) {
      if (int(workers.size()) < maxThreads) spawn(self);
      return;
    }
    if (watching) return;
    try {
      std::thread(watch, self).detach();
      watching = true;
    } catch (const std::system_error&) {
      // Then the job waits for a busy worker to come back.
    }
  }

  static void watch(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mutex);
    while (self->pending && !self->closed && self->idle == 0 &&
           int(self->workers.size()) < self->maxThreads) {
      self->changed.wait_for(lock, kLookAgain);
      if (self->pending && self->idle == 0 && self->allHeld()) self->spawn(self);
    }
    self->watching = false;
    if (self->pending && self->idle > 0) self->wake.notify_one();
  }

  static void run(std::shared_ptr<State> self, std::shared_ptr<Worker> me) {
    std::unique_lock lock(self->mutex);
    me->slot = Mounts::currentSlot();
    for (;;) {
      self->wake.wait(lock, [&] { return self->closed || self->pending; });
      --self->idle;
      if (self->closed) break;
      Job job = std::move(*self->pending);
      self->pending.reset();
      me->busy = true;
      self->changed.notify_all();
      lock.unlock();
      job();
      lock.lock();
      me->busy = false;
      ++self->idle;
      if (self->pending) self->wake.notify_one();
      self->changed.notify_all();
    }
    self->workers.remove(me);
    self->changed.notify_all();
  }
};

Pool::Pool(int maxThreads) : state(std::make_shared<State>(maxThreads)) {}

Pool::~Pool() { close(); }

void Pool::post(Job job) {
  const std::lock_guard lock(state->mutex);
  if (state->closed || state->finishing) return;
  state->pending = std::move(job);
  if (state->workers.empty()) state->spawn(state);
  state->lookAfterPending(state);
}

bool Pool::finish(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(state->mutex);
    state->finishing = true;
    state->changed.wait_for(lock, grace, [this] {
      return !state->pending && int(state->workers.size()) == state->idle;
    });
  }
  return close();
}

bool Pool::close(std::chrono::milliseconds grace) {
  std::unique_lock lock(state->mutex);
  state->closed = true;
  state->pending.reset();
  state->wake.notify_all();
  // Idle workers end at once; busy ones when their job comes back.
  state->changed.wait_for(lock, grace,
                          [this] { return int(state->workers.size()) == state->idle; });
  state->changed.wait(lock, [this] { return state->idle == 0; });
  return !state->workers.empty();
}

struct SerialJobs::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Job> jobs;
  bool running = false;  // a job is under way
  bool finishing = false;

  static void run(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->wake.wait(lock, [&] { return self->finishing || !self->jobs.empty(); });
      if (self->jobs.empty()) break;
      Job job = std::move(self->jobs.front());
      self->jobs.pop_front();
      self->running = true;
      lock.unlock();
      job();
      lock.lock();
      self->running = false;
    }
    self->done.notify_all();
  }
};

SerialJobs::SerialJobs() : state(std::make_shared<State>()) {}

SerialJobs::~SerialJobs() {
  const std::lock_guard lock(state->mutex);
  state->finishing = true;
  state->wake.notify_one();
  if (thread.joinable()) thread.detach();
}

void SerialJobs::post(Job job) {
  std::unique_lock lock(state->mutex);
  if (!state->finishing && !thread.joinable()) {
    try {
      thread = std::thread(State::run, state);
    } catch (const std::system_error&) {
      state->finishing = true;
    }
  }
  if (state->finishing) {
    lock.unlock();
    return job();
  }
  state->jobs.push_back(std::move(job));
  state->wake.notify_one();
}

bool SerialJobs::finish(std::chrono::milliseconds grace) {
  std::unique_lock lock(state->mutex);
  state->finishing = true;
  state->wake.notify_one();
  const bool done =
      state->done.wait_for(lock, grace, [this] { return state->jobs.empty() && !state->running; });
  // Idle, the thread is on its way out: waiting for it waits on nothing
  // outside. A held one is never waited for.
  std::thread ending = done ? std::move(thread) : std::thread();
  lock.unlock();
  if (ending.joinable()) ending.join();
  return done;
}

}  // namespace ostrel
