// Helpers of the legacy record coding: typed reads of one key of a record of a read property
// list, and the coding of a whole list as a property-list array.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/binary_plist.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/uuid.h"

namespace brivel {
struct Ring;
}

namespace brivel::internal {

// One value of a read property list, looked at in place (nothing of the list is copied until
// a field is taken): the legacy records are read from it key by key. Each typed read answers
// std::nullopt when the key is missing or holds another type.
class PlistRecord {
 public:
  using Table = platform::detail::PlistTable;
  PlistRecord(const Table& table, const Table::Node& node) : table_(&table), node_(&node) {}

  bool isDictionary() const { return node_->kind == platform::PlistValue::Kind::Dictionary; }
  // The value of `key`, std::nullopt when this is no dictionary or has no such key.
  std::optional<PlistRecord> member(std::string_view key) const {
    const Table::Node* found = table_->find(*node_, key);
    if (found == nullptr) return std::nullopt;
    return PlistRecord(*table_, *found);
  }
  std::optional<std::string> string(std::string_view key) const {
    const Table::Node* value = table_->find(*node_, key);
    if (value == nullptr || value->kind != platform::PlistValue::Kind::String) return std::nullopt;
    return std::string(table_->text(*value));
  }
  std::optional<platform::UUID> uuid(std::string_view key) const {
    const Table::Node* value = table_->find(*node_, key);
    if (value == nullptr || value->kind != platform::PlistValue::Kind::String) return std::nullopt;
    return platform::UUID::fromString(table_->text(*value));
  }
  // An integer, or a real with a whole value inside the 64-bit range.
  std::optional<std::int64_t> integer(std::string_view key) const {
    const Table::Node* value = table_->find(*node_, key);
    if (value == nullptr) return std::nullopt;
    switch (value->kind) {
      case platform::PlistValue::Kind::Integer:
        return static_cast<std::int64_t>(value->number);
      case platform::PlistValue::Kind::UnsignedInteger:
        if (value->number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value->number);
      case platform::PlistValue::Kind::Real: {
        // 2^63 is exactly representable; everything below it and whole converts without loss.
        const double real = value->real;
        if (std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0 &&
            real < 9223372036854775808.0) {
          return static_cast<std::int64_t>(real);
        }
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  }
  // A real, or an integer read as a real.
  std::optional<double> real(std::string_view key) const {
    const Table::Node* value = table_->find(*node_, key);
    if (value == nullptr) return std::nullopt;
    switch (value->kind) {
      case platform::PlistValue::Kind::Real:
        return value->real;
      case platform::PlistValue::Kind::Integer:
        return static_cast<double>(static_cast<std::int64_t>(value->number));
      case platform::PlistValue::Kind::UnsignedInteger:
        return static_cast<double>(value->number);
      default:
        return std::nullopt;
    }
  }

 private:
  const Table* table_;
  const Table::Node* node_;
};

// Reads one record from a value already in a tree (the way a single record is decoded).
template <class T>
std::optional<T> recordFromPlist(const platform::PlistValue& value, std::optional<T> (*fromRecord)(const PlistRecord&)) {
  PlistRecord::Table table;
  return fromRecord(PlistRecord(table, table.flatten(value)));
}

// The ring of a record (the legacy ring's own coding, which a bill's "ring" reads with too).
std::optional<Ring> ringFromRecord(const PlistRecord& record);

// What a legacy list may read into, written and read alike: 50,000 bills, the most the
// program is built for, each in a ring and with a note of a few hundred characters. A bill
// reads into some 2.2 KB of tree with short texts (as platform::kMaximumPlistTreeBytes counts
// it), 2.6 KB with a note of 300 characters: 130 MB at 50,000, which other stored files, held
// to 16 MiB, never need.
inline constexpr std::uint64_t kLegacyListTreeBytes = std::uint64_t{160} << 20;

// Encodes records as a binary property-list array, in list order.
template <class T>
std::optional<std::vector<std::uint8_t>> encodeList(const std::vector<T>& records,
                                                    platform::PlistValue (*toPlist)(const T&)) {
  platform::PlistValue::Array array;
  array.reserve(records.size());
  for (const T& record : records) array.push_back(toPlist(record));
  return platform::encodePlist(platform::PlistValue(std::move(array)), platform::PlistFormat::Binary,
                               kLegacyListTreeBytes);
}

// Whether a list stored as `bytes` holds no more records than its file could hold with none of
// them shared, each record a dictionary of at least `members` members. A binary property list
// may refer to one object from any number of places, and each reference reads into a copy, so
// a small file could otherwise stand for millions of records; such a list is damaged. Bytes
// that are no binary property list (XML shares nothing) pass here and are judged by the reader.
bool recordsFitFile(const std::vector<std::uint8_t>& bytes, std::uint64_t members);

// Whether `bytes` begin as a binary property list does.
bool isBinaryPlist(const std::vector<std::uint8_t>& bytes);

// How many records a list stored as `bytes` holds, told without reading one: a binary property
// list's count as its trailer and top array say it, or the elements of an XML document's top
// array counted by their tags. std::nullopt for bytes of another form or of a shape the count
// does not follow (quoted attributes, a document type with declarations), which the reader
// judges. A list whose records then do not read is still a damaged one.
std::optional<std::uint64_t> listCount(const std::vector<std::uint8_t>& bytes);

// Decodes a property-list array of any form; std::nullopt unless every element reads, and for
// a list of more records (dictionaries of at least `members` members) than its file could
// hold unshared. A binary list (the form the lists are stored in) and an XML one are read
// into a table, each record taken from it in place; the rare binary forms are read into a
// tree first.
template <class T>
std::optional<std::vector<T>> decodeList(const std::vector<std::uint8_t>& bytes,
                                         std::optional<T> (*fromRecord)(const PlistRecord&), std::uint64_t members) {
  if (!recordsFitFile(bytes, members)) return std::nullopt;
  PlistRecord::Table table;
  const PlistRecord::Table::Node* root = nullptr;
  std::optional<platform::PlistValue> tree;
  switch (table.readBinary(bytes.data(), bytes.size(), kLegacyListTreeBytes)) {
    case PlistRecord::Table::Outcome::read:
      root = &table.root();
      break;
    case PlistRecord::Table::Outcome::tooDeep:
      return std::nullopt;
    case PlistRecord::Table::Outcome::notRead:
      if (!isBinaryPlist(bytes)) {
        if (table.readXml(bytes.data(), bytes.size(), kLegacyListTreeBytes) != PlistRecord::Table::Outcome::read) {
          return std::nullopt;
        }
        root = &table.root();
        break;
      }
      tree = platform::decodePlist(bytes, nullptr, kLegacyListTreeBytes);
      if (!tree) return std::nullopt;
      root = &table.flatten(*tree);
      break;
  }
  if (root->kind != platform::PlistValue::Kind::Array) return std::nullopt;
  std::vector<T> records;
  records.reserve(root->size);
  for (std::uint64_t i = 0; i < root->size; ++i) {
    auto record = fromRecord(PlistRecord(table, table.member(*root, i)));
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace brivel::internal
