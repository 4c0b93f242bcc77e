// Figures that a screen reader reads out with what they are, as the forecast's month rows and
// the month screen's summary card show them: the visible text stays the bare figure.
//
//   spokenBillCount(7)                         // shows "7", read "7 bills"
//   spokenAmount("$12.00", spoken_total)       // shows "$12.00", read "total $12.00"
//
// Threads: main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/view.h"

namespace brivel::forecast_internal {

// The number of bills, read out as such ("1 bill", "7 bills").
platform::ui::View spokenBillCount(std::size_t count);

// An amount, read out with the words of `spokenKey` ("spendable %@", "total %@").
platform::ui::View spokenAmount(const std::string& amount, std::string_view spokenKey);

}  // namespace brivel::forecast_internal
