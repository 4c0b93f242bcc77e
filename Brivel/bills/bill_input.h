// How the bill editors turn their form into bill values, and a stored bill back into form
// text: the cost text, the occurrence and period picker indices, the trimmed name and note.
//
//   costFromText("1,000")         // 1000.0 where the page writes 1,000.00
//   costFromText("12,5")          // 12.5
//   costFromText("abc")           // absent: the field says it is no amount, nothing is saved
//   costFromText("12,345", 12.345) // 12.345 under de_DE, where the field showed that stored cost
//   billPeriodFromIndices(1, 2, 5) // quarterly, quarter3, no month
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Brivel/model/enums.h"

namespace brivel {

// The amount a cost or salary field's text stands for, read as the page's locale writes
// amounts (platform::readAmount: surrounding spaces, a currency sign or code, grouping
// separators, the last of "," and "." as the decimal mark when both stand, a single "," before
// one or two digits or after a lone "0" as a decimal comma). A blank text is 0.0, as an empty
// field has always been. Absent when the text holds no amount, one beyond kLargestCost, whose
// totals could overflow to an infinity, or one of more than two decimals that the field's
// decimal rule could not cut ("125e-3"): such a text is not saved.
inline constexpr double kLargestCost = 1e15;
std::optional<double> costFromText(std::string_view text);

// The amount of a field that was filled with `stored` (as costFieldText shows it): while its
// text is still that, the stored value itself, not read again, so that a cost an earlier
// version stored (three decimals, or beyond kLargestCost) stays as it is; any other text, or
// no stored value, reads by costFromText.
std::optional<double> costFromText(std::string_view text, std::optional<double> stored);

// The text a field filled with `stored` holds until the user changes it: costFieldText of it,
// empty without one.
std::string untouchedCostText(std::optional<double> stored);

// A stored cost as the cost field shows it: the shortest digits that read back to the same
// value, never in exponent form, with the locale's decimal mark, so that the field reads as the
// stored value in every locale: 10 gives "10.0", 12.345 "12.345" in en_US and "12,345" in
// de_DE, 1e21 "1000000000000000000000.0".
std::string costFieldText(double cost);

// The occurrence of a picker index: 1 quarterly, 2 yearly, anything else monthly.
OccurringType occurringFromIndex(std::int64_t index);

// The month of the quarter of a picker index: 1 quarter2, 2 quarter3, anything else quarter1.
QuarterType quarterFromIndex(std::int64_t index);

// The occurrence and the one period value it uses.
struct BillPeriod {
  OccurringType occurring = OccurringType::monthly;
  std::optional<QuarterType> quarterly;
  std::optional<YearlyType> yearly;

  friend bool operator==(const BillPeriod&, const BillPeriod&) = default;
};

// The period of the editors' three picker indices: a quarterly bill gets its quarter month
// and no month, a yearly bill its month (outside 0..11: january) and no quarter month, a
// monthly bill neither.
BillPeriod billPeriodFromIndices(std::int64_t occurring, std::int64_t quarterly, std::int64_t yearly);

// The note a bill gets from the note switch and text: the trimmed text while the switch is
// on and the trimmed text is not empty; otherwise no note.
std::optional<std::string> noteFromInput(bool connectNote, std::string_view note);

// True when the name, trimmed of white space and line breaks, is empty (the save and update
// buttons are disabled then).
bool isBlankName(std::string_view name);

}  // namespace brivel
