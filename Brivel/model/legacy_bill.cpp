/*
 * Codes bills to and from property-list dictionaries for the legacy list format. billToPlist
 * writes seven keys, plus a nested "ring" dictionary when the bill has a ring, and billFromRecord
 * reads the same keys back from a record viewed in place. A single value goes through
 * recordFromPlist, and whole lists go through encodeList and decodeList.
 */
#include "Brivel/model/legacy_bill.h"

#include "Brivel/model/internal/plist_coding.h"

namespace brivel {

platform::PlistValue billToPlist(const Bill& bill) {
  platform::PlistValue::Dictionary dict{
      {"id", bill.id.uuidString()},
      {"title", bill.title},
      {"amount", bill.amount},
      {"note", bill.note},
      {"occurring", bill.occurring},
      {"startingMonth", bill.startingMonth},
      {"startingMonthYearly", bill.startingMonthYearly},
  };
  // A bill without a ring writes no "ring" key at all, so reading it back gives a bill without a
  // ring again.
  if (bill.ring) dict.emplace("ring", ringToPlist(*bill.ring));
  return dict;
}

namespace {

std::optional<Bill> billFromRecord(const internal::PlistRecord& record) {
  if (!record.isDictionary()) return std::nullopt;
  auto id = record.uuid("id");
  auto title = record.string("title");
  auto amount = record.real("amount");
  auto note = record.string("note");
  auto occurring = record.integer("occurring");
  auto startingMonth = record.integer("startingMonth");
  auto startingMonthYearly = record.integer("startingMonthYearly");
  // Any missing key or wrong type rejects the whole bill. "amount" also accepts an integer, and
  // the three integer keys also accept whole reals, as PlistRecord reads them.
  if (!id || !title || !amount || !note || !occurring || !startingMonth || !startingMonthYearly) {
    return std::nullopt;
  }
  Bill bill{*id, std::move(*title), *amount, std::move(*note), *occurring, *startingMonth,
            *startingMonthYearly, std::nullopt};
  // "ring" may be left out; when it is there it must be a readable ring.
  if (auto ring = record.member("ring")) {
    bill.ring = internal::ringFromRecord(*ring);
    if (!bill.ring) return std::nullopt;
  }
  return bill;
}

}  // namespace

std::optional<Bill> billFromPlist(const platform::PlistValue& value) {
  return internal::recordFromPlist(value, &billFromRecord);
}

std::optional<std::vector<std::uint8_t>> encodeBills(const std::vector<Bill>& bills) {
  return internal::encodeList(bills, &billToPlist);
}

std::optional<std::vector<Bill>> decodeBills(const std::vector<std::uint8_t>& bytes) {
  // Seven keys are always there ("ring" may be left out).
  return internal::decodeList(bytes, &billFromRecord, 7);
}

}  // namespace brivel
