// RingViewModel: the holder of the legacy ring list, kept as a binary property list under
// "ringCollectionItems" in the app-group defaults suite. Only the legacy import reads it; the
// import and the profiles list may empty it.
//
// Nothing is read at construction: the stored list is read the first time it is asked for,
// once, and a list that reads is never written back, so a start costs nothing and the earlier
// generation's file stays as it was. `storedListUnreadable()`, `ringCount()` and `ringsRead()` read nothing on
// the calling thread: the first of them starts reading the list on another thread, and a new
// `revision()` tells when it is read; `ringCollection()` waits for it.
// Every assignment of `ringCollection` is a change: observers are told (objectWillChange)
// before the new list is stored, and the list is then saved in the binary form; an empty
// list is stored as an encoded empty array (the key stays). A stored value that does not
// read as a list (not data, damaged, or more than a list may hold) is left as it is: the
// list stays empty, `storedListUnreadable()` says so, and no assignment writes over that value.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Brivel/model/internal/legacy_list.h"
#include "Brivel/model/legacy_ring.h"
#include "platform/observation/observable.h"

namespace brivel {

class RingViewModel : public platform::ObservableObject {
 public:
  static constexpr const char* userDefaultsKeysSuiteName = "group.ruv.vantoru.Duvenmark";
  static constexpr const char* userDefaultsKeysRingCollectionItems = "ringCollectionItems";

  // Reads nothing yet.
  RingViewModel();

  // The stored list, read on the first call.
  const std::vector<Ring>& ringCollection() const {
    (void)revision_.get();
    return list_.items();
  }
  // Announces the change, stores the list and saves it.
  void setRingCollection(std::vector<Ring> rings);

  // Whether a list is stored that could not be read (false while it is being read).
  bool storedListUnreadable() const {
    (void)revision_.get();
    return list_.unreadable();
  }
  // How many rings the stored list holds (its count while its rings are being read), or
  // std::nullopt while that is not known yet.
  std::optional<std::uint64_t> ringCount() const {
    (void)revision_.get();
    return list_.count();
  }
  // Whether the stored list is read, so that `ringCollection()` answers at once.
  bool ringsRead() const {
    (void)revision_.get();
    return list_.ready();
  }
  // Bumped by every assignment: what a view keeps derived from the list is keyed by it.
  std::uint64_t revision() const { return revision_.get(); }

 private:
  internal::LegacyList<Ring> list_;
  platform::Published<std::uint64_t> revision_{*this, 0};
};

}  // namespace brivel
