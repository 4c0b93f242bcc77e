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

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

enum class FlockFailure {
  None,                // the system's flock
  ByteRangeEmulation,  // "byte-range": an exclusive lock needs a descriptor open for writing, else EBADF (NFS)
  NoLocks,             // "no-locks": every lock fails with ENOLCK (no lock manager to ask)
};

inline constexpr const char* kFlockFailureVariable = "BRIVEL_FLOCK_FAILURE";

// The variables a child program's environment needs for flock to fail there as `failure` names
// ("byte-range", "no-locks"): the library at `library` preloaded and told which, and a
// sanitizer's runtime told that the preloaded library comes before it.
inline std::vector<std::pair<std::string, std::string>> flockFailureEnvironment(const std::string& library,
                                                                               const std::string& failure) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string options = sanitizer != nullptr && sanitizer[0] != '\0' ? std::string(sanitizer) + ":" : std::string();
  options += "verify_asan_link_order=0";
  return {{"LD_PRELOAD", library}, {kFlockFailureVariable, failure}, {"ASAN_OPTIONS", options}};
}

void setFlockFailure(FlockFailure failure);
// Runs `hook` with the descriptor before every flock call, as long as it is set (empty: none).
void setBeforeFlock(std::function<void(int descriptor)> hook);

}  // namespace platform::testing
