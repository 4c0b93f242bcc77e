/*
 * Converts between the editors' form text and bill values: reading a cost within its bounds,
 * turning picker indices into enums, and trimming notes and names.
 */
#include "Brivel/bills/bill_input.h"

#include <cmath>
#include <string>

#include "Brivel/shell/text_field_rules.h"
#include "platform/foundation/text.h"

namespace brivel {

std::optional<double> costFromText(std::string_view text) {
  // The blank check comes before the read, so an empty field saves a cost of 0.0 rather than being
  // refused.
  if (platform::trimmingWhitespaceAndNewlines(text).empty()) return 0.0;
  const std::optional<double> amount = platform::readAmount(text);
  // Each of the three checks refuses on its own: a text holding no amount, "2e15" (beyond
  // kLargestCost), or "0.125" (three decimals) where "." is the decimal mark.
  if (!amount || std::fabs(*amount) > kLargestCost || platform::amountDecimals(text) > kFractionDigits) return std::nullopt;
  return *amount;
}

std::optional<double> costFromText(std::string_view text, std::optional<double> stored) {
  // Compared with the exact text the field was filled with, so an untouched field keeps the stored
  // value without reading it again.
  if (stored && text == costFieldText(*stored)) return stored;
  return costFromText(text);
}

std::string untouchedCostText(std::optional<double> stored) { return stored ? costFieldText(*stored) : std::string(); }

std::string costFieldText(double cost) { return platform::localizedDoubleDescription(cost); }

OccurringType occurringFromIndex(std::int64_t index) {
  return fromRawValue<OccurringType>(index).value_or(OccurringType::monthly);
}

QuarterType quarterFromIndex(std::int64_t index) {
  return fromRawValue<QuarterType>(index).value_or(QuarterType::quarter1);
}

BillPeriod billPeriodFromIndices(std::int64_t occurring, std::int64_t quarterly, std::int64_t yearly) {
  BillPeriod period;
  period.occurring = occurringFromIndex(occurring);
  // Only the period value the occurrence uses is set; the other stays absent.
  if (period.occurring == OccurringType::quarterly) period.quarterly = quarterFromIndex(quarterly);
  if (period.occurring == OccurringType::yearly) period.yearly = yearlyTypeFromIndex(yearly);
  return period;
}

std::optional<std::string> noteFromInput(bool connectNote, std::string_view note) {
  if (!connectNote) return std::nullopt;
  std::string trimmed = platform::trimmingWhitespaceAndNewlines(note);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool isBlankName(std::string_view name) { return platform::trimmingWhitespaceAndNewlines(name).empty(); }

}  // namespace brivel
