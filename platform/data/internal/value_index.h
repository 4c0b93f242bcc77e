// ValueIndex: the objects of one entity by the value of one of their UUID attributes, for
// ModelContext::modelsWith.
//
// What it maps: a UUID to every object held whose attribute `property` holds it. Many objects
// may share a value; an object is held at most once, and an object whose attribute is absent
// (or holds no UUID) is never held. It does not own the objects: whoever adds one removes it
// before the object goes, and before the object's attribute changes (an object is found by the
// value it holds now, so it must be removed while it still holds the value it was added with,
// and added again after the change).
//
// How: an open-addressing table, a power of two long and at most half full, probed in a line
// from the value's home place, with one entry per value. An entry is the object itself when one
// object holds the value (the value is read from the object, so an entry is one pointer), else
// its twins: a list of the objects that share it, so that many objects of one value never make
// a long run of the line. Beside each entry the top bits of its value's hash (a tag) tell most
// other values apart without reading the object. Removing the last object of a value empties
// its place and moves the entries after it in their run back when their home place allows
// (backward shift): no place is ever marked deleted, and a probe stops at the first empty place.
// The table doubles when an add would make it more than half full, and `rebuild` sizes it anew.
//
// Threads: one thread at a time (the context's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/uuid.h"

namespace platform {

class PersistentModel;
struct EntityDescription;

namespace data_internal {

class ValueIndex {
 public:
  ValueIndex(const EntityDescription& entity, std::size_t property) : entity_(&entity), property_(property) {}
  ~ValueIndex() { clear(); }
  ValueIndex(const ValueIndex&) = delete;
  ValueIndex& operator=(const ValueIndex&) = delete;

  const EntityDescription& entity() const { return *entity_; }
  std::size_t property() const { return property_; }

  // Holds `model` under the value its attribute holds now. Adding an object that is held
  // already is a mistake the index does not look for, but when it is the one object of its
  // value it is not held twice.
  void add(PersistentModel* model);
  // Lets go of `model`, found by the value its attribute holds now; nothing when not held.
  void remove(PersistentModel* model);
  // Appends every held object whose attribute holds `value` to `found`, in no set order.
  void find(const UUID& value, std::vector<PersistentModel*>& found) const;
  // Holds exactly those of `models` that are not deleted (`mayHoldDeleted`: some may be; else
  // their flags are not read), in a table sized for them.
  void rebuild(const std::vector<std::shared_ptr<PersistentModel>>& models, bool mayHoldDeleted);
  // The number of values held (not of objects).
  std::size_t values() const { return used_; }

 private:
  using Twins = std::vector<PersistentModel*>;
  // Marks an entry that is twins (objects are aligned, so an object's address never has it).
  static constexpr std::uintptr_t kTwins = 1;

  const UUID* keyOf(PersistentModel* model) const;
  static Twins* twinsOf(std::uintptr_t entry) {
    return (entry & kTwins) != 0 ? reinterpret_cast<Twins*>(entry & ~kTwins) : nullptr;
  }
  Twins* twinsAt(std::size_t at) const { return twinsOf(places_[at]); }
  PersistentModel* single(std::size_t at) const { return reinterpret_cast<PersistentModel*>(places_[at]); }
  // The value of an entry, and of a taken place.
  const UUID& keyOfEntry(std::uintptr_t entry) const;
  const UUID& keyAt(std::size_t at) const { return keyOfEntry(places_[at]); }
  std::size_t mask() const { return places_.size() - 1; }
  // The place of `value`'s entry, or the empty place where it would go.
  std::size_t placeOf(const UUID& value) const;
  // Empties a place and shifts the rest of its run back (see above).
  void vacate(std::size_t at);
  void grow();
  void clear();

  const EntityDescription* entity_;
  std::size_t property_;
  std::vector<std::uintptr_t> places_;  // a power of two long, or empty; 0: an empty place
  std::vector<std::uint16_t> tags_;     // beside each taken place, the top bits of its value's hash
  std::size_t used_ = 0;                // places taken
};

}  // namespace data_internal
}  // namespace platform
