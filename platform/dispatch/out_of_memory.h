// What a program does when an allocation finds no memory left: under a cap on its address space
// (ulimit -v), or on a machine that does not overcommit.
//
// A program installs the process's handler for operator new with `OutOfMemory::install`, before
// any other code of its own runs. Without it a std::bad_alloc would end the process through
// std::terminate wherever nothing catches it (at the top of a thread, in a noexcept function or
// a destructor), which crash reporting records as a crash before SIGABRT; and most code is not
// made to be cut short at any allocation (a screen's state, a list's bookkeeping). So:
// - Work that can fail on its own and unwinds cleanly (answering a request on the server's own
//   threads, writing a save's rows) runs through `failAlone`: an allocation that fails there
//   throws std::bad_alloc, `failAlone` catches it and answers false, and the caller answers that
//   work as failed while the program goes on.
// - Work that must not be cut short (an action, a render) starts only where `hasRoomFor` the most
//   it takes; a request without that room is refused, nothing done.
// - Anywhere else the handler ends the program itself, with one line on standard error
//   ("<program>: memory ran out ...") and exit status 1, never by a signal: while the program
//   starts (before `serving()`), at once (_exit): nothing has been changed yet; once it serves,
//   in order: it gives back the reserve of address space kept for this, so that the allocation
//   under way tries again and goes on where it was, calls the program's stop, and the stop saves
//   what is unsaved as on any stop; main() then ends with status 1 (`ranOut()`). Each thread gets
//   that one more try; a thread that runs short again ends the program at once.
// Libraries that report a failed malloc themselves (SQLite, ICU, libcurl, OpenSSL) are not
// concerned: their failures reach their callers as errors like any other.
//
//   int main() {
//     platform::OutOfMemory::install("brivel", &askForTheStop);   // before anything else
//     ...                                                          // the start
//     platform::OutOfMemory::serving();
//     platform::MainLoop::run();
//     ...                                                          // the stop, saving
//     return platform::OutOfMemory::ranOut() ? 1 : 0;
//   }
//
//   if (!platform::OutOfMemory::failAlone([&] { answer = answerFor(request); })) answer = kNoMemory;
//
// Threads: any. The handler takes no lock and allocates nothing; `failAlone` holds for the
// calling thread only.
#pragma once

#include <cstddef>
#include <new>

namespace platform {

class OutOfMemory {
 public:
  // Installs the handler for the program named `program` (a text that lives as long as the
  // process), with `stop` to ask for the program's ordinary stop once it serves. `stop` runs on
  // whichever thread ran out, possibly holding any lock: it must take none and allocate nothing
  // (raising SIGTERM for platform::ShutdownSignals, say).
  static void install(const char* program, void (*stop)());
  // The program serves from now on: keeps the reserve, and memory running out outside
  // `failAlone` stops it in order rather than at once.
  static void serving();
  // Whether memory ran out outside `failAlone` and the program is stopping for it.
  static bool ranOut();

  // Whether `bytes` more of address space can be had now: always true without a cap on it, where
  // running short cannot be foreseen. For work that must not be cut short where an allocation
  // fails (what screens and models do): started only with room for it, it does not run out.
  static bool hasRoomFor(size_t bytes);

  // Runs `work`; an allocation that fails in it throws std::bad_alloc out of the allocation,
  // which ends `work` there. False when memory ran out so.
  template <class Work>
  [[nodiscard]] static bool failAlone(Work&& work) {
    try {
      Scope scope;
      work();
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The address space kept for the stop, which `serving()` takes.
  static constexpr size_t kReserveBytes = size_t{8} << 20;

  // What operator new calls when malloc gives nothing: the handler above. Tests call it as
  // operator new would, to run out of memory where the sanitizers' allocator never calls it.
  static void handle();
  // For tests: forgets the reserve, the phase and any ran-out state (not the handler).
  static void resetForTesting();
  // Fault injection for tests: while set, hasRoomFor answers false, as under a cap with no room.
  static void failRoomChecksForTesting(bool fail);

 private:
  // While one is alive on a thread, running out there throws.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};

}  // namespace platform
