#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {

// Whether the work a job does has been overtaken by a newer job.
using StaleCheck = std::function<bool()>;

// Worker threads for jobs of which only the newest matters, such as the
// suggestions for what the user has typed. A posted job replaces one that
// no worker has taken yet; a job already running learns from its stale
// check that a newer one exists and stops early.
//
// A worker can be stuck in a file system that stopped answering. When the
// newest job waits behind workers stuck in calls, their mounts are marked as
// hung and a new worker takes the job, up to maxThreads in all.
//
// The threads are detached and share the state with this object, so nothing
// they reach goes away under them; once closed, idle workers end.
class NewestJobs {
 public:
  using Job = std::function<void(const StaleCheck& stale)>;

  explicit NewestJobs(int maxThreads);
  ~NewestJobs();
  NewestJobs(const NewestJobs&) = delete;
  NewestJobs& operator=(const NewestJobs&) = delete;

  // Hands the job to a worker, replacing one still waiting; its number.
  uint64_t post(Job job);
  // The number of the newest job posted.
  uint64_t newest() const;
  // Makes every job posted so far stale, as a newer one would.
  void dropAll();
  // Looks after a job that waits: marks the mounts of workers stuck in a
  // call and lets a new worker take it. Posting does this too; call it
  // again while an answer is overdue.
  void poke();
  // Whether a worker has been inside one call for longer than a call that
  // comes back takes: its job will not be answered until the call returns.
  bool anyStuck() const;
  // Takes no more jobs: the waiting one is dropped, running ones turn stale
  // and idle workers end. Whether a worker is still inside a job.
  bool close();

 private:
  struct State;
  std::shared_ptr<State> state;
};

// One thread that runs jobs in the order posted, for work that must keep its
// order and may wait a long time, such as the history store behind another
// process's lock.
class SerialJobs {
 public:
  using Job = std::function<void()>;

  SerialJobs() = default;
  ~SerialJobs() { finish(); }
  SerialJobs(const SerialJobs&) = delete;
  SerialJobs& operator=(const SerialJobs&) = delete;

  // Runs job after every job posted before it; at once, on the caller's
  // thread, when no thread can be had.
  void post(Job job);
  // Runs what is posted to its end, then the thread ends. Later jobs run on
  // the caller's thread.
  void finish();

 private:
  void run();

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool finishing = false;
  std::thread worker;
};

}  // namespace ostrel
