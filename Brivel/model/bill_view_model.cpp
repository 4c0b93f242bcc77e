/*
 * Ties the bill list's storage to revision_: its read notices and each assignment bump that
 * published counter.
 */
#include "Brivel/model/bill_view_model.h"

#include <utility>

namespace brivel {

BillViewModel::BillViewModel()
    : list_(userDefaultsKeysSuiteName, userDefaultsKeysBillsCollectionItems, &decodeBills, &encodeBills,
            [this] { revision_.set(revision_.get() + 1); }) {}

void BillViewModel::setBillsCollection(std::vector<Bill> bills) {
  revision_.set(revision_.get() + 1);
  list_.replace(std::move(bills));
}

}  // namespace brivel
