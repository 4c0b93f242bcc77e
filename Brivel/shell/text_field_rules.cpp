#include "Brivel/shell/text_field_rules.h"

#include "platform/foundation/text.h"

namespace brivel {
namespace {

// The text with its fraction cut to two digits; while typing goes on (not `typingOver`), not
// where further keys could still make its mark group thousands.
std::optional<std::string> cutFraction(std::string_view text, bool typingOver) {
  const std::optional<platform::AmountFraction> fraction = platform::amountFraction(text);
  if (!fraction || fraction->digits <= kFractionDigits || (!fraction->settled && !typingOver)) return std::nullopt;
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
