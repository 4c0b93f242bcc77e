// The two input rules that text fields of the editors carry.
//
// Length rule: a field holds at most `limit` user-perceived characters (grapheme clusters);
// a longer text is cut to its prefix, on every update including the first.
//
// Decimal rule: a cost field holds at most two digits after its decimal mark, the mark that
// platform::readAmount takes as the decimal one in the current locale, so that the field and
// the amount saved from it always agree: "1.234,50" keeps its ",50" and is 1234.5, "12.3456"
// is cut to "12.34", "0,500" to "0,50". While the text could still be typed on into one where
// that mark groups thousands ("1.234" on its way to "1.234,50") or where those digits are an
// exponent's mantissa ("1.2345" on its way to "1.2345e2", 123.45), its digits are left as they
// are until the typing is over (Return, leaving the field, a save): then "1.234" is 1.234 in
// en_US and cut to "1.23", so that no amount with a third decimal is saved, and a text with an
// exponent is read whole: its amount's decimals count, and one with a third is refused. The rule cuts
// only those digits: what follows them (a currency) stays, and text that holds no amount is
// left for the save to refuse. It acts on changes only: a text the app put in the field (a
// stored amount shown back) stays as it is until the user changes it.
//
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

// The digits an amount field holds after its decimal mark, and an amount saved from it.
inline constexpr std::size_t kFractionDigits = 2;

// The text to write back under the length rule, or absent when the text fits.
std::optional<std::string> lengthRuleWriteBack(std::string_view text, std::size_t limit);

// The text to write back under the decimal rule while typing goes on, or absent when the text
// keeps to it.
std::optional<std::string> decimalRuleWriteBack(std::string_view text);

// The text to write back under the decimal rule once the typing is over, or absent when the
// text keeps to it or is still `untouched`, the text the app put in the field.
std::optional<std::string> finalDecimalRuleWriteBack(std::string_view text, std::string_view untouched = {});

}  // namespace brivel
