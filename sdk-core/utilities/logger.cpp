/*
 * Implements both logging layers over one state that lives for the whole process. A caller checks
 * the drop rule against atomics, builds the line with the version prefix, and queues it on a
 * serial queue; that queue applies the client filter and writes to the system log, standard error
 * and the sink. Set-up is lazy and runs once: the utility set-up opens the system log, makes the
 * queue and seeds the filter, and the SDK set-up adds the prefix, launch arguments and persisted
 * debug mode in front of it. Filter and standard-error changes also travel through the queue, so
 * they keep call order with lines already queued. A process-state reset flushes and undoes both
 * set-ups but keeps the queue.
 */
#include "sdk-core/utilities/logger.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/dispatch/once.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/defaults.h"
#include "platform/process_state/process_state.h"
#include "sdk-core/utilities/environment.h"

namespace {

constexpr const char* kFacility = "ziz.ozudor.utilities.logger";

struct UtilityState {
  // Read on the caller's thread by shouldWrite, while filterLevel is its copy on the queue. A
  // level change therefore affects new calls at once, but affects queued lines only once the
  // queued change runs.
  std::atomic<int> maximumLevel{static_cast<int>(UTLLoggerLevel::Notice)};
  std::atomic<bool> debugMode{false};
  // The client's filter: levels 0 up to it reach the outputs. Changed on the queue only.
  std::atomic<int> filterLevel{static_cast<int>(UTLLoggerLevel::Notice)};
  std::atomic<bool> standardError{false};
  std::mutex mutex;  // guards versionPrefix and sink
  std::string versionPrefix;
  UTLLoggerSink sink;
  platform::OnceFlag setUp;
  std::shared_ptr<platform::DispatchQueue> queue;
};

void resetLogger();

UtilityState& utility() {
  // The reset is registered on first use. The state is never deleted, so queued blocks and late
  // callers never find it destroyed.
  static UtilityState* state = [] {
    platform::addProcessStateReset(&resetLogger);
    return new UtilityState();  // lives until the process ends
  }();
  return *state;
}

struct SdkState {
  platform::OnceFlag setUp;
};

SdkState& sdk() {
  static SdkState* state = new SdkState();
  return *state;
}

// Back to the state of a fresh process: both set-ups undone, level 5, debug off, no prefix,
// no standard error, no sink.
void resetLogger() {
  // Flushes first, so lines already queued go out under the old filter, outputs and sink before
  // those are reset.
  UTLLoggerFlush();
  auto& state = utility();
  // Clearing both once flags makes the next write run both set-ups again; the queue is kept, and
  // set-up reuses it because it only creates one when none exists.
  state.setUp.reset();
  sdk().setUp.reset();
  state.maximumLevel = static_cast<int>(UTLLoggerLevel::Notice);
  state.filterLevel = static_cast<int>(UTLLoggerLevel::Notice);
  state.debugMode = false;
  state.standardError = false;
  std::lock_guard lock(state.mutex);
  state.versionPrefix.clear();
  state.sink = nullptr;
}

void utilitySetUpOnce() {
  auto& state = utility();
  state.setUp.call([&state] {
    // The ident must outlive the connection: a string literal does.
    ::openlog(kFacility, LOG_PID, LOG_USER);
    std::lock_guard lock(state.mutex);
    if (!state.queue) state.queue = platform::DispatchQueue::makeSerial("UTLLoggingClientQueue");
    // Starts the queue-side filter equal to the caller-side maximum level, so the two agree until
    // a later queued change.
    state.filterLevel = state.maximumLevel.load();
  });
}

std::shared_ptr<platform::DispatchQueue> loggingQueue() {
  auto& state = utility();
  std::lock_guard lock(state.mutex);
  return state.queue;
}

std::string formatted(const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  // This pass only measures the text: a null buffer returns the would-be length. It works on a
  // copy because it consumes the argument list that the second pass still needs. For "%d-%s" with
  // 42 and "ab", the length is 5 and the buffer is 6, leaving room for the terminator.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length (format error) or zero gives empty text; the line still goes out with its
  // prefix, service and code.
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// Set-up, then the drop rule of a write.
bool shouldWrite(UTLLoggerLevel level, bool force) {
  utilitySetUpOnce();
  auto& state = utility();
  // For example, Info (6) against the default maximum of 5 is dropped unless debug mode is on or
  // the call is forced. Error (3) always passes, since no path sets the maximum below 3.
  return static_cast<int>(level) <= state.maximumLevel.load() || state.debugMode.load() || force;
}

// Builds the line and hands it to the outputs on the logging queue.
void emit(UTLLoggerLevel level, std::string_view service, std::string_view code, std::string_view text) {
  auto& state = utility();
  const int value = static_cast<int>(level);
  std::string line;
  {
    std::lock_guard lock(state.mutex);
    // Copied under the mutex so a concurrent prefix change cannot tear it; the rest of the line is
    // built outside the lock.
    line = state.versionPrefix;
  }
  line.append(" - ").append(service).append("[").append(code).append("] ").append(text);

  loggingQueue()->async([value, line = std::move(line)] {
    auto& s = utility();
    // filterLevel changes only through queued blocks, so each line meets the filter set by the
    // calls made before it was queued.
    if (value > s.filterLevel.load()) return;
    // Levels outside error...debug never reach the system log as alerts or as facility bits.
    ::syslog(std::clamp(value, LOG_ERR, LOG_DEBUG), "%s", line.c_str());
    if (s.standardError.load()) {
      std::string copy = line + "\n";
      // Line and newline go out in one write call; its result is ignored, so a failed write
      // silently drops the copy.
      [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, copy.data(), copy.size());
    }
    UTLLoggerSink sink;
    {
      std::lock_guard lock(s.mutex);
      // Copied under the mutex and called outside it, so a sink replaced meanwhile stays alive for
      // this call, and a sink that logs does not block on the mutex.
      sink = s.sink;
    }
    if (sink) sink(static_cast<UTLLoggerLevel>(value), line);
  });
}

// Accepts exactly the five enumerators, Error 3 through Debug 7.
bool isValidLevel(int level) { return level >= 3 && level <= 7; }

void setFilterLevel(int level) {
  // Queued rather than stored directly, so lines already waiting are judged by the old filter.
  loggingQueue()->async([level] { utility().filterLevel = level; });
}

void sdkSetUpOnce() {
  sdk().setUp.call([] {
    UTLLoggerSetVersionPrefix(TELSDKVersionString());
    const bool debugEnabled = UTLLaunchArguments::contains("-TELDebugEnabled");
    const bool debugDisabled = UTLLaunchArguments::contains("-TELDebugDisabled");
    const bool forceStandardError = UTLLaunchArguments::contains("-TELLoggerForceSTDERR");
    auto defaults = platform::UserDefaults::standard();
    bool enterDebugMode = false;
    // Disabled wins: with both launch arguments, the persisted flag is removed and debug mode is
    // not entered.
    if (debugDisabled) {
      (void)defaults->remove(TELLoggerDebugModeKey);
    } else if (debugEnabled || defaults->boolean(TELLoggerDebugModeKey).value_or(false)) {
      (void)defaults->set(TELLoggerDebugModeKey, true);
      enterDebugMode = true;
    }
    // Runs before the two changes below, which need the queue it creates.
    utilitySetUpOnce();
    if (forceStandardError) UTLLoggerAddStandardError();
    if (enterDebugMode) UTLLoggerEnterDebugMode();
  });
}

}  // namespace

// ---- Utility layer ------------------------------------------------------------------------

void UTLLoggerWriteMessage(UTLLoggerLevel level, std::string_view service, bool force, std::string_view code,
                           std::string_view message) {
  if (shouldWrite(level, force)) emit(level, service, code, message);
}

void UTLLoggerWriteV(UTLLoggerLevel level, std::string_view service, bool force, std::string_view code,
                     const char* format, va_list arguments) {
  if (shouldWrite(level, force)) emit(level, service, code, formatted(format, arguments));
}

void UTLLoggerWrite(UTLLoggerLevel level, std::string_view service, bool force, std::string_view code,
                    const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  UTLLoggerWriteV(level, service, force, code, format, arguments);
  va_end(arguments);
}

void UTLLoggerWriteError(std::string_view service, bool force, std::string_view code, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  UTLLoggerWriteV(UTLLoggerLevel::Error, service, force, code, format, arguments);
  va_end(arguments);
}

void UTLLoggerWriteWarning(std::string_view service, bool force, std::string_view code, const char* format,
                           ...) {
  va_list arguments;
  va_start(arguments, format);
  UTLLoggerWriteV(UTLLoggerLevel::Warning, service, force, code, format, arguments);
  va_end(arguments);
}

void UTLLoggerSetMaximumLevel(UTLLoggerLevel level) {
  const int value = static_cast<int>(level);
  // The refusal is written at Error, which passes any maximum level, and both levels stay
  // unchanged.
  if (!isValidLevel(value)) {
    UTLLoggerWrite(UTLLoggerLevel::Error, "[UTLLogger]", false, "I-COR000023", "Invalid logger level, %ld",
                   static_cast<long>(value));
    return;
  }
  utilitySetUpOnce();
  // In a store build, levels 5 to 7 return here, so only Error and Warning take effect; asking for
  // Info (6) leaves the level as it was.
  if (value >= static_cast<int>(UTLLoggerLevel::Notice) && UTLAppEnvironmentUtil::isFromAppStore()) return;
  utility().maximumLevel = value;
  setFilterLevel(value);
}

void UTLLoggerEnterDebugMode() {
  // Checked before anything changes, so a store build keeps debug mode off and both levels
  // untouched.
  if (UTLAppEnvironmentUtil::isFromAppStore()) return;
  utilitySetUpOnce();
  auto& state = utility();
  state.debugMode = true;
  state.maximumLevel = static_cast<int>(UTLLoggerLevel::Debug);
  setFilterLevel(static_cast<int>(UTLLoggerLevel::Debug));
}

void UTLLoggerAddStandardError() {
  utilitySetUpOnce();
  // Queued, so lines logged before this call do not reach standard error.
  loggingQueue()->async([] { utility().standardError = true; });
}

void UTLLoggerSetVersionPrefix(std::string prefix) {
  auto& state = utility();
  std::lock_guard lock(state.mutex);
  state.versionPrefix = std::move(prefix);
}

// Reads the atomic without running set-up, so it answers Notice (5) before anything else happened.
UTLLoggerLevel UTLLoggerMaximumLevel() { return static_cast<UTLLoggerLevel>(utility().maximumLevel.load()); }

bool UTLLoggerIsInDebugMode() { return utility().debugMode.load(); }

void UTLLoggerWrapper::logWithLevel(UTLLoggerLevel level, std::string_view service, std::string_view code,
                                    const char* message, va_list arguments) {
  // Goes straight to the utility layer and skips the SDK set-up that the TEL calls below run.
  UTLLoggerWriteV(level, service, false, code, message, arguments);
}

// ---- SDK layer ----------------------------------------------------------------------------

void TELLoggerLogWithLevelV(TELLoggerLevel level, std::string_view service, std::string_view code,
                            const char* format, va_list arguments) {
  // The SDK set-up runs before the write, so even the first SDK line carries the version prefix
  // and the debug mode from launch arguments or defaults.
  sdkSetUpOnce();
  UTLLoggerWriteV(level, service, false, code, format, arguments);
}

void TELLoggerLogWithLevel(TELLoggerLevel level, std::string_view service, std::string_view code,
                           const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TELLoggerLogWithLevelV(level, service, code, format, arguments);
  va_end(arguments);
}

// Defines four per-level variadic functions, each forwarding its argument list to
// TELLoggerLogWithLevelV, so they share its set-up and formatting.
#define TEL_LOGGER_AT_LEVEL(name, level)                                                        \
  void name(std::string_view service, std::string_view code, const char* format, ...) {         \
    va_list arguments;                                                                          \
    va_start(arguments, format);                                                                \
    TELLoggerLogWithLevelV(level, service, code, format, arguments);                            \
    va_end(arguments);                                                                          \
  }
TEL_LOGGER_AT_LEVEL(TELLoggerLogError, TELLoggerLevel::Error)
TEL_LOGGER_AT_LEVEL(TELLoggerLogWarning, TELLoggerLevel::Warning)
TEL_LOGGER_AT_LEVEL(TELLoggerLogInfo, TELLoggerLevel::Info)
TEL_LOGGER_AT_LEVEL(TELLoggerLogDebug, TELLoggerLevel::Debug)
#undef TEL_LOGGER_AT_LEVEL

void TELLoggerSetLevel(TELLoggerLevel level) {
  // SDK set-up comes first, so a debug mode from launch arguments or defaults is entered before
  // this level replaces the maximum; debug mode itself stays on.
  sdkSetUpOnce();
  UTLLoggerSetMaximumLevel(level);
}

void TELLoggerWrapper::logWithLevel(TELLoggerLevel level, std::string_view service, std::string_view code,
                                    const char* message, va_list arguments) {
  TELLoggerLogWithLevelV(level, service, code, message, arguments);
}

void TELLoggerWrapper::logWithLevel(TELLoggerLevel level, std::string_view service, std::string_view code,
                                    std::string_view message) {
  sdkSetUpOnce();
  // The message form has no format pass, so a '%' is written as it is.
  UTLLoggerWriteMessage(level, service, false, code, message);
}

// ---- Sink and flush ------------------------------------------------------------------------

void UTLLoggerSetSink(UTLLoggerSink sink) {
  auto& state = utility();
  {
    std::lock_guard lock(state.mutex);
    // Swapped under the same mutex that emit copies it under, so a line in flight calls either the
    // old sink or the new one.
    state.sink = std::move(sink);
  }
  // A line already handed to the previous sink reaches it before this returns, so whoever
  // takes a sink away may free what it writes to (a test's log ending with the test).
  UTLLoggerFlush();
}

void UTLLoggerFlush() {
  // An empty sync block returns once every block queued before it has run; without a queue,
  // nothing was ever queued.
  if (auto queue = loggingQueue()) queue->sync([] {});
}

