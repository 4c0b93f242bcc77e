/*
 * Keeps SIGINT and SIGTERM blocked, waits for either on a watching thread, then posts a stop of
 * the main loop to the main queue.
 */
#include "platform/dispatch/shutdown_signals.h"

#include <pthread.h>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/thread_labels.h"
#include "platform/dispatch/thread_start.h"

namespace platform {

ShutdownSignals::ShutdownSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

bool ShutdownSignals::startWatching() {
  return StartDetachedThread(
      [set = set_] {
        ThreadEntered();
        int received = 0;
        // The set is captured by copy, so the wait does not depend on this object staying alive.
        sigwait(&set, &received);
        DispatchQueue::main()->async([] { MainLoop::stop(); });
      },
      ThreadStack::shallow);
}

}  // namespace platform
