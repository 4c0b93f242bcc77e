#include "Brivel/model/ring_view_model.h"

#include "Brivel/model/internal/legacy_suite.h"

namespace brivel {

RingViewModel::RingViewModel() { loadRingCollection(); }

void RingViewModel::setRingCollection(std::vector<Ring> rings) {
  ringCollection_.set(std::move(rings));
  saveRingCollection();
}

void RingViewModel::loadRingCollection() {
  const internal::LegacyValue stored =
      internal::readLegacyValue(userDefaultsKeysSuiteName, userDefaultsKeysRingCollectionItems);
  auto rings = stored.data ? decodeRings(*stored.data) : std::nullopt;
  // A stored list that does not read is kept as it is, and said.
  unreadable_ = !rings && stored.stored;
  if (!rings) return;
  setRingCollection(std::move(*rings));
}

void RingViewModel::saveRingCollection() {
  // Never written over a stored list that could not be read.
  if (unreadable_) return;
  auto data = encodeRings(ringCollection());
  if (!data) return;
  internal::writeLegacyData(userDefaultsKeysSuiteName, userDefaultsKeysRingCollectionItems,
                            std::move(*data));
}

}  // namespace brivel
