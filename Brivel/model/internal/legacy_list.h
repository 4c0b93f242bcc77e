// The stored side of a legacy list holder (BillViewModel, RingViewModel): one list kept under
// one key of the legacy app-group suite, read the first time it is asked for and never before,
// and written only when the holder is given a new list.
//
// Reading decodes the stored value once; a value that does not read as a list (not data,
// damaged, or more than a list may hold) leaves the list empty and marks it unreadable, and no
// later write goes over it. A list that reads is not written back: the earlier generation's
// file stays as it was, byte for byte, until the user empties the list.
//
// Threads: main thread only, like its holders.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Brivel/model/internal/legacy_suite.h"

namespace brivel::internal {

template <class T>
class LegacyList {
 public:
  using Decode = std::optional<std::vector<T>> (*)(const std::vector<std::uint8_t>&);
  using Encode = std::optional<std::vector<std::uint8_t>> (*)(const std::vector<T>&);

  LegacyList(const char* suite, const char* key, Decode decode, Encode encode)
      : suite_(suite), key_(key), decode_(decode), encode_(encode) {}

  const std::vector<T>& items() const {
    if (!loaded_) load();
    return items_;
  }
  bool unreadable() const {
    if (!loaded_) load();
    return unreadable_;
  }

  // Takes `items` and stores them, unless the stored value is one that could not be read.
  void replace(std::vector<T> items) {
    if (!loaded_) load();
    items_ = std::move(items);
    if (unreadable_) return;
    auto data = encode_(items_);
    if (!data) return;
    writeLegacyData(suite_, key_, std::move(*data));
  }

 private:
  void load() const {
    loaded_ = true;
    const LegacyValue stored = readLegacyValue(suite_, key_);
    auto items = stored.data ? decode_(*stored.data) : std::nullopt;
    // A stored list that does not read is kept as it is, and said.
    unreadable_ = !items && stored.stored;
    items_ = items ? std::move(*items) : std::vector<T>();
  }

  const char* suite_;
  const char* key_;
  Decode decode_;
  Encode encode_;
  mutable bool loaded_ = false;
  mutable bool unreadable_ = false;
  mutable std::vector<T> items_;
};

}  // namespace brivel::internal
