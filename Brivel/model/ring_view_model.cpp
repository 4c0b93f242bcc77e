/*
 * Binds the ring list to its suite key and coders; revision_ rises on the list's callbacks and on
 * every assignment.
 */
#include "Brivel/model/ring_view_model.h"

#include <utility>

namespace brivel {

RingViewModel::RingViewModel()
    : list_(userDefaultsKeysSuiteName, userDefaultsKeysRingCollectionItems, &decodeRings, &encodeRings,
            [this] { revision_.set(revision_.get() + 1); }) {}

void RingViewModel::setRingCollection(std::vector<Ring> rings) {
  revision_.set(revision_.get() + 1);
  list_.replace(std::move(rings));
}

}  // namespace brivel
