// Memory running out: work run through failAlone fails alone and the thread goes on; anywhere
// else the program ends with one line and status 1, at once while it starts, in order (the
// reserve given back, its stop asked for, the allocation let go on) once it serves; never by a
// signal. The tests call the handler as operator new does when malloc gives nothing (a
// sanitizer's allocator never calls it); where there is no sanitizer, a real allocation past a
// real cap does too.
#include "platform/dispatch/out_of_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What a program's stop does here: says so, the way a stop asked for from the handler may
// (no lock, no allocation).
void sayTheStopWasAsked() {
  constexpr char kAsked[] = "the stop was asked for\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kAsked, sizeof kAsked - 1);
}

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    previous_ = std::get_new_handler();
    OutOfMemory::install("memory-test", &sayTheStopWasAsked);
  }
  void TearDown() override {
    OutOfMemory::resetForTesting();
    std::set_new_handler(previous_);
  }

  std::new_handler previous_ = nullptr;
};

TEST_F(OutOfMemoryTest, WorkRunningOutFailsAloneAndTheThreadGoesOn) {
  int steps = 0;
  EXPECT_FALSE(OutOfMemory::failAlone([&] {
    ++steps;
    OutOfMemory::handle();
    ++steps;
  }));
  EXPECT_EQ(steps, 1) << "the work ends where its allocation failed";
  // Nested work fails alone inside the work around it, which goes on.
  EXPECT_TRUE(OutOfMemory::failAlone([&] {
    EXPECT_FALSE(OutOfMemory::failAlone([] { OutOfMemory::handle(); }));
    ++steps;
  }));
  EXPECT_EQ(steps, 2);
  // Other exceptions are not its business.
  EXPECT_THROW((void)OutOfMemory::failAlone([] { throw std::runtime_error("not memory"); }), std::runtime_error);
  EXPECT_FALSE(OutOfMemory::ranOut());
}

// Outside failAlone, and where an allocation that failed would throw through std::terminate (a
// destructor run while another exception unwinds, inside failAlone even), the start ends with its
// line instead.
TEST_F(OutOfMemoryTest, WhileStartingItEndsAtOnceWithOneLine) {
  constexpr const char* kLine = "^memory-test: memory ran out while it was starting\n$";
  EXPECT_EXIT(OutOfMemory::handle(), ::testing::ExitedWithCode(1), kLine);
  // failAlone holds for its own thread only.
  EXPECT_EXIT((void)OutOfMemory::failAlone([] { std::thread([] { OutOfMemory::handle(); }).join(); }),
              ::testing::ExitedWithCode(1), kLine);
  struct AllocatesWhenDestroyed {
    ~AllocatesWhenDestroyed() { OutOfMemory::handle(); }
  };
  EXPECT_EXIT((void)OutOfMemory::failAlone([] {
                AllocatesWhenDestroyed unwound;
                throw std::runtime_error("another failure");
              }),
              ::testing::ExitedWithCode(1), kLine);
}

TEST_F(OutOfMemoryTest, OnceServingItGivesBackItsReserveAsksForTheStopAndLetsTheAllocationGoOn) {
  EXPECT_EXIT(
      {
        OutOfMemory::serving();
        OutOfMemory::handle();
        if (OutOfMemory::ranOut()) std::fputs("the allocation went on\n", stderr);
        // Another thread tries once more in what the first gave back, then ends it.
        std::thread([] {
          OutOfMemory::handle();
          std::fputs("the other allocation went on\n", stderr);
          OutOfMemory::handle();
        }).join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^memory-test: memory ran out, so it stops\nthe stop was asked for\nthe allocation went on\nthe other allocation "
      "went on\n$");
}

// Whether a mapping of `bytes` more can be had now.
bool mappable(size_t bytes) {
  void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
  return true;
}

// Caps the process's address space `bytes` above what it holds now; exits 2 when it cannot.
void capAddressSpaceAbove(rlim_t bytes) {
  rlim_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit cap{};
  cap.rlim_cur = pages * static_cast<rlim_t>(::getpagesize()) + bytes;
  cap.rlim_max = RLIM_INFINITY;
  if (::setrlimit(RLIMIT_AS, &cap) != 0) std::exit(2);
}

// Under a cap 48 MB above what the process holds: the room told as it is, the 8 MB reserve kept
// once serving, and given back when memory runs out. Says what it found, and exits 3.
void measureTheReserveUnderACap() {
  capAddressSpaceAbove(rlim_t{48} << 20);
  const bool room = OutOfMemory::hasRoomFor(size_t{44} << 20) && !OutOfMemory::hasRoomFor(size_t{52} << 20);
  OutOfMemory::serving();
  const bool kept = !mappable(size_t{44} << 20) && mappable(size_t{32} << 20);
  OutOfMemory::handle();
  const bool givenBack = mappable(size_t{44} << 20);
  std::fprintf(stderr, "room %d, reserve kept %d, given back %d\n", room, kept, givenBack);
  std::exit(3);
}

TEST_F(OutOfMemoryTest, TheReserveAndTheRoomAreAddressSpaceUnderACap) {
  EXPECT_TRUE(OutOfMemory::hasRoomFor(size_t{1} << 40)) << "without a cap, room cannot be foreseen";
  OutOfMemory::failRoomChecksForTesting(true);
  EXPECT_FALSE(OutOfMemory::hasRoomFor(1));
  OutOfMemory::failRoomChecksForTesting(false);
  EXPECT_EXIT(measureTheReserveUnderACap(), ::testing::ExitedWithCode(3), "room 1, reserve kept 1, given back 1\n$");
}

// An allocation operator new cannot make under a cap 16 MB above what the process holds.
void allocatePastACap() {
  capAddressSpaceAbove(rlim_t{16} << 20);
  volatile char* large = new char[size_t{64} << 20];
  large[0] = 1;
  std::exit(0);
}

TEST_F(OutOfMemoryTest, ARealAllocationPastTheCapEndsTheStartWithItsLine) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator never calls the handler";
  EXPECT_EXIT(allocatePastACap(), ::testing::ExitedWithCode(1),
              "^memory-test: memory ran out while it was starting \\(its address space is limited: ulimit -v "
              "[0-9]+\\)\n$");
}

}  // namespace
}  // namespace platform
