/*
 * Implements the probe table described in the header: add, remove and find all go through placeOf,
 * which walks from a value's home place (its hash masked to the table length) and reads an
 * object's UUID only where the 16-bit tag matches. A place holds either one object's address or a
 * Twins list marked by the low bit; add turns a single into twins at the second object, remove
 * turns twins of one back into a single, and removing a value's last object calls vacate to shift
 * its run back. grow and rebuild re-place entries; clear frees every twins list.
 */
#include "platform/data/internal/value_index.h"

#include <algorithm>
#include <bit>
#include <variant>

#include "platform/data/internal/model_access.h"

namespace platform::data_internal {

namespace {

// The low bits of this hash pick the home place and its top bits make the tag, so both must come
// from this same mix.
std::size_t hashOf(const UUID& value) {
  // Random ids spread well as they are; ids made by hand (counted, mostly zero) are mixed.
  std::uint64_t h = std::hash<UUID>{}(value);
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

std::uint16_t tagOf(std::size_t hash) { return static_cast<std::uint16_t>(hash >> 48); }

}  // namespace

// Null when the attribute holds no UUID; add and remove then treat the object as never held.
const UUID* ValueIndex::keyOf(PersistentModel* model) const {
  return std::get_if<UUID>(&ModelAccess::value(*model, property_));
}

// Twins all hold one value and never fall below two objects, so the first one's value stands for
// the entry.
const UUID& ValueIndex::keyOfEntry(std::uintptr_t entry) const {
  return *keyOf(twinsOf(entry) ? twinsOf(entry)->front() : reinterpret_cast<PersistentModel*>(entry));
}

void ValueIndex::add(PersistentModel* model) {
  const UUID* key = keyOf(model);
  if (key == nullptr) return;
  // Checked before placing, so an empty table grows to 16 first ((0+1)*2 > 0); at 16 places with 8
  // used, (8+1)*2 = 18 > 16 doubles it to 32.
  if ((used_ + 1) * 2 > places_.size()) grow();
  std::size_t at = placeOf(*key);
  if (places_[at] == 0) {
    places_[at] = reinterpret_cast<std::uintptr_t>(model);
    tags_[at] = tagOf(hashOf(*key));
    ++used_;
  } else if (Twins* twins = twinsAt(at)) {
    twins->push_back(model);
  } else if (single(at) != model) {
    // A second object of the value turns the single into twins; the same object added again
    // changes nothing.
    places_[at] = reinterpret_cast<std::uintptr_t>(new Twins{single(at), model}) | kTwins;
  }
}

void ValueIndex::remove(PersistentModel* model) {
  const UUID* key = keyOf(model);
  // An empty table has no mask (its length minus one would wrap), so it is left before probing.
  if (key == nullptr || places_.empty()) return;
  std::size_t at = placeOf(*key);
  if (places_[at] == 0) return;
  if (Twins* twins = twinsAt(at)) {
    auto held = std::find(twins->begin(), twins->end(), model);
    if (held == twins->end()) return;
    *held = twins->back();
    twins->pop_back();
    // Twins of one collapse back into a single entry; the value and so the tag stay the same.
    if (twins->size() == 1) {
      places_[at] = reinterpret_cast<std::uintptr_t>(twins->front());
      delete twins;
    }
    return;
  }
  if (single(at) == model) vacate(at);
}

void ValueIndex::find(const UUID& value, std::vector<PersistentModel*>& found) const {
  if (places_.empty()) return;
  const std::size_t at = placeOf(value);
  if (places_[at] == 0) return;
  if (const Twins* twins = twinsAt(at)) {
    found.insert(found.end(), twins->begin(), twins->end());
  } else {
    found.push_back(single(at));
  }
}

void ValueIndex::rebuild(const std::vector<std::shared_ptr<PersistentModel>>& models, bool mayHoldDeleted) {
  clear();
  // For 100 models: 200 rounded up to 256 places, so adding all of them never grows the table
  // ((99+1)*2 = 200 <= 256).
  places_.assign(std::bit_ceil(std::max<std::size_t>(16, models.size() * 2)), 0);
  tags_.assign(places_.size(), 0);
  for (const auto& model : models) {
    if (!mayHoldDeleted || !model->isDeleted()) add(model.get());
  }
}

std::size_t ValueIndex::placeOf(const UUID& value) const {
  const std::size_t hash = hashOf(value);
  const std::uint16_t tag = tagOf(hash);
  std::size_t at = hash & mask();
  while (places_[at] != 0 && (tags_[at] != tag || keyAt(at) != value)) at = (at + 1) & mask();
  return at;
}

void ValueIndex::vacate(std::size_t at) {
  places_[at] = 0;
  --used_;
  // An entry after the gap moves into it unless its home place lies in (gap, entry], the part
  // of the run it may not be probed past; the walk ends at the run's first empty place.
  for (std::size_t next = (at + 1) & mask(); places_[next] != 0; next = (next + 1) & mask()) {
    const std::size_t home = hashOf(keyAt(next)) & mask();
    // With 16 places, a gap at 14 and an entry at 1, an entry whose home is 15 stays, while one
    // whose home is 14 or 2 moves into the gap.
    const bool staysPut = at <= next ? (at < home && home <= next) : (at < home || home <= next);
    if (staysPut) continue;
    places_[at] = places_[next];
    tags_[at] = tags_[next];
    places_[next] = 0;
    at = next;
  }
}

void ValueIndex::grow() {
  std::vector<std::uintptr_t> held;
  held.swap(places_);
  // Entries move whole, twins lists included, so used_ is unchanged; tags are worked out again
  // from each value.
  places_.assign(std::max<std::size_t>(16, held.size() * 2), 0);
  tags_.assign(places_.size(), 0);
  for (const std::uintptr_t entry : held) {
    if (entry == 0) continue;
    const UUID& key = keyOfEntry(entry);
    const std::size_t at = placeOf(key);
    places_[at] = entry;
    tags_[at] = tagOf(hashOf(key));
  }
}

void ValueIndex::clear() {
  for (std::size_t at = 0; at < places_.size(); ++at) delete twinsAt(at);
  places_.clear();
  tags_.clear();
  used_ = 0;
}

}  // namespace platform::data_internal
