// What can still be read of a damaged property list, for a store that would rather keep the
// entries that still read than start empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"

namespace platform {

// What can still be read of a property list decodePlist refuses, whose top value is a
// dictionary: of an XML file each entry whose own value reads, before the damage and after
// it, until its structure can no longer be followed; of a binary file nothing. A key met twice
// with different values is lost. `lost` names the keys met whose values did not read;
// `complete` says whether the walk reached the dictionary's end (when not, any key may have
// been lost). `leftOut` as decodePlist's.
struct PlistSalvage {
  PlistValue::Dictionary entries;
  std::vector<std::string> lost;
  bool complete = false;
  std::vector<std::string> leftOut;
};
PlistSalvage salvagePlistDictionary(const uint8_t* bytes, size_t size, uint64_t treeBytes = kMaximumPlistTreeBytes);

}  // namespace platform
