// The stored side of a legacy list holder (BillViewModel, RingViewModel): one list kept under
// one key of the legacy app-group suite, read the first time it is asked for and never before,
// and written only when the holder is given a new list.
//
// Reading decodes the stored value once; a value that does not read as a list (not data,
// damaged, or more than a list may hold) leaves the list empty and marks it unreadable, and no
// later write goes over it. A list that reads is not written back: the earlier generation's
// file stays as it was, byte for byte, until the user empties the list.
//
// What a screen asks first (`holdsRecords`, `count`, `unreadable`, `ready`) never reads on the
// main thread: the first such call starts reading on another thread, the suite's file and the
// stored list's count first (read from its bytes without decoding a record, in the binary form
// and the XML one alike), then its records, and each answers from what is known so far. The
// holder's `onRead` runs on the main queue when the count is known and again when the records
// are, so that what was shown can be shown anew. The first call that needs the records
// themselves (`items`, `replace`) waits for them.
//
// Threads: main thread only, like its holders; only the reading of a list runs elsewhere.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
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

  // `onRead` runs on the main queue when a list being read on another thread has told its
  // count, and when its records are read (or found not to read).
  LegacyList(const char* suite, const char* key, Decode decode, Encode encode, std::function<void()> onRead = {})
      : suite_(suite), key_(key), decode_(decode), encode_(encode), onRead_(std::move(onRead)) {}
  LegacyList(const LegacyList&) = delete;
  LegacyList& operator=(const LegacyList&) = delete;
  // A list being read is waited for: no reading outlives its holder.
  ~LegacyList() {
    if (!reading_) return;
    std::unique_lock lock(reading_->mutex);
    reading_->finished.wait(lock, [&] { return reading_->done; });
  }

  // The records, waiting for them while they are being read.
  const std::vector<T>& items() const {
    if (!loaded_) load();
    return items_;
  }
  // Whether the records are read, so that `items` answers at once.
  bool ready() const {
    startReading();
    return loaded_;
  }
  // Whether the stored list is known not to read: false while it is being read.
  bool unreadable() const {
    startReading();
    return unreadable_;
  }
  // Whether the stored list holds a record, as far as is known: false until its count is.
  bool holdsRecords() const { return count().value_or(0) > 0; }
  // How many records the list holds: the records' number once read, else the count its bytes
  // give; std::nullopt until either is known.
  std::optional<std::uint64_t> count() const {
    startReading();
    if (loaded_) return items_.size();
    std::lock_guard lock(reading_->mutex);
    return reading_->count;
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
  // A list being read on another thread: its count, then its records.
  struct Reading {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::uint64_t> count;
    bool done = false;
    bool stored = false;  // whether the key holds a value at all
    std::optional<std::vector<T>> items;
  };

  // Waits for the records being read, or reads them here when no reading has begun.
  void load() const {
    if (reading_) return settle();
    LegacyValue stored = readLegacyValue(suite_, key_);
    auto items = stored.data ? decode_(*stored.data) : std::nullopt;
    take(std::move(items), stored.stored);
  }

  void take(std::optional<std::vector<T>> items, bool stored) const {
    loaded_ = true;
    // A stored list that does not read is kept as it is, and said.
    unreadable_ = !items && stored;
    items_ = items ? std::move(*items) : std::vector<T>();
  }

  void startReading() const {
    if (loaded_ || reading_) {
      if (reading_ && isDone(*reading_)) settle();
      return;
    }
    auto reading = std::make_shared<Reading>();
    reading_ = reading;
    auto told = [reading, alive = std::weak_ptr<bool>(alive_), self = this] {
      if (alive.expired() || self->reading_ != reading || !self->onRead_) return;
      self->onRead_();
    };
    runOffMainThen(
        [reading, told, suite = suite_, key = key_, decode = decode_] {
          std::optional<std::vector<T>> items;
          try {
            LegacyValue stored = readLegacyValue(suite, key);
            {
              std::lock_guard lock(reading->mutex);
              reading->stored = stored.stored;
              reading->count = stored.data ? listCount(*stored.data) : std::optional<std::uint64_t>(0);
            }
            runOnMain(told);
            if (stored.data) items = decode(*stored.data);
          } catch (const std::exception&) {
            // A list whose reading failed (memory ran out, the file could not be read) is kept
            // as it is, as one that does not read is; the reading ends either way.
            std::lock_guard lock(reading->mutex);
            reading->stored = true;
            items.reset();
          }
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
          // Told even when a caller took the records first: what was shown before may have
          // offered them.
          if (self->settledFrom_ == reading.get() && self->onRead_) self->onRead_();
        });
  }

  static bool isDone(Reading& reading) {
    std::lock_guard lock(reading.mutex);
    return reading.done;
  }

  // Takes the records read on another thread, waiting for them.
  void settle() const {
    auto reading = std::exchange(reading_, nullptr);
    settledFrom_ = reading.get();
    std::unique_lock lock(reading->mutex);
    reading->finished.wait(lock, [&] { return reading->done; });
    take(std::move(reading->items), reading->stored);
  }

  const char* suite_;
  const char* key_;
  Decode decode_;
  Encode encode_;
  std::function<void()> onRead_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable bool loaded_ = false;
  mutable bool unreadable_ = false;
  mutable std::vector<T> items_;
  mutable std::shared_ptr<Reading> reading_;
  // The reading the list was last taken from (compared only, never followed).
  mutable const void* settledFrom_ = nullptr;
};

}  // namespace brivel::internal
