// When the system gives no more threads (a task limit, no address space left for a stack), the
// shared pool and a component's WorkerThreads run their work on the threads they have and start
// more once they can; nothing throws. Thread starts are failed through the process's
// pthread_create (FailThreadStarts), as std::thread's would under a real limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dispatch/out_of_memory.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/thread_start.h"
#include "platform/dispatch/worker_threads.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Fails every thread start while it lives.
struct NoThreadsStart {
  NoThreadsStart() { FailThreadStarts(-1); }
  ~NoThreadsStart() { FailThreadStarts(0); }
};

// Waits (bounded) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadLimits, AFailedStartIsReportedAndRunsNothing) {
  std::atomic<bool> ran{false};
  {
    NoThreadsStart none;
    EXPECT_FALSE(StartDetachedThread([&] { ran = true; }));
    EXPECT_THROW(std::thread([] {}).join(), std::system_error) << "std::thread meets the same failure";
  }
  DispatchSemaphore done(0);
  ASSERT_TRUE(StartDetachedThread([&] { done.signal(); }, ThreadStack::shallow));
  EXPECT_TRUE(done.wait(30s));
  EXPECT_FALSE(ran);
}

// A start refused for want of address space says that memory ran out; one refused by a task
// limit says what the system said.
TEST(ThreadLimits, AFailedStartIsNamedForWhatRanOut) {
  EXPECT_EQ(ThreadStartFailureReason(EAGAIN), std::strerror(EAGAIN));
  OutOfMemory::failRoomChecksForTesting(true);
  EXPECT_EQ(ThreadStartFailureReason(EAGAIN), "memory ran out (no address space is left for its stack)");
  OutOfMemory::failRoomChecksForTesting(false);
}

TEST(ThreadLimits, ThePoolRunsItsWorkOnTheWorkersItHasWhenNoMoreStart) {
  // The pool has a worker, and a serial queue its drainer.
  auto global = DispatchQueue::global();
  auto serial = DispatchQueue::makeSerial("thread-limits");
  DispatchSemaphore ready(0);
  global->async([&] { ready.signal(); });
  ASSERT_TRUE(ready.wait(30s));

  NoThreadsStart none;
  constexpr int kTasks = 200;
  std::atomic<int> ran{0};
  DispatchSemaphore done(0);
  for (int i = 0; i < kTasks; ++i) {
    auto& queue = i % 2 == 0 ? global : serial;
    queue->async([&] {
      if (++ran == kTasks) done.signal();
    });
  }
  EXPECT_TRUE(done.wait(60s)) << ran << " of " << kTasks << " tasks ran";
}

TEST(ThreadLimits, WorkerThreadsStartOnDemandUpToTheirLimitAndEndWhenIdle) {
  WorkerThreads workers(2, 10ms);
  EXPECT_EQ(workers.threadCount(), 0u) << "no thread before the first job";
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, finished = 0;
  bool release = false;
  for (int i = 0; i < 5; ++i) {
    workers.enqueue([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      ++finished;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == 2; }));
    EXPECT_EQ(workers.threadCount(), 2u) << "two jobs run at once, the rest wait";
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == 5; }));
  }
  EXPECT_TRUE(eventually([&] { return workers.threadCount() == 0; })) << "idle threads end";
}

TEST(ThreadLimits, WorkerThreadsWaitForAThreadWhenNoneStarts) {
  WorkerThreads workers(4, 20s);
  std::atomic<int> ran{0};
  {
    NoThreadsStart none;
    for (int i = 0; i < 3; ++i) workers.enqueue([&] { ++ran; });
    EXPECT_EQ(workers.threadCount(), 0u);
  }
  EXPECT_EQ(ran, 0) << "no thread, nothing ran";
  // The next job starts a thread, which takes the waiting ones too.
  workers.enqueue([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == 4; })) << ran;

  // A kept thread outlasts its idle lifetime and takes the jobs while no other starts.
  WorkerThreads kept(4, 1ms);
  ASSERT_TRUE(kept.keep(1));
  {
    NoThreadsStart none;
    std::this_thread::sleep_for(20ms);  // well past the idle lifetime: the kept thread stays
    for (int i = 0; i < 3; ++i) kept.enqueue([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran == 7; })) << ran;
    EXPECT_EQ(kept.threadCount(), 1u);
  }

  // A shutdown with jobs that no thread could take runs them itself.
  WorkerThreads stranded(4, 20s);
  {
    NoThreadsStart none;
    stranded.enqueue([&] { ++ran; });
  }
  stranded.shutdown();
  EXPECT_EQ(ran, 8);
}

}  // namespace
}  // namespace platform
