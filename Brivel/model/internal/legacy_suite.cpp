/*
 * Implements reading and writing one data value of the legacy suite, plus the two queue hops
 * LegacyList uses. Each read and write reopens the suite by name with the legacy list size bound,
 * and returns quietly when the suite cannot be opened.
 */
#include "Brivel/model/internal/legacy_suite.h"

#include "Brivel/model/internal/plist_coding.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/defaults.h"

namespace brivel::internal {

LegacyValue readLegacyValue(std::string_view suiteName, std::string_view key) {
  auto suite = platform::UserDefaults::suite(suiteName, kLegacyListTreeBytes);
  if (!suite) return {};
  auto value = suite->object(key);
  if (!value) return {};
  // A value that is not data gives no bytes but stored=true, so LegacyList marks the list
  // unreadable and never writes over it.
  if (value->asData() == nullptr) return {std::nullopt, true};
  return {*value->asData(), true};
}

void writeLegacyData(std::string_view suiteName, std::string_view key,
                     std::vector<std::uint8_t> bytes) {
  auto suite = platform::UserDefaults::suite(suiteName, kLegacyListTreeBytes);
  if (!suite) return;
  // A failed file write keeps the value in memory; the suite's next write retries the file.
  (void)suite->set(key, platform::PlistValue(std::move(bytes)));
}

void runOffMainThen(std::function<void()> work, std::function<void()> then) {
  platform::DispatchQueue::global(platform::QoS::UserInitiated)
      ->async([work = std::move(work), then = std::move(then)]() mutable {
        // then is queued on main only after work returns, so it sees everything work finished.
        work();
        platform::DispatchQueue::main()->async(std::move(then));
      });
}

void runOnMain(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }

}  // namespace brivel::internal
