#include "platform/testing/environment.h"

#include <stdlib.h>

#include <cstdlib>

#include "platform/foundation/paths.h"
#include "platform/process_state/process_state.h"

namespace platform::testing {

Environment::Environment(const std::string& prefix) : root_(prefix), temporary_(prefix + "-tmp") {
  resetProcessState();
  FileLocations::setDataDirectory(dataDirectory());
  // Unset means /tmp to every reader; the variable stays set afterwards, so that later tests
  // replace its value in place rather than grow the environment under threads that read it.
  const char* previous = std::getenv("TMPDIR");
  previousTemporaryDirectory_ = previous != nullptr && previous[0] != '\0' ? previous : "/tmp";
  ::setenv("TMPDIR", temporaryDirectory().c_str(), 1);
}

Environment::~Environment() {
  resetProcessState();
  ::setenv("TMPDIR", previousTemporaryDirectory_.c_str(), 1);
}

void Environment::relaunch() {
  resetProcessState();
  FileLocations::setDataDirectory(dataDirectory());
}

}  // namespace platform::testing
