// The bills every benchmark's store holds: a household's mix rather than one kind repeated.
// Of every 20 bills 8 fall due monthly, 5 quarterly (in the first, second or third month of
// the quarter alike) and 7 yearly (in each month alike); the kinds are spread over the list
// and over the name order, so that a month interleaves its monthly, quarterly and yearly bills
// as a real one does. 3 bills in 4 are in a category, 7 in 10 are paid from a bank account,
// 3 in 20 carry a note, and their dates spread over the past year. Bill i of n is named
// "Bill k" with k = i * 7919 mod n, so that the list order and the name order differ.
//
//   BillList list;
//   for (int i = 0; i < n; ++i) list.push_back(brivel::bench::mixedBill(i, n, categories, accounts));
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/category_entity.h"
#include "Brivel/model/entities_fwd.h"
#include "platform/foundation/date.h"

namespace brivel::bench {

// A number from 0 to 99 drawn from `i` and `salt` alone, spread so that neighbouring bills
// draw unlike numbers.
inline int mixDraw(int i, std::uint32_t salt) {
  std::uint32_t h = (static_cast<std::uint32_t>(i) + salt * 0x9e3779b9u) * 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return static_cast<int>(h % 100u);
}

// Bill `i` of a store of `bills`, linked to one of `categories` and one of `accounts` (when
// there are any) as the mix has it. Not yet in any profile.
inline std::shared_ptr<BillEntity> mixedBill(int i, int bills, const CategoryList& categories,
                                             const BankAccountList& accounts) {
  auto bill = std::make_shared<BillEntity>();
  bill->setName("Bill " + std::to_string(static_cast<long long>(i) * 7919 % bills));
  bill->setCost(1.0 + (i % 97) * 0.25);
  const int kind = mixDraw(i, 1);
  if (kind >= 40 && kind < 65) {
    bill->setOccurring(OccurringType::quarterly);
    bill->setQuarterly(static_cast<QuarterType>(mixDraw(i, 2) % 3));
  } else if (kind >= 65) {
    bill->setOccurring(OccurringType::yearly);
    bill->setYearly(static_cast<YearlyType>(mixDraw(i, 3) % 12));
  }
  if (!categories.empty() && mixDraw(i, 4) < 75) {
    bill->setCategory(categories[static_cast<std::size_t>(mixDraw(i, 5)) % categories.size()]);
  }
  if (!accounts.empty() && mixDraw(i, 6) < 70) {
    bill->setBankAccount(accounts[static_cast<std::size_t>(mixDraw(i, 7)) % accounts.size()]);
  }
  if (mixDraw(i, 8) < 15) bill->setNote("Paid by transfer, reference " + std::to_string(1000 + i));
  const int daysAgo = mixDraw(i, 9) * 365 / 100;
  bill->setTimestamp(platform::Date::now().addingTimeInterval(-86400.0 * daysAgo - 60.0 * (i % 1440)));
  return bill;
}

}  // namespace brivel::bench
