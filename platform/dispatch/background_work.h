// The end of the program's background work, for its stop.
#pragma once

#include "platform/dispatch/clock.h"

namespace platform {

// At the program's end, before its statics go: waits, at most `timeout`, until no block runs or
// waits on the queues' shared threads, so that background work still under way (an upload being
// built, a keychain write) does not meet the statics it reads being destroyed. Answers whether
// the threads became idle.
bool waitForBackgroundWork(Duration timeout);

}  // namespace platform
