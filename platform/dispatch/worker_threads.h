// WorkerThreads: a bounded set of threads for one component's own blocking work (the web
// server's requests), apart from the shared pool.
//
// A thread is started when a job waits and no thread is idle, up to `limit`, and ends after
// `idleLifetime` without a job unless it is one of the `keep()` count: an idle program holds
// those alone. A thread the system cannot give (a task or address-space limit) is simply not
// there: the jobs wait for the threads there are, and the next job tries again. shutdown() (also the destructor) lets the threads finish every
// job queued, waits until each has ended, and runs on the calling thread any job that none was
// left to take.
//
// Thread-safe; jobs may enqueue further jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/dispatch/clock.h"

namespace platform {

class WorkerThreads {
 public:
  WorkerThreads(size_t limit, Duration idleLifetime);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts threads until there are `count`, which then stay however long they are idle, so
  // that jobs are taken even when the system later gives no thread. False when they could not
  // all be started (those that did stay).
  [[nodiscard]] bool keep(size_t count);
  void enqueue(std::function<void()> job);
  void shutdown();
  // How many threads there are now.
  size_t threadCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
