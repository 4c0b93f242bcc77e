/*
 * Keeps key-value preferences for one named domain. Reads go straight to the domain. Each write
 * validates the value, stores it in the domain, records the domain as pending in the instance's
 * shared State and schedules a delayed flush on one serial queue. Rapid writes collapse into a
 * single flush: each write bumps a generation counter, and only the timer block that still sees
 * its own generation writes to disk. The State is held strongly by the instance and weakly by
 * timer blocks and by a process-wide exit flusher, which flushes every live State at exit or on
 * process-state reset; the destructor flushes as well.
 */
#include "sdk-core/utilities/user_defaults.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/process_state/process_state.h"
#include "sdk-core/utilities/logger.h"

namespace {

// Log tag passed with the warnings and errors raised by setObject and flush.
constexpr const char* kService = "[ZidezaUtilities/UserDefaults]";
// Writes settle for this long before a timer flush runs; each newer write restarts the wait.
constexpr std::chrono::milliseconds kSynchronizeDelay{1000};

// Builds a logger message code: code(4) gives "I-UTL000004", zero-padded to six digits; prefix,
// digits and terminator take 12 of the 16 bytes.
std::string code(long number) {
  char text[16];
  std::snprintf(text, sizeof text, "I-UTL%06ld", number);
  return text;
}

// Whether every node of the tree is a storable property-list value.
bool isPropertyList(const platform::PlistValue& value) {
  using Kind = platform::PlistValue::Kind;
  // Null and UID nodes make the tree unstorable; arrays and dictionaries are checked recursively,
  // so one bad element at any depth rejects the whole value, while dictionary keys are not
  // checked.
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Uid:
      return false;
    case Kind::Real:
      return true;
    case Kind::Array:
      for (const auto& element : *value.asArray()) {
        if (!isPropertyList(element)) return false;
      }
      return true;
    case Kind::Dictionary:
      for (const auto& [key, element] : *value.asDictionary()) {
        if (!isPropertyList(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Text for the rejection warning: only a UID shows its number, and a container says it holds a bad
// value without naming which one.
std::string describe(const platform::PlistValue& value) {
  using Kind = platform::PlistValue::Kind;
  switch (value.kind()) {
    case Kind::Uid:
      return "<UID " + std::to_string(value.asUid()->value) + ">";
    case Kind::Array:
      return "<array holding a value that is not a property list>";
    case Kind::Dictionary:
      return "<dictionary holding a value that is not a property list>";
    default:
      return "<value>";
  }
}

std::optional<double> numberOf(const platform::PlistValue& value) {
  if (const bool* flag = value.asBool()) return *flag ? 1.0 : 0.0;
  return value.toDouble();
}

}  // namespace

// Pending flush bookkeeping of one instance; shared with its timer blocks and the exit hook.
struct UTLUserDefaults::State {
  std::mutex mutex;
  // Bumped by each scheduled synchronize; a timer block flushes only if this still equals the
  // value it captured.
  uint64_t generation = 0;
  // Domains written since the last flush; being a set, repeated writes to one domain queue it
  // once.
  std::set<std::shared_ptr<platform::PreferencesDomain>> pending;
  // Counts timer flushes that actually ran; atomic because it is bumped on the synchronize queue
  // and read from any thread.
  std::atomic<uint64_t> timerFlushes{0};

  void markPending(std::shared_ptr<platform::PreferencesDomain> domain) {
    std::lock_guard lock(mutex);
    pending.insert(std::move(domain));
  }

  // Writes every domain changed since the last flush.
  bool flush() {
    std::set<std::shared_ptr<platform::PreferencesDomain>> domains;
    {
      std::lock_guard lock(mutex);
      // The pending set is swapped out under the lock and written outside it, so writes arriving
      // meanwhile fill a fresh set without waiting on disk; a domain whose synchronize fails has
      // already left the set and is not retried until marked again.
      domains.swap(pending);
    }
    bool ok = true;
    for (const auto& domain : domains) {
      if (!domain->synchronize().ok()) {
        UTLLoggerWriteError(kService, false, code(4).c_str(), "Cannot synchronize user defaults to disk");
        ok = false;
      }
    }
    return ok;
  }
};

namespace {

// Every live instance's state, flushed when the process exits.
struct ExitFlusher {
  std::mutex mutex;
  // Weak, so registration never keeps an instance's State alive; expired entries are pruned on the
  // next add.
  std::vector<std::weak_ptr<UTLUserDefaults::State>> states;

  static ExitFlusher& shared() {
    // The static initializer runs once, so the atexit and process-state-reset hooks are each
    // registered a single time.
    static ExitFlusher* flusher = [] {
      auto* made = new ExitFlusher();  // must outlive every static destructor
      std::atexit([] { ExitFlusher::shared().flushAll(); });
      // Putting the process back as a fresh one ends this one as its exit would: what is
      // pending is written now, to the files it belongs to, not at the real exit, when a
      // test's folder is long gone and would be made again.
      platform::addProcessStateReset(+[] { ExitFlusher::shared().flushAll(); });
      return made;
    }();
    return *flusher;
  }

  void add(const std::shared_ptr<UTLUserDefaults::State>& state) {
    std::lock_guard lock(mutex);
    std::erase_if(states, [](const auto& weak) { return weak.expired(); });
    states.push_back(state);
  }

  void flushAll() {
    std::vector<std::weak_ptr<UTLUserDefaults::State>> copy;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock and flushed outside it, so this mutex is not held while each state
      // writes to disk.
      copy = states;
    }
    for (const auto& weak : copy) {
      if (auto state = weak.lock()) state->flush();
    }
  }
};

// Never destroyed: a store that outlives static destructors (an installations store flushed
// while the program exits) still synchronizes through it.
std::shared_ptr<platform::DispatchQueue> synchronizeQueue() {
  // Serial, so timer flushes from every instance run one at a time.
  static const auto* queue = new std::shared_ptr<platform::DispatchQueue>(
      platform::DispatchQueue::makeSerial("ruv.utl.UserDefaults.Synchronize"));
  return *queue;
}

}  // namespace

// Every call returns the same instance, built with no suite name and so using the standard domain.
std::shared_ptr<UTLUserDefaults> UTLUserDefaults::standardUserDefaults() {
  // Never destroyed: the exit hook flushes it.
  static auto* instance = new std::shared_ptr<UTLUserDefaults>(std::make_shared<UTLUserDefaults>());
  return *instance;
}

UTLUserDefaults::UTLUserDefaults() : UTLUserDefaults(std::nullopt) {}

// A missing or empty suite name falls back to the standard domain name.
UTLUserDefaults::UTLUserDefaults(std::optional<std::string> suiteName)
    : appNameRef_(suiteName && !suiteName->empty() ? *suiteName : platform::UserDefaults::kStandardDomainName),
      state_(std::make_shared<State>()) {
  if (!platform::PreferencesDomain::isValidName(appNameRef_)) {
    // Such a name cannot become a file: keep the values in memory; flushing reports it.
    invalidNameDomain_ = std::make_shared<platform::PreferencesDomain>(std::filesystem::path(),
                                                                       platform::PlistValue::Dictionary{});
  }
  // Registered so pending writes of a still-living state are also flushed at exit or on
  // process-state reset.
  ExitFlusher::shared().add(state_);
}

UTLUserDefaults::~UTLUserDefaults() {
  // A pending flush is carried out now rather than dropped.
  state_->flush();
}

// Named domains are looked up on every call rather than cached; only an invalid name uses the
// in-memory domain made by the constructor.
std::shared_ptr<platform::PreferencesDomain> UTLUserDefaults::domain() const {
  if (invalidNameDomain_) return invalidNameDomain_;
  return platform::PreferencesDomain::named(appNameRef_);
}

std::optional<platform::PlistValue> UTLUserDefaults::objectForKey(std::string_view key) const {
  if (key.empty()) {
    UTLLoggerWriteWarning("<ZidezaUtilities>", false, code(1).c_str(),
                          "Cannot get object for invalid user default key.");
    return std::nullopt;
  }
  return domain()->value(key);
}

void UTLUserDefaults::setObject(const platform::PlistValue& value, std::string_view key) {
  if (key.empty()) {
    UTLLoggerWriteWarning(kService, false, code(2).c_str(), "Cannot set object for invalid user default key.");
    return;
  }
  // Null passes because storing it deletes the key; any other value must pass isPropertyList, and
  // a rejected value leaves the domain untouched and schedules nothing.
  if (!value.isNull() && !isPropertyList(value)) {
    UTLLoggerWriteWarning(kService, false, code(3).c_str(),
                          "Cannot set invalid object to user defaults. Must be a string, number, array, "
                          "dictionary, date, or data. Value: %s",
                          describe(value).c_str());
    return;
  }
  auto target = domain();
  target->setValue(key, value);  // a null value removes the key
  // Marked before scheduling so the timer flush, or an explicit synchronize, finds this domain
  // pending.
  state_->markPending(target);
  scheduleSynchronize();
}

// Removal is a null write, so it is marked pending and flushed like any other write.
void UTLUserDefaults::removeObjectForKey(std::string_view key) { setObject(platform::PlistValue(), key); }

std::optional<int64_t> UTLUserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  // Exact integers come back unchanged; other numbers are truncated toward zero, so 2.9 gives 2,
  // -2.9 gives -2 and a stored true gives 1.
  if (auto integer = value->toInt64()) return integer;
  auto number = numberOf(*value);
  // NaN, infinities and magnitudes at or above 9.2e18 return nothing, keeping the cast within
  // int64 range.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(*number);
}

std::optional<double> UTLUserDefaults::doubleForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? numberOf(*value) : std::nullopt;
}

std::optional<float> UTLUserDefaults::floatForKey(std::string_view key) const {
  auto number = doubleForKey(key);
  if (!number) return std::nullopt;
  return static_cast<float>(*number);
}

std::optional<bool> UTLUserDefaults::boolForKey(std::string_view key) const {
  auto number = doubleForKey(key);
  if (!number) return std::nullopt;
  // Any nonzero number is true, so 0.5 reads as true; a key with no numeric value returns nothing
  // rather than false.
  return *number != 0.0;
}

std::optional<std::string> UTLUserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  // A value of another kind returns nothing, the same as a missing key.
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

std::optional<platform::PlistValue::Array> UTLUserDefaults::arrayForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value || !value->asArray()) return std::nullopt;
  return *value->asArray();
}

