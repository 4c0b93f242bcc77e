#include "Brivel/shell/text_field_rules.h"

#include <string>

#include "platform/foundation/text.h"

namespace brivel {
namespace {

// Whether keys typed on could still give the text an exponent ("1.2345" on its way to
// "1.2345e2", 123.45): its digits after the mark are then a mantissa's, not the amount's
// decimals.
bool exponentMayFollow(std::string_view text) {
  std::string longer(text);
  longer += "e0";
  return platform::readAmount(longer).has_value();
}

// The text with its fraction cut to two digits; while typing goes on (not `typingOver`), not
// where further keys could still make its mark group thousands or give it an exponent.
std::optional<std::string> cutFraction(std::string_view text, bool typingOver) {
  const std::optional<platform::AmountFraction> fraction = platform::amountFraction(text);
  if (!fraction || fraction->digits <= kFractionDigits) return std::nullopt;
  if (!typingOver && (!fraction->settled || exponentMayFollow(text))) return std::nullopt;
  const std::string_view digits = text.substr(fraction->begin, fraction->end - fraction->begin);
  return std::string(text.substr(0, fraction->begin)) + platform::graphemePrefix(digits, kFractionDigits) +
         std::string(text.substr(fraction->end));
}

}  // namespace

std::optional<std::string> lengthRuleWriteBack(std::string_view text, std::size_t limit) {
  if (platform::graphemeCount(text) <= limit) return std::nullopt;
  return platform::graphemePrefix(text, limit);
}

std::optional<std::string> decimalRuleWriteBack(std::string_view text) { return cutFraction(text, false); }

std::optional<std::string> finalDecimalRuleWriteBack(std::string_view text, std::string_view untouched) {
  if (text == untouched) return std::nullopt;
  return cutFraction(text, true);
}

}  // namespace brivel
