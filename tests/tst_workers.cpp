#include <QtTest>
#include <atomic>
#include <future>
#include <thread>

#include "core/mounts.h"
#include "core/workers.h"
#include "ui/inbox.h"

using namespace ostrel;

namespace {

// Holds a call on a mount from a thread of its own until released.
class HeldCall {
 public:
  HeldCall(Mounts& mounts, MountId mount)
      : thread([this, &mounts, mount] {
          const Mounts::Call call(mounts, mount);
          started.set_value();
          released.get_future().wait();
        }) {
    started.get_future().wait();
  }
  ~HeldCall() { release(); }

  void release() {
    if (!thread.joinable()) return;
    released.set_value();
    thread.join();
  }

 private:
  std::promise<void> started;
  std::promise<void> released;
  std::thread thread;
};

}  // namespace

// The worker threads, the rule for calls that do not come back, and the
// one way answers come back to the UI thread.
class TestWorkers : public QObject {
  Q_OBJECT

 private slots:
  // A job waiting for a worker is replaced by a newer one.
  void newestWaitingJobWins() {
    Pool jobs(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<int> ran{0};
    jobs.post([&] {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    jobs.post([&] { ran += 1; });
    jobs.post([&] { ran += 10; });
    release.set_value();
    QTRY_COMPARE(ran.load(), 10);
    QVERIFY(!jobs.close(std::chrono::seconds(5)));
  }

  // A call that has gone unanswered for a while stalls its mount, and no
  // other; whoever waits for the mount hears when the call comes back.
  void unansweredCallStallsItsMountUntilItComesBack() {
    Mounts mounts;
    const MountId held = mounts.mountOf("/proc");
    const MountId other = mounts.mountOf("/");
    QVERIFY(held != other);
    HeldCall call(mounts, held);
    QVERIFY(!mounts.stalled(held));  // not yet overdue
    QTRY_VERIFY(mounts.stalled(held));
    QVERIFY(!mounts.stalled(other));
    std::atomic<int> told{0};
    mounts.whenAnswering(held, [&] { ++told; });
    mounts.whenAnswering(other, [&] { told += 10; });  // not stalled: at once
    QCOMPARE(told.load(), 10);
    call.release();
    QCOMPARE(told.load(), 11);
    QVERIFY(!mounts.stalled(held));
  }

  // A job that waits while every worker is held in a stalled call gets a
  // new worker; a pool never grows while one of its workers still answers.
  void heldWorkerIsJoinedByANewOne() {
    Mounts mounts;
    Pool jobs(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> inCall;
    jobs.post([&] {
      const Mounts::Call call(mounts, mounts.mountOf("/proc"));
      inCall.set_value();
      released.wait();
    });
    inCall.get_future().wait();
    std::atomic<bool> served{false};
    jobs.post([&] { served = true; });
    QTRY_VERIFY(served.load());
    release.set_value();
    QVERIFY(!jobs.close(std::chrono::seconds(5)));
  }

  // The end waits for a job asked for, within its grace, and drops none
  // waiting; a job held past it is not waited for.
  void finishRunsTheWaitingJobWithinItsGrace() {
    Pool jobs(1);
    std::atomic<bool> ran{false};
    jobs.post([&] { ran = true; });
    QVERIFY(!jobs.finish(std::chrono::seconds(5)));
    QVERIFY(ran.load());

    Pool held(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    held.post([released] { released.wait(); });
    QVERIFY(held.finish(std::chrono::milliseconds(50)));
    release.set_value();
  }

  // The store's jobs keep their order; the end waits for them within its
  // grace, and says so when one is held past it.
  void serialJobsKeepTheirOrder() {
    SerialJobs store;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) store.post([&order, i] { order.push_back(i); });
    QVERIFY(store.finish(std::chrono::seconds(5)));
    QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4}));

    SerialJobs held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    held.post([released] { released.wait(); });
    QVERIFY(!held.finish(std::chrono::milliseconds(50)));
    release.set_value();
  }

  // A thread whose jobs are done has ended when finish() says so: what it
  // keeps for itself, as Qt keeps a font cache for each thread, is gone
  // before the process's own end begins.
  void finishedThreadHasEnded() {
    struct Slow {
      std::atomic<bool>* gone;
      ~Slow() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *gone = true;
      }
    };
    static std::atomic<bool> gone = false;
    SerialJobs store;
    store.post([] { thread_local Slow kept{&gone}; });
    QVERIFY(store.finish(std::chrono::seconds(5)));
    QVERIFY(gone);
  }

  // An answer reaches the UI thread only while its ticket is the newest of
  // its line; the worker's stale check says the same. Nothing runs once
  // the inbox is closed.
  void onlyTheNewestAnswerIsTaken() {
    const Inbox inbox = Inbox::open();
    const Inbox::Line line;
    const Inbox::Line::Ticket first = line.draw();
    const StaleCheck firstStale = line.staleCheck(first);
    QVERIFY(!firstStale());
    const Inbox::Line::Ticket second = line.draw();
    QVERIFY(firstStale());
    QStringList taken;
    std::thread worker([&] {
      inbox.answer(line, first, [&] { taken << "first"; });
      inbox.answer(line, second, [&] { taken << "second"; });
    });
    worker.join();
    QTRY_COMPARE(taken, QStringList{"second"});
    inbox.close();
    inbox.post([&] { taken << "after"; });
    QCoreApplication::sendPostedEvents();
    QCOMPARE(taken, QStringList{"second"});
  }

  // Before queueing starts, a notification runs inside the call that caused
  // it; after, once the current handler has returned.
  void notificationsQueueOnceAsked() {
    const Inbox inbox = Inbox::open();
    int ran = 0;
    inbox.notify([&] { ++ran; });
    QCOMPARE(ran, 1);
    inbox.startQueueing();
    inbox.notify([&] { ++ran; });
    QCOMPARE(ran, 1);
    QTRY_COMPARE(ran, 2);
    inbox.close();
  }
};

QTEST_GUILESS_MAIN(TestWorkers)
#include "tst_workers.moc"
