#include "Brivel/model/bill_view_model.h"

#include "Brivel/model/internal/legacy_suite.h"

namespace brivel {

BillViewModel::BillViewModel() { loadBillsCollection(); }

void BillViewModel::setBillsCollection(std::vector<Bill> bills) {
  billsCollection_.set(std::move(bills));
  saveBillsCollection();
}

void BillViewModel::loadBillsCollection() {
  const internal::LegacyValue stored =
      internal::readLegacyValue(userDefaultsKeysSuiteName, userDefaultsKeysBillsCollectionItems);
  auto bills = stored.data ? decodeBills(*stored.data) : std::nullopt;
  // A stored list that does not read is kept as it is, and said.
  unreadable_ = !bills && stored.stored;
  if (!bills) return;
  setBillsCollection(std::move(*bills));
}

void BillViewModel::saveBillsCollection() {
  // Never written over a stored list that could not be read.
  if (unreadable_) return;
  auto data = encodeBills(billsCollection());
  if (!data) return;
  internal::writeLegacyData(userDefaultsKeysSuiteName, userDefaultsKeysBillsCollectionItems,
                            std::move(*data));
}

}  // namespace brivel
