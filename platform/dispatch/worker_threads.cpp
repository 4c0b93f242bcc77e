/*
 * Keeps the queue, counts and flags in a State that each thread shares by pointer, so a thread
 * still leaving after the object is gone has its mutex. enqueue queues a job and starts a thread
 * when jobs outnumber idle threads and the limit allows; otherwise it wakes one waiting thread.
 * Each thread runs State::run, taking jobs under the lock and running them outside it. shutdown
 * sets stopping, waits for the count to reach zero, then runs leftovers on the caller.
 */
#include "platform/dispatch/worker_threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/dispatch/thread_labels.h"
#include "platform/dispatch/thread_start.h"

namespace platform {

// Shared with the threads, so that one still on its way out never touches a freed object.
struct WorkerThreads::State {
  const size_t limit;
  const Duration idleLifetime;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;
  size_t idle = 0;
  size_t kept = 0;   // threads that stay when idle
  bool stopping = false;

  // A limit of 0 becomes 1, so a first job can still start a thread.
  State(size_t limit, Duration idleLifetime) : limit(std::max<size_t>(limit, 1)), idleLifetime(idleLifetime) {}

  static void run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->jobs.empty()) {
        if (state->stopping) break;
        ++state->idle;
        const bool woke = state->work.wait_for(lock, state->idleLifetime,
                                               [&] { return !state->jobs.empty() || state->stopping; });
        --state->idle;
        // Only a timeout ends a thread, and only above the kept count: with kept 1 and threads 1,
        // the last one waits again.
        if (!woke && state->threads > state->kept) break;
        continue;
      }
      std::function<void()> job = std::move(state->jobs.front());
      state->jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;   // its captures go outside the lock
      lock.lock();
    }
    --state->threads;
    state->ended.notify_all();
  }

  // Under the lock.
  bool startThread(const std::shared_ptr<State>& self) {
    // The copied pointer keeps State alive for the thread's whole run.
    if (!StartDetachedThread([self] {
          ThreadEntered();
          run(self);
        })) {
      return false;
    }
    // Counted only on success: a failed start leaves the job queued for existing threads or the
    // next enqueue.
    ++threads;
    return true;
  }
};

WorkerThreads::WorkerThreads(size_t limit, Duration idleLifetime)
    : state_(std::make_shared<State>(limit, idleLifetime)) {}

WorkerThreads::~WorkerThreads() { shutdown(); }

bool WorkerThreads::keep(size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->kept = std::min(count, state_->limit);
  while (state_->threads < state_->kept) {
    if (state_->stopping || !state_->startThread(state_)) return false;
  }
  return true;
}

void WorkerThreads::enqueue(std::function<void()> job) {
  std::lock_guard lock(state_->mutex);
  state_->jobs.push_back(std::move(job));
  if (state_->jobs.size() > state_->idle && state_->threads < state_->limit && !state_->stopping &&
      state_->startThread(state_)) {
    return;
  }
  // Reached also when no thread started, so an idle one, if any, takes the job.
  state_->work.notify_one();
}

void WorkerThreads::shutdown() {
  std::deque<std::function<void()>> left;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
    // Threads leave only once the queue is empty, so anything left here had no thread to take it.
    state_->ended.wait(lock, [&] { return state_->threads == 0; });
    left.swap(state_->jobs);
  }
  for (auto& job : left) job();
}

size_t WorkerThreads::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace platform
