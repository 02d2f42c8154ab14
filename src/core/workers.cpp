#include "core/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/stalls.h"

namespace ostrel {
namespace {

// A single file-system call that takes this long is taken for one that may
// never come back; a slow one that does come back clears its mark.
constexpr std::chrono::milliseconds kStuckAfter{150};

struct Worker {
  std::shared_ptr<CallSlot> slot;
  bool busy = false;
};

}  // namespace

struct NewestJobs::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  const int maxThreads;
  int idle = 0;
  std::list<std::shared_ptr<Worker>> workers;
  std::optional<Job> pending;
  uint64_t pendingNumber = 0;
  std::atomic<uint64_t> newest{0};
  std::atomic<bool> closed{false};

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

  // A new worker only when none is free and every busy one is stuck.
  void lookAfterPending(const std::shared_ptr<State>& self) {
    if (!pending) return;
    if (idle > 0) return wake.notify_one();
    bool anyWorking = false;
    for (const auto& worker : workers) {
      if (!worker->busy) continue;
      if (worker->slot && worker->slot->inCallLongerThan(kStuckAfter)) {
        markHung(*worker->slot);
      } else {
        anyWorking = true;
      }
    }
    if (!anyWorking && int(workers.size()) < maxThreads) spawn(self);
  }

  static void run(std::shared_ptr<State> self, std::shared_ptr<Worker> me) {
    std::unique_lock lock(self->mutex);
    me->slot = currentCallSlot();
    for (;;) {
      self->wake.wait(lock, [&] { return self->closed || self->pending; });
      --self->idle;
      if (self->closed) break;
      Job job = std::move(*self->pending);
      self->pending.reset();
      const uint64_t number = self->pendingNumber;
      me->busy = true;
      lock.unlock();
      job([state = self.get(), number] { return state->newest != number || state->closed; });
      lock.lock();
      me->busy = false;
      ++self->idle;
    }
    self->workers.remove(me);
    self->ended.notify_all();
  }
};

NewestJobs::NewestJobs(int maxThreads) : state(std::make_shared<State>(maxThreads)) {}

NewestJobs::~NewestJobs() { close(); }

uint64_t NewestJobs::post(Job job) {
  const std::lock_guard lock(state->mutex);
  const uint64_t number = ++state->newest;
  if (state->closed) return number;
  state->pending = std::move(job);
  state->pendingNumber = number;
  if (state->workers.empty()) state->spawn(state);
  state->lookAfterPending(state);
  return number;
}

uint64_t NewestJobs::newest() const { return state->newest; }

void NewestJobs::dropAll() {
  const std::lock_guard lock(state->mutex);
  ++state->newest;
  state->pending.reset();
}

bool NewestJobs::anyStuck() const {
  const std::lock_guard lock(state->mutex);
  return std::any_of(state->workers.begin(), state->workers.end(), [](const auto& worker) {
    return worker->busy && worker->slot && worker->slot->inCallLongerThan(kStuckAfter);
  });
}

void NewestJobs::poke() {
  const std::lock_guard lock(state->mutex);
  state->lookAfterPending(state);
}

bool NewestJobs::close() {
  std::unique_lock lock(state->mutex);
  state->closed = true;
  state->pending.reset();
  state->wake.notify_all();
  // Idle workers end at once; busy ones end when their job comes back.
  state->ended.wait(lock, [this] { return state->idle == 0; });
  return !state->workers.empty();
}

void SerialJobs::post(Job job) {
  std::unique_lock lock(mutex);
  if (!finishing && !worker.joinable()) {
    try {
      worker = std::thread(&SerialJobs::run, this);
    } catch (const std::system_error&) {
      finishing = true;
    }
  }
  if (finishing) {
    lock.unlock();
    return job();
  }
  jobs.push_back(std::move(job));
  wake.notify_one();
}

void SerialJobs::finish() {
  {
    const std::lock_guard lock(mutex);
    finishing = true;
    wake.notify_one();
  }
  if (worker.joinable()) worker.join();
}

void SerialJobs::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return finishing || !jobs.empty(); });
    if (jobs.empty()) return;
    Job job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace ostrel
