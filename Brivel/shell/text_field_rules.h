// The two input rules that text fields of the editors carry.
//
// Length rule: a field holds at most `limit` user-perceived characters (grapheme clusters);
// a longer text is cut to its prefix, on every update including the first.
//
// Decimal rule: a cost field holds at most two digits after its decimal mark, the mark that
// platform::readAmount takes as the decimal one in the current locale, so that the field and
// the amount saved from it always agree: "1.234,50" keeps its ",50" and is 1234.5, "12.3456"
// is cut to "12.34", "0,500" to "0,50". While the text could still be typed on into one where
// that mark groups thousands ("1.234" on its way to "1.234,50"), its digits are left as they
// are. The rule cuts only those digits: what follows them (a currency) stays, and text that
// holds no amount is left for the save to refuse. It acts on changes only.
//
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

// The text to write back under the length rule, or absent when the text fits.
std::optional<std::string> lengthRuleWriteBack(std::string_view text, std::size_t limit);

// The text to write back under the decimal rule, or absent when the text keeps to it.
std::optional<std::string> decimalRuleWriteBack(std::string_view text);

// The text as a field holds it after the decimal rule.
std::string applyDecimalRule(std::string text);

}  // namespace brivel