std::optional<platform::PlistValue::Dictionary> UTLUserDefaults::dictionaryForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

void UTLUserDefaults::setInteger(int64_t value, std::string_view key) { setObject(platform::PlistValue(value), key); }
void UTLUserDefaults::setFloat(float value, std::string_view key) {
  setObject(platform::PlistValue(static_cast<double>(value)), key);
}
void UTLUserDefaults::setDouble(double value, std::string_view key) { setObject(platform::PlistValue(value), key); }
void UTLUserDefaults::setBool(bool value, std::string_view key) { setObject(platform::PlistValue(value), key); }

bool UTLUserDefaults::synchronize() {
  // The current domain is marked even with no pending writes, so an explicit call always writes
  // it; the result is false if any pending domain failed.
  state_->markPending(domain());
  return state_->flush();
}

void UTLUserDefaults::scheduleSynchronize() {
  uint64_t generation;
  {
    std::lock_guard lock(state_->mutex);
    // Example: writes at 0 ms and 400 ms capture generations 1 and 2; the first block, at 1000 ms,
    // sees 2 and returns, and the second, at 1400 ms, flushes both writes at once.
    generation = ++state_->generation;
  }
  // Weak capture, so an instance destroyed before the delay ends is not kept alive; its destructor
  // has already flushed.
  std::weak_ptr<State> weak = state_;
  synchronizeQueue()->asyncAfter(kSynchronizeDelay, [weak, generation] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (state->generation != generation) return;  // a later write moved the deadline
    }
    state->flush();
    // Incremented after the flush, whatever its result.
    ++state->timerFlushes;
  });
}

uint64_t UTLUserDefaults::scheduledSynchronizationCount() const { return state_->timerFlushes.load(); }
