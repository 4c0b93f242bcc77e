// BillViewModel: the holder of the legacy bill list, kept as a binary property list under
// "newBillz" in the app-group defaults suite. The profiles list reads it to tell whether a
// backup exists; the legacy import reads it and may empty it.
//
// Nothing is read at construction: the stored list is read the first time it is asked for
// (`billsCollection()`, `storedListUnreadable()`, `holdsBills()`), once, and a list that reads
// is never written back, so a start costs nothing and the earlier generation's file stays as
// it was. `holdsBills()` answers from the count the stored list gives in its file where it can,
// and its bills are then read on another thread until `billsCollection()` takes them; a list
// that turns out not to read is said by a new `revision()`, and `storedListUnreadable()`.
// Every assignment of `billsCollection` is a change: observers are told (objectWillChange)
// before the new list is stored, and the list is then saved in the binary form; an empty
// list is stored as an encoded empty array (the key stays). A stored value that does not
// read as a list (not data, damaged, or more than a list may hold) is left as it is: the
// list stays empty, `storedListUnreadable()` says so, and no assignment writes over that value.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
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
  // Whether a backup of bills is stored: `billsCollection()` not empty, told without reading
  // every bill where the stored list says its count.
  bool holdsBills() const {
    (void)revision_.get();
    return list_.holdsRecords();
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
