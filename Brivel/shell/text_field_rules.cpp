#include "Brivel/shell/text_field_rules.h"

#include "platform/foundation/text.h"

namespace brivel {
namespace {

constexpr std::size_t kFractionDigits = 2;

}  // namespace

std::optional<std::string> lengthRuleWriteBack(std::string_view text, std::size_t limit) {
  if (platform::graphemeCount(text) <= limit) return std::nullopt;
  return platform::graphemePrefix(text, limit);
}

std::optional<std::string> decimalRuleWriteBack(std::string_view text) {
  const std::optional<platform::AmountFraction> fraction = platform::amountFraction(text);
  if (!fraction || fraction->digits <= kFractionDigits || !fraction->settled) return std::nullopt;
  const std::string_view digits = text.substr(fraction->begin, fraction->end - fraction->begin);
  return std::string(text.substr(0, fraction->begin)) + platform::graphemePrefix(digits, kFractionDigits) +
         std::string(text.substr(fraction->end));
}

std::string applyDecimalRule(std::string text) {
  if (auto cut = decimalRuleWriteBack(text)) return std::move(*cut);
  return text;
}

}  // namespace brivel
