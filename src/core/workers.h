#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ostrel {

// Worker threads for requests of which only the newest of a kind matters:
// suggestions, picker reads, the status queries of launches. A job posted
// replaces one that no worker has taken yet; one already running learns
// from its own stale check that it was overtaken, and stops early.
//
// A worker may be held by a mount that stopped answering (mounts.h), which
// holds no more threads once it is stalled. A job that waits while every
// worker is held in a stalled call gets a new worker, up to maxThreads: a
// pool of n threads has one for what lies elsewhere as long as fewer than n
// mounts have stopped answering under it.
//
// The threads are detached and share their state with the pool, so nothing
// they reach goes away under them, and nothing ever waits for a held one.
class Pool {
 public:
  using Job = std::function<void()>;

  explicit Pool(int maxThreads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands the job to a worker, in place of one still waiting.
  void post(Job job);
  // Takes no more jobs, but the one waiting still runs: waits up to grace
  // for it and the running ones, then closes. Whether one still runs.
  bool finish(std::chrono::milliseconds grace);
  // Takes no more jobs: the waiting one is dropped and idle workers end.
  // Waits up to grace for the running ones; whether one still runs then.
  bool close(std::chrono::milliseconds grace = {});

 private:
  struct State;
  std::shared_ptr<State> state;
};

// One thread that runs jobs in the order posted, for work that must keep
// its order and may wait a long time, such as the history store behind
// another process's lock. It starts with the first job.
class SerialJobs {
 public:
  using Job = std::function<void()>;

  SerialJobs();
  // Takes no more jobs for the thread, and waits for none.
  ~SerialJobs();
  SerialJobs(const SerialJobs&) = delete;
  SerialJobs& operator=(const SerialJobs&) = delete;

  // Runs job after every job posted before it; at once, on the caller's
  // thread, when no thread can be had or after finish().
  void post(Job job);
  // Waits up to grace for every job posted to be done; the thread then
  // ends, and once they were done, it is waited for: what it keeps for
  // itself goes before the process's own end. Whether they were done.
  bool finish(std::chrono::milliseconds grace);

 private:
  struct State;
  std::shared_ptr<State> state;
  std::thread thread;  // under the state's lock
};

}  // namespace ostrel
