/*
 * Replaces flock so tests can make it fail on demand. Each call first runs the hook set by
 * setBeforeFlock. It then applies the failure picked by setFlockFailure or, when none was picked,
 * the one named in the environment. Otherwise it forwards to the next flock in symbol lookup
 * order.
 */
#include "platform/foundation/tests/flock_failure.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace platform::testing {
namespace {

// A function-local static is built on first use, so a flock call made while other statics are
// still being initialized still finds a constructed value.
std::optional<FlockFailure>& chosen() {
  static std::optional<FlockFailure> failure;
  return failure;
}

std::function<void(int)>& beforeFlock() {
  static std::function<void(int)> hook;
  return hook;
}

// A failure picked in code wins. The environment is read again on every call, and an unrecognized
// name means None.
FlockFailure currentFailure() {
  if (chosen()) return *chosen();
  const char* named = std::getenv(kFlockFailureVariable);
  if (named == nullptr) return FlockFailure::None;
  if (std::string_view(named) == "byte-range") return FlockFailure::ByteRangeEmulation;
  if (std::string_view(named) == "no-locks") return FlockFailure::NoLocks;
  return FlockFailure::None;
}

}  // namespace

void setFlockFailure(FlockFailure failure) { chosen() = failure; }

void setBeforeFlock(std::function<void(int)> hook) { beforeFlock() = std::move(hook); }

}  // namespace platform::testing

extern "C" __attribute__((visibility("default"))) int flock(int descriptor, int operation) noexcept {
  using platform::testing::FlockFailure;
  if (auto& hook = platform::testing::beforeFlock()) hook(descriptor);
  switch (platform::testing::currentFailure()) {
    case FlockFailure::None:
      break;
    case FlockFailure::ByteRangeEmulation: {
      const int mode = ::fcntl(descriptor, F_GETFL);
      // Only an exclusive request on a read-only descriptor fails. If F_GETFL itself fails, the
      // call goes through.
      if ((operation & LOCK_EX) != 0 && mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
      }
      break;
    }
    case FlockFailure::NoLocks:
      // Unlock requests still reach the system.
      if ((operation & LOCK_UN) == 0) {
        errno = ENOLCK;
        return -1;
      }
      break;
  }
  using Flock = int (*)(int, int);
  // Resolved once, by the first call that gets here. RTLD_NEXT skips this definition, so the call
  // never comes back to itself.
  static const auto system = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  return system(descriptor, operation);
}
