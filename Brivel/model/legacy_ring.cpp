/*
 * Codes a ring as a dictionary of "id", written as a UUID string, and "name", and reads it back,
 * rejecting a record that is not a dictionary or lacks either key. Bills reuse ringFromRecord for
 * their nested "ring". Lists of rings use the shared list coding, with two as the fewest members
 * of each stored record.
 */
#include "Brivel/model/legacy_ring.h"

#include "Brivel/model/internal/plist_coding.h"

namespace brivel {

platform::PlistValue ringToPlist(const Ring& ring) {
  return platform::PlistValue::Dictionary{{"id", ring.id.uuidString()}, {"name", ring.name}};
}

namespace internal {

std::optional<Ring> ringFromRecord(const PlistRecord& record) {
  if (!record.isDictionary()) return std::nullopt;
  auto id = record.uuid("id");
  auto name = record.string("name");
  if (!id || !name) return std::nullopt;
  return Ring{*id, std::move(*name)};
}

}  // namespace internal

std::optional<Ring> ringFromPlist(const platform::PlistValue& value) {
  return internal::recordFromPlist(value, &internal::ringFromRecord);
}

std::optional<std::vector<std::uint8_t>> encodeRings(const std::vector<Ring>& rings) {
  return internal::encodeList(rings, &ringToPlist);
}

std::optional<std::vector<Ring>> decodeRings(const std::vector<std::uint8_t>& bytes) {
  return internal::decodeList(bytes, &internal::ringFromRecord, 2);
}

}  // namespace brivel
