#include "platform/dispatch/out_of_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>

namespace platform {

namespace {

const char* gProgram = "program";
void (*gStop)() = nullptr;
std::atomic<bool> gServing{false};
// Set by the first thread to run out outside failAlone; `gTold` once its line is written.
std::atomic<bool> gRanOut{false};
std::atomic<bool> gTold{false};
std::atomic<void*> gReserve{nullptr};
std::atomic<bool> gRoomChecksFail{false};
thread_local int tFailingAlone = 0;
// Whether this thread has had its one more try since memory ran out.
thread_local bool tTriedAgain = false;

// "<program>: <what>\n" in one write, from a buffer on the stack; with the cap on the address
// space where there is one, in the units ulimit -v takes.
void tell(const char* what) {
  char line[256];
  size_t length = 0;
  auto append = [&](const char* part) {
    const size_t size = std::min(std::strlen(part), sizeof line - 1 - length);
    std::memcpy(line + length, part, size);
    length += size;
  };
  append(gProgram);
  append(": ");
  append(what);
  rlimit cap{};
  if (::getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY) {
    char number[24] = {};
    std::to_chars(number, number + sizeof number - 1, cap.rlim_cur / 1024);
    append(" (its address space is limited: ulimit -v ");
    append(number);
    append(")");
  }
  line[length++] = '\n';
  for (size_t written = 0; written < length;) {
    const ssize_t n = ::write(STDERR_FILENO, line + written, length - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
}

// The first thread to run out tells; the others wait until it has, so that the line is out
// before any of them ends the process.
bool tellOnce(const char* what) {
  if (gRanOut.exchange(true)) {
    while (!gTold.load()) ::usleep(1000);
    return false;
  }
  tell(what);
  gTold.store(true);
  return true;
}

}  // namespace

OutOfMemory::Scope::Scope() { ++tFailingAlone; }
OutOfMemory::Scope::~Scope() { --tFailingAlone; }

void OutOfMemory::install(const char* program, void (*stop)()) {
  gProgram = program;
  gStop = stop;
  std::set_new_handler(&OutOfMemory::handle);
}

void OutOfMemory::serving() {
  // Address space only: nothing is touched, so it costs no memory while it is kept.
  void* reserve = ::mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserve != MAP_FAILED) {
    if (void* earlier = gReserve.exchange(reserve)) ::munmap(earlier, kReserveBytes);
  }
  gServing.store(true);
}

bool OutOfMemory::ranOut() { return gRanOut.load(); }

bool OutOfMemory::hasRoomFor(size_t bytes) {
  if (gRoomChecksFail.load(std::memory_order_relaxed)) return false;
  rlimit cap{};
  if (::getrlimit(RLIMIT_AS, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY) return true;
  // The cap counts every mapping, whatever it holds: a mapping of that size tells.
  void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
  return true;
}

void OutOfMemory::handle() {
  // An allocation of a destructor run while an exception unwinds would end in std::terminate
  // if it threw: that one stops the program as outside failAlone.
  if (tFailingAlone > 0 && std::uncaught_exceptions() == 0) throw std::bad_alloc();
  if (!gServing.load()) {
    tellOnce("memory ran out while it was starting");
    ::_exit(1);
  }
  // Once serving, each thread's first shortage lets its allocation try again, in what the
  // reserve frees; the first of all asks for the stop. A thread short again ends the program.
  if (void* reserve = gReserve.exchange(nullptr)) ::munmap(reserve, kReserveBytes);
  if (!tTriedAgain) {
    tTriedAgain = true;
    if (tellOnce("memory ran out, so it stops") && gStop != nullptr) gStop();
    return;  // operator new tries the allocation again
  }
  tellOnce("memory ran out, so it stops");
  ::_exit(1);
}

void OutOfMemory::resetForTesting() {
  if (void* reserve = gReserve.exchange(nullptr)) ::munmap(reserve, kReserveBytes);
  gServing.store(false);
  gRanOut.store(false);
  gTold.store(false);
}

void OutOfMemory::failRoomChecksForTesting(bool fail) { gRoomChecksFail.store(fail); }

}  // namespace platform
