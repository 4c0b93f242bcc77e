// Every thread of the process has an alternate signal stack of its own from its start, so that
// a fatal signal on it, a stack overflow too, has a stack to be handled on.
//
// Every program of the project links a `pthread_create` of the platform's (thread_create.cpp,
// added to each executable by the top-level CMakeLists.txt) that wraps the start routine of
// every thread, whoever starts it (std::thread, the platform's pools and timers, libraries such
// as the HTTP client's resolver): the thread takes its stack before any of its code runs,
// whether or not crash reporting is set up yet, and gives it back when it ends (a few are kept
// for the next threads, the rest unmapped). Where that wrapper is not linked (a plug-in loaded
// by a foreign host), the platform's own threads take theirs at their entry (`ThreadEntered`).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// The usable size of a thread's alternate signal stack; an inaccessible guard page lies below.
inline constexpr size_t kThreadSignalStackSize = 65536;

// Gives the calling thread an alternate signal stack of its own unless it has one already (its
// own, or one the program or a sanitizer installed): one an ended thread gave back, or a new
// mapping with a guard page below it. Disabled when the thread ends and given back (a
// thread_local destructor; taken at the thread's start, it runs after those of the thread's
// own code). False when none could be made. Cheap once the thread has one: no system call.
bool EnsureThreadSignalStack();

// How much stack a thread gets: the system's default (8 MB of address space, as `ulimit -s`
// says), or a small one for a thread whose work is known to be shallow (waiting on a signal,
// firing timers that only post work, watching the pool).
enum class ThreadStack { standard, shallow };
inline constexpr size_t kShallowThreadStackSize = 512 * 1024;

// Starts `body` on a detached thread of its own. False when the system gives no thread (a task
// limit, or no address space left for its stack): nothing runs then, `body` is dropped, and the
// caller goes on with the threads it has. Never throws for that, unlike std::thread.
[[nodiscard]] bool StartDetachedThread(std::function<void()> body, ThreadStack stack = ThreadStack::standard);

// Why the system just refused a thread with `error` (as pthread_create answers, EAGAIN for any
// shortage), as the user reads it: "memory ran out (...)" when no address space is left for a
// thread's stack, else the error's own text ("Resource temporarily unavailable": a task limit).
std::string ThreadStartFailureReason(int error);

// Fault injection for tests: the next `count` threads the process starts, whoever starts them
// (std::thread too), fail as when the system has none to give (EAGAIN); a negative count fails
// every start until this is called again. Honoured by the process's pthread_create.
void FailThreadStarts(int count);
// Whether the start under way is one to fail; takes one from the count.
bool ThreadStartShouldFail();

}  // namespace platform
