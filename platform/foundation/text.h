// Text and locale helpers on ICU, for the screens and the SDK.
//
// Text is UTF-8. "Characters" are user-perceived characters (extended grapheme clusters);
// UTF-16 counts are given where a limit is stated in UTF-16 units. Invalid UTF-8 is read
// with U+FFFD in place of each bad sequence, never a crash.
//
// The current locale is process-wide: by default it comes from LC_ALL, else LANG (the
// "en_US.UTF-8" form; "C", "POSIX" or nothing gives "en_US"), and tests or start-up may set
// it. All functions are safe from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/date.h"

namespace platform {

// `text` with every sequence that is not valid UTF-8 replaced by U+FFFD (unchanged when it is
// valid), so that what was read can always be written back.
std::string repairedUtf8(std::string_view text);

class Locale {
 public:
  // The current locale's identifier in ICU form ("en_US", "de_DE").
  static std::string currentIdentifier();
  // Sets the current locale ("de_DE", "de-DE" and "de_DE.UTF-8" are all accepted); an empty
  // text goes back to the environment's locale.
  static void setCurrent(std::string_view identifier);
  // The locale named by the environment (LC_ALL, then LANG).
  static std::string identifierFromEnvironment();
};

// Compares as the platform's localized, case-insensitive comparison does in the current
// locale: case is ignored, diacritics are not. Uses a cached collator per locale.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// The key of `text` for that comparison: two keys order byte by byte as their texts compare
// (equal keys for texts that compare equivalent), so a sort of many texts can read each once.
std::string localizedCaseInsensitiveSortKey(std::string_view text);
// The platform's standard order for names a person sees in a list: like the comparison above,
// and digit runs compare by their value ("Profile 9" before "Profile 10").
std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b);

// True when `text` contains `part`, ignoring case (the current locale's case folding);
// diacritics and character widths count. An empty `part` is not contained in anything.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

// Removes Unicode white space and line breaks from both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Lower-cases without locale tailoring (the same in every locale).
std::string lowercased(std::string_view text);

// Number of user-perceived characters.
size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, size_t count);
// The last user-perceived character, or empty for empty text.
std::string lastGrapheme(std::string_view text);

// Number of UTF-16 code units the text takes.
size_t utf16Count(std::string_view text);
// The longest prefix of at most `units` UTF-16 code units; a cut that would split a
// surrogate pair keeps the whole pair out.
std::string utf16Prefix(std::string_view text, size_t units);

// True when the character (one grapheme; its first code point decides) has a Unicode
// numeric value: "7", "٣", "½", "Ⅻ" are numeric; "a", "." and "" are not.
bool isNumericCharacter(std::string_view character);

// The current locale's decimal separator ("." in en_US, "," in de_DE).
std::string decimalSeparator();

// `amount` in the current locale's currency style, with the locale's currency code or
// "USD" when the locale names no currency: "$1,234.50" in en_US, "1.234,50 €" in de_DE.
std::string formatCurrency(double amount);
// The same with an explicit currency code.
std::string formatCurrency(double amount, std::string_view currencyCode);
// The current locale's currency code, or "USD" when it has none.
std::string currencyCode();

// `date` in the current locale and the system's time zone, with the fields of an ICU
// skeleton: "dMMMy" gives "Mar 5, 2024" in en_US and "5. März 2024" in de_DE. An empty
// text when the skeleton is unusable.
std::string formatDate(Date date, std::string_view skeleton);
// The same in an explicit time zone ("UTC", "Europe/Berlin").
std::string formatDate(Date date, std::string_view skeleton, std::string_view timeZone);

// Plain Unicode code-point order of the two texts after NFC normalisation.
std::strong_ordering codePointCompare(std::string_view a, std::string_view b);
// `text` in NFC normalisation: two texts order by codePointCompare as their normalised forms
// order byte by byte, so a sort of many texts can normalise each one once.
std::string nfcNormalized(std::string_view text);

// Parses a decimal number typed by a user ("12.5", "-3", " 7 " with surrounding blanks
// trimmed, "1e3"). Answers std::nullopt for empty text, trailing junk, NaN and infinities,
// and values out of range. The separator is always ".".
std::optional<double> parseDouble(std::string_view text);

// Reads an amount of money as a person types it, in the current locale. Around the number
// it takes white space, one currency sign or code before or after it ("$12", "12 EUR",
// "US$ 5", the locale's own symbol such as "CHF") and a sign ("-12", "-$12", "$-12").
// Within it, "," and "." read as the locale writes them:
//   - both present: the last one is the decimal separator (once), the other groups
//     thousands: "2,500.75" and "1.234,50" are 2500.75 and 1234.5 in every locale;
//   - one of them more than once: it groups thousands ("1,000,000");
//   - one of them once, followed by exactly three digits after one to three: it groups
//     thousands, unless it is the locale's decimal separator or the digits before it are
//     "0" ("1,000" is 1000 in en_US, 1.0 in de_DE; "1.000" the other way round; "0,500" and
//     "0.500" are 0.5 everywhere);
//   - otherwise it is the decimal separator, whichever it is ("1,5" and "1.5" are 1.5).
// Spaces, apostrophes and the locale's own grouping separator only group thousands. Groups
// after the first hold three digits (two are taken where the locale groups so, "1,00,000"),
// and a first group of "0" groups nothing. An exponent ("1e3") is taken after digits without
// grouping. Answers std::nullopt when the text holds no amount: empty or blank, letters
// ("abc", "12abc"), separators out of place ("1,2,3", "0,500,000"), NaN, infinities and
// values out of the double's range.
std::optional<double> readAmount(std::string_view text);

// The digits after the decimal mark of an amount as readAmount takes the mark, in the current
// locale: their byte range in the text and how many there are. `settled` is false while the
// text could be typed on into one where that mark groups thousands instead ("1.234" going on
// as "1.234,50"; "1,234" as "1,234,567" where "," is the decimal comma). Absent when the text
// holds no amount, has no decimal mark ("1,000" in en_US) or has an exponent.
struct AmountFraction {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t digits = 0;
  bool settled = true;
};
std::optional<AmountFraction> amountFraction(std::string_view text);

// How many decimal places the amount a text holds has as written, readAmount's reading in the
// current locale: the digits after its decimal mark less its exponent, trailing zeros not
// counted ("12.345" 3, "125e-3" 3, "1.50" 1, "1.5e1" and "1,000" none). Absent when the text
// holds no amount.
std::optional<std::size_t> amountDecimals(std::string_view text);

// The shortest text that reads back to the same double, with "." as separator and a
// trailing ".0" on whole numbers ("10.0", "12.5", "1e+20" stays in exponent form).
std::string doubleDescription(double value);

// The shortest digits that read back to the same double, never in exponent form, with the
// current locale's decimal mark and a trailing ".0" on whole numbers, so that readAmount reads
// it back as the same value in every locale: 12.345 is "12.345" in en_US and "12,345" in
// de_DE, 1e21 "1000000000000000000000.0".
std::string localizedDoubleDescription(double value);

}  // namespace platform
