// flock(2) failing as some file systems make it fail, for tests of the data folder lock.
//
// The library platform_flock_failure defines flock itself and passes every call on to the
// system's until told otherwise. A test program that links it is told with setFlockFailure; a
// child program is told by preloading the library (LD_PRELOAD) with the environment variable
// BRIVEL_FLOCK_FAILURE set to one of the names below (setFlockFailure wins over it).
//
//   setFlockFailure(FlockFailure::ByteRangeEmulation);   // folders can no longer be locked
//   auto lock = platform::DataFolderLock::acquire(folder);
//   setFlockFailure(FlockFailure::None);
//
// Threads: set it while no other thread locks anything.
#pragma once

#include <functional>

namespace platform::testing {

enum class FlockFailure {
  None,                // the system's flock
  ByteRangeEmulation,  // "byte-range": an exclusive lock needs a descriptor open for writing, else EBADF (NFS)
  NoLocks,             // "no-locks": every lock fails with ENOLCK (no lock manager to ask)
};

inline constexpr const char* kFlockFailureVariable = "BRIVEL_FLOCK_FAILURE";

void setFlockFailure(FlockFailure failure);
// Runs `hook` with the descriptor before every flock call, as long as it is set (empty: none).
void setBeforeFlock(std::function<void(int descriptor)> hook);

}  // namespace platform::testing
