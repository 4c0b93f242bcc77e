// The stored side of a legacy list holder (BillViewModel, RingViewModel): one list kept under
// one key of the legacy app-group suite, read the first time it is asked for and never before,
// and written only when the holder is given a new list.
//
// Reading decodes the stored value once; a value that does not read as a list (not data,
// damaged, or more than a list may hold) leaves the list empty and marks it unreadable, and no
// later write goes over it. A list that reads is not written back: the earlier generation's
// file stays as it was, byte for byte, until the user empties the list.
//
// Whether the list holds any record can be told sooner (`holdsRecords`): a list stored in the
// binary form says its count in its file, so the records are then read on another thread while
// the caller goes on; the first call that needs them (`items`, `replace`) waits for them, and a
// list found unreadable there is said through the holder's `onFoundUnreadable`.
//
// Threads: main thread only, like its holders; only the decoding of a list runs elsewhere.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Brivel/model/internal/legacy_suite.h"
#include "Brivel/model/internal/plist_coding.h"

namespace brivel::internal {

template <class T>
class LegacyList {
 public:
  using Decode = std::optional<std::vector<T>> (*)(const std::vector<std::uint8_t>&);
  using Encode = std::optional<std::vector<std::uint8_t>> (*)(const std::vector<T>&);

  // `onFoundUnreadable` runs on the main queue when a list read on another thread did not read.
  LegacyList(const char* suite, const char* key, Decode decode, Encode encode,
             std::function<void()> onFoundUnreadable = {})
      : suite_(suite), key_(key), decode_(decode), encode_(encode), onFoundUnreadable_(std::move(onFoundUnreadable)) {}
  LegacyList(const LegacyList&) = delete;
  LegacyList& operator=(const LegacyList&) = delete;

  const std::vector<T>& items() const {
    if (!loaded_) load();
    return items_;
  }
  // Whether the stored list is known not to read: false while it is still being read.
  bool unreadable() const {
    if (!loaded_ && (!reading_ || reading_->isDone())) load();
    return unreadable_;
  }
  // Whether the stored list holds a record. A binary list's own count answers at once when it
  // is not zero, and its records are read on another thread meanwhile; any other form is read
  // here.
  bool holdsRecords() const {
    if (reading_ && reading_->isDone()) settle();
    if (loaded_) return !items_.empty();
    if (reading_) return true;
    LegacyValue stored = readLegacyValue(suite_, key_);
    const auto count = stored.data ? binaryListCount(*stored.data) : std::nullopt;
    if (!count || *count == 0) {
      take(std::move(stored));
      return !items_.empty();
    }
    readElsewhere(std::move(*stored.data));
    return true;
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
  // A list being decoded on another thread.
  struct Reading {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::vector<T>> items;
    bool isDone() {
      std::lock_guard lock(mutex);
      return done;
    }
  };

  void load() const {
    if (reading_) return settle();
    take(readLegacyValue(suite_, key_));
  }

  void take(LegacyValue stored) const {
    loaded_ = true;
    auto items = stored.data ? decode_(*stored.data) : std::nullopt;
    // A stored list that does not read is kept as it is, and said.
    unreadable_ = !items && stored.stored;
    items_ = items ? std::move(*items) : std::vector<T>();
  }

  void readElsewhere(std::vector<std::uint8_t> bytes) const {
    auto reading = std::make_shared<Reading>();
    reading_ = reading;
    runOffMainThen(
        [reading, decode = decode_, bytes = std::move(bytes)] {
          auto items = decode(bytes);
          {
            std::lock_guard lock(reading->mutex);
            reading->items = std::move(items);
            reading->done = true;
          }
          reading->finished.notify_all();
        },
        [reading, alive = std::weak_ptr<bool>(alive_), self = this] {
          if (alive.expired()) return;
          if (self->reading_ == reading) self->settle();
          // Said even when a caller took the list first: what was shown before may have
          // offered it.
          if (self->unreadable_ && self->settledFrom_ == reading.get() && self->onFoundUnreadable_) {
            self->onFoundUnreadable_();
          }
        });
  }

  // Takes the list read on another thread, waiting for it.
  void settle() const {
    auto reading = std::exchange(reading_, nullptr);
    settledFrom_ = reading.get();
    std::unique_lock lock(reading->mutex);
    reading->finished.wait(lock, [&] { return reading->done; });
    loaded_ = true;
    unreadable_ = !reading->items;
    items_ = reading->items ? std::move(*reading->items) : std::vector<T>();
  }

  const char* suite_;
  const char* key_;
  Decode decode_;
  Encode encode_;
  std::function<void()> onFoundUnreadable_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable bool loaded_ = false;
  mutable bool unreadable_ = false;
  mutable std::vector<T> items_;
  mutable std::shared_ptr<Reading> reading_;
  // The reading the list was last taken from (compared only, never followed).
  mutable const void* settledFrom_ = nullptr;
};

}  // namespace brivel::internal
