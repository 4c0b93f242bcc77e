// BillViewModel: the holder of the legacy bill list, kept as a binary property list under
// "newBillz" in the app-group defaults suite. The profiles list reads it to tell whether a
// backup exists; the legacy import reads it and may empty it.
//
// Nothing is read at construction: the stored list is read the first time it is asked for,
// once, and a list that reads is never written back, so a start costs nothing and the earlier
// generation's file stays as it was. `holdsBills()`, `billCount()`, `billsRead()` and
// `storedListUnreadable()` read nothing on the calling thread: the first of them starts reading
// the list on another thread, its count first (told by its bytes in either stored form), then
// its bills, and a new `revision()` tells when each is known; `billsCollection()` waits for the
// bills. A list that turns out not to read is said by `storedListUnreadable()`.
// Every assignment of `billsCollection` is a change: observers are told (objectWillChange)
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
#include "Brivel/model/legacy_bill.h"
#include "platform/observation/observable.h"

namespace brivel {

class BillViewModel : public platform::ObservableObject {
 public:
  // The app group: "group." followed by the app's reverse-DNS identifier.
  static constexpr const char* userDefaultsKeysSuiteName = "group.ruv.vantoru.Duvenmark";
  static constexpr const char* userDefaultsKeysBillsCollectionItems = "newBillz";

  // Reads nothing yet.
  BillViewModel();

  // The stored list, read on the first call.
  const std::vector<Bill>& billsCollection() const {
    (void)revision_.get();
    return list_.items();
  }
  // Whether a backup of bills is stored, as far as is known: false until the stored list's
  // count is known, then whether it holds a bill.
  bool holdsBills() const {
    (void)revision_.get();
    return list_.holdsRecords();
  }
  // How many bills the stored list holds (its count while its bills are being read), or
  // std::nullopt while that is not known yet.
  std::optional<std::uint64_t> billCount() const {
    (void)revision_.get();
    return list_.count();
  }
  // Whether the bills are read, so that `billsCollection()` answers at once.
  bool billsRead() const {
    (void)revision_.get();
    return list_.ready();
  }
  // Announces the change, stores the list and saves it.
  void setBillsCollection(std::vector<Bill> bills);

  // Whether a list is stored that could not be read (false while it is being read).
  bool storedListUnreadable() const {
    (void)revision_.get();
    return list_.unreadable();
  }
  // Bumped by every assignment: what a view keeps derived from the list is keyed by it.
  std::uint64_t revision() const { return revision_.get(); }

 private:
  internal::LegacyList<Bill> list_;
  platform::Published<std::uint64_t> revision_{*this, 0};
};

}  // namespace brivel
