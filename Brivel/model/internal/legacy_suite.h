// Reading and writing one data value of the legacy app-group suite. The suite is opened anew
// for every call; nothing keeps a handle to it. It holds the legacy lists, so its file is read
// and written with their bound (kLegacyListTreeBytes), not that of other settings files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace brivel::internal {

// What suite `suiteName` stores under `key`: its data, none when the suite cannot be opened,
// the key holds nothing, or its value is not a data value; and whether the key holds any value
// at all (data or not).
struct LegacyValue {
  std::optional<std::vector<std::uint8_t>> data;
  bool stored = false;
};
LegacyValue readLegacyValue(std::string_view suiteName, std::string_view key);
// Stores `bytes` under `key` in suite `suiteName`; does nothing when the suite cannot be
// opened.
void writeLegacyData(std::string_view suiteName, std::string_view key,
                     std::vector<std::uint8_t> bytes);

// Runs `work` on a thread of the shared pool, then `then` on the main queue.
void runOffMainThen(std::function<void()> work, std::function<void()> then);
// Runs `work` on the main queue.
void runOnMain(std::function<void()> work);

}  // namespace brivel::internal
