#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/environment.h"

namespace platform {
namespace {

// Sets the current locale for one test; the environment restores it afterwards.
class TextTest : public ::testing::Test {
 protected:
  platform::testing::Environment environment_{"text"};
};

TEST_F(TextTest, LocaleIdentifiers) {
  for (auto [given, expected] : std::vector<std::pair<std::string, std::string>>{
           {"de_DE.UTF-8", "de_DE"}, {"fr-CA", "fr_CA"}, {"sr_RS@latin", "sr_RS"},
           {"C", "en_US"}, {"C.UTF-8", "en_US"}, {"POSIX", "en_US"}}) {
    Locale::setCurrent(given);
    EXPECT_EQ(Locale::currentIdentifier(), expected) << given;
  }
  Locale::setCurrent("");
  EXPECT_EQ(Locale::currentIdentifier(), Locale::identifierFromEnvironment());
}

TEST_F(TextTest, LocalizedCaseInsensitiveCompare) {
  Locale::setCurrent("en_US");
  EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "APPLE"), std::weak_ordering::equivalent);
  EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana"), std::weak_ordering::less);
  EXPECT_EQ(localizedCaseInsensitiveCompare("Zebra", "ähnlich"), std::weak_ordering::greater);
  EXPECT_NE(localizedCaseInsensitiveCompare("cafe", "café"), std::weak_ordering::equivalent);
  // Localized, not byte order: "b" sorts before "Č" would fail in code-point order with
  // upper case first; here lower and upper interleave alphabetically.
  std::vector<std::string> names{"delta", "Bravo", "alpha", "Charlie"};
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return localizedCaseInsensitiveCompare(a, b) < 0;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));

  // The locale's collation rules apply: Swedish sorts "ö" after "z".
  Locale::setCurrent("sv_SE");
  EXPECT_EQ(localizedCaseInsensitiveCompare("ö", "z"), std::weak_ordering::greater);
  Locale::setCurrent("de_DE");
  EXPECT_EQ(localizedCaseInsensitiveCompare("ö", "z"), std::weak_ordering::less);

  // Texts keyed once for a sort order as the comparison orders them, in each locale.
  for (const char* locale : {"en_US", "sv_SE"}) {
    Locale::setCurrent(locale);
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"apple", "APPLE"}, {"apple", "Banana"}, {"Zebra", "ähnlich"}, {"cafe", "café"}, {"ö", "z"},
             {"Bill 10", "bill 9"}, {"", "a"}}) {
      EXPECT_EQ(std::weak_ordering(localizedCaseInsensitiveSortKey(a) <=> localizedCaseInsensitiveSortKey(b)),
                localizedCaseInsensitiveCompare(a, b))
          << locale << ": " << a << " " << b;
    }
  }
}

TEST_F(TextTest, CaseInsensitiveContains) {
  Locale::setCurrent("en_US");
  struct Case { const char* text; const char* part; bool found; };
  for (const Case& c : std::vector<Case>{
           {"Electricity Bill", "BILL", true},
           {"Electricity Bill", "city b", true},
           {"Café", "CAFÉ", true},
           {"Café", "cafe", false},            // diacritics count
           {"Straße", "STRASSE", true},        // full case folding
           {"Netflix", " netflix", false},     // blanks take part in the match
           {"Netflix", "", false},
           {"", "a", false},
           {"ＡＢＣ", "abc", false}}) {        // widths count
    EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.part), c.found)
        << c.text << " / " << c.part;
  }
  // The locale's case folding applies: dotted capital I matches plain i only in Turkish.
  EXPECT_FALSE(localizedCaseInsensitiveContains("İstanbul", "istanbul"));
  Locale::setCurrent("tr_TR");
  EXPECT_TRUE(localizedCaseInsensitiveContains("İstanbul", "istanbul"));
  EXPECT_TRUE(localizedCaseInsensitiveContains("ISPARTA", "ısparta"));
}

TEST_F(TextTest, TrimmingLoweringAndCounting) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines(" \t\n Rent \u00A0\u2028\r\n"), "Rent");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("  inner  space  "), "inner  space");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\u3000\u2003"), "");
  EXPECT_EQ(trimmingWhitespaceAndNewlines(""), "");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\u200Bx"), "\u200Bx");  // zero-width space stays

  EXPECT_EQ(lowercased("ÄBC İ Σ"), "äbc i̇ σ");

  struct Count { const char* text; size_t graphemes; size_t utf16; };
  for (const Count& c : std::vector<Count>{
           {"", 0, 0}, {"abc", 3, 3}, {"é", 1, 1}, {"e\u0301", 1, 2},
           {"👩‍👩‍👧‍👦", 1, 11}, {"🇩🇪🇫🇷", 2, 8}, {"a😀b", 3, 4}}) {
    EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text;
    EXPECT_EQ(utf16Count(c.text), c.utf16) << c.text;
  }
  EXPECT_EQ(graphemePrefix("abcdef", 5), "abcde");
  EXPECT_EQ(graphemePrefix("abc", 5), "abc");
  EXPECT_EQ(graphemePrefix("😀👩‍👩‍👧‍👦🇩🇪x", 3), "😀👩‍👩‍👧‍👦🇩🇪");
  EXPECT_EQ(graphemePrefix("abc", 0), "");
  EXPECT_EQ(utf16Prefix("abc", 2), "ab");
  EXPECT_EQ(utf16Prefix("a😀b", 2), "a");  // never half a surrogate pair
  EXPECT_EQ(utf16Prefix("a😀b", 3), "a😀");
  EXPECT_EQ(utf16Prefix("a😀b", 99), "a😀b");
  EXPECT_EQ(lastGrapheme("12.3e\u0301"), "e\u0301");
  EXPECT_EQ(lastGrapheme(""), "");
  // Broken UTF-8 is read, not trusted: it counts as replacement characters.
  EXPECT_EQ(graphemeCount("a\xFF"), 2u);
}

TEST_F(TextTest, NumericCharacters) {
  for (const char* yes : {"0", "7", "٣", "७", "½", "Ⅻ"}) EXPECT_TRUE(isNumericCharacter(yes)) << yes;
  for (const char* no : {"", "a", ".", ",", " ", "\xFF"}) EXPECT_FALSE(isNumericCharacter(no)) << no;
}

TEST_F(TextTest, LocaleNumberFormats) {
  Locale::setCurrent("en_US");
  EXPECT_EQ(decimalSeparator(), ".");
  EXPECT_EQ(currencyCode(), "USD");
  EXPECT_EQ(formatCurrency(1234.5), "$1,234.50");

  Locale::setCurrent("de_DE");
  EXPECT_EQ(decimalSeparator(), ",");
  EXPECT_EQ(currencyCode(), "EUR");
  EXPECT_EQ(formatCurrency(1234.5), "1.234,50\u00A0€");

  Locale::setCurrent("ja_JP");
  EXPECT_EQ(formatCurrency(1234.0), "￥1,234");

  // A locale without a region names no currency: amounts are shown in USD.
  Locale::setCurrent("en");
  EXPECT_EQ(currencyCode(), "USD");
  EXPECT_EQ(formatCurrency(-5), "-$5.00");
  EXPECT_EQ(formatCurrency(12, "EUR"), "€12.00");
}

TEST_F(TextTest, DatesInTheLocale) {
  const Date march5 = Date::fromTimeIntervalSince1970(1709640000);  // 2024-03-05 12:00 UTC
  Locale::setCurrent("en_US");
  EXPECT_EQ(formatDate(march5, "dMMMy", "UTC"), "Mar 5, 2024");
  Locale::setCurrent("de_DE");
  EXPECT_EQ(formatDate(march5, "dMMMy", "UTC"), "5. März 2024");
  // The zone decides the day.
  EXPECT_EQ(formatDate(march5.addingTimeInterval(13 * 3600), "d", "Europe/Berlin"), "6");
  EXPECT_FALSE(formatDate(march5, "dMMMy").empty());
}

TEST_F(TextTest, CodePointCompareNormalisesFirst) {
  EXPECT_EQ(codePointCompare("e\u0301", "é"), std::strong_ordering::equal);
  EXPECT_EQ(codePointCompare("Z", "a"), std::strong_ordering::less);  // not alphabetical
  EXPECT_EQ(codePointCompare("\uFFFF", "😀"), std::strong_ordering::less);  // not UTF-16 order
  EXPECT_EQ(codePointCompare("ab", "a"), std::strong_ordering::greater);
  // Texts normalised once for a sort order as the comparison orders them.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"e\u0301", "é"}, {"e\u0301z", "éa"}, {"Z", "a"}, {"\uFFFF", "😀"}, {"ab", "a"}, {"Å", "A\u030A"}}) {
    EXPECT_EQ(nfcNormalized(a) <=> nfcNormalized(b), codePointCompare(a, b)) << a << " " << b;
  }
}

TEST_F(TextTest, ParseDouble) {
  struct Case { const char* text; std::optional<double> value; };
  for (const Case& c : std::vector<Case>{
           {"12.5", 12.5}, {"-3", -3.0}, {"+4", 4.0}, {"0", 0.0}, {".5", 0.5}, {"1.", 1.0},
           {"1e3", 1000.0}, {"", std::nullopt}, {"-", std::nullopt}, {"12,5", std::nullopt},
           {"12.5abc", std::nullopt}, {" 12", std::nullopt}, {"12 ", std::nullopt},
           {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
           {"-infinity", std::nullopt}, {"1e999", std::nullopt}, {"++1", std::nullopt},
           {"+-1", std::nullopt}, {"0x10", std::nullopt}}) {
    EXPECT_EQ(parseDouble(c.text), c.value) << '"' << c.text << '"';
  }
}

// Amounts as people type money in the page's locale: spaces, a currency sign or code, grouping
// as the locale writes it, and a lone comma before one or two digits as a decimal comma.
TEST_F(TextTest, ReadAmountTakesMoneyAsTheLocaleWritesIt) {
  struct Case { const char* locale; const char* text; std::optional<double> value; };
  constexpr std::nullopt_t none = std::nullopt;
  for (const Case& c : std::vector<Case>{
           // en_US: "," groups thousands, "." is the decimal point.
           {"en_US", "1,000", 1000.0}, {"en_US", "2,500.75", 2500.75}, {"en_US", "1,234,567.5", 1234567.5},
           {"en_US", "3,200", 3200.0}, {"en_US", "12.5", 12.5}, {"en_US", "1.000", 1.0},
           {"en_US", "1,5", 1.5}, {"en_US", "12,50", 12.5}, {"en_US", ",5", 0.5}, {"en_US", "12.", 12.0},
           {"en_US", "1.234,50", 1234.5}, {"en_US", "1.234.567,5", 1234567.5},
           {"en_US", "$12", 12.0}, {"en_US", "12 EUR", 12.0}, {"en_US", "eur 12", 12.0}, {"en_US", "12€", 12.0},
           {"en_US", "US$ 5", 5.0}, {"en_US", " 12", 12.0}, {"en_US", "12 ", 12.0}, {"en_US", "\t12\n", 12.0},
           {"en_US", "$1,234.50", 1234.5}, {"en_US", "-3", -3.0}, {"en_US", "-$12", -12.0}, {"en_US", "$-12", -12.0},
           {"en_US", "+3", 3.0}, {"en_US", "1 000", 1000.0}, {"en_US", "1'000", 1000.0}, {"en_US", "1e3", 1000.0},
           {"en_US", "١٢", 12.0},
           // Not amounts.
           {"en_US", "", none}, {"en_US", "  ", none}, {"en_US", "abc", none}, {"en_US", "12abc", none},
           {"en_US", "$", none}, {"en_US", "-", none}, {"en_US", ".", none}, {"en_US", "1,2,3", none},
           {"en_US", "1,0000,000", none}, {"en_US", "12 5", none}, {"en_US", "1.2.3,4", none},
           {"en_US", "1,234.5.6", none}, {"en_US", "12 EURO", none}, {"en_US", "12 ABC", none},
           {"en_US", "$12$", none}, {"en_US", "--3", none}, {"en_US", "nan", none}, {"en_US", "inf", none},
           {"en_US", "1e999", none}, {"en_US", "0x10", none}, {"en_US", "1,000e3", none},
           // de_DE: "." groups thousands, "," is the decimal comma.
           {"de_DE", "1.000", 1000.0}, {"de_DE", "1,000", 1.0}, {"de_DE", "1.234,50", 1234.5},
           {"de_DE", "12,5", 12.5}, {"de_DE", "12.5", 12.5}, {"de_DE", "1.234,50 €", 1234.5},
           {"de_DE", "1.234,50 €", 1234.5}, {"de_DE", "12 EUR", 12.0},
           // de_CH writes its currency in letters and groups with an apostrophe.
           {"de_CH", "CHF 1’250.50", 1250.5}, {"de_CH", "1'250.50 CHF", 1250.5},
           // fr_FR groups with a narrow space.
           {"fr_FR", "1 234,5", 1234.5}, {"fr_FR", "1 234,5 €", 1234.5},
           // en_IN groups by two after the first thousand.
           {"en_IN", "1,00,000", 100000.0}, {"en_IN", "₹1,00,000.50", 100000.5}, {"en_US", "1,00,000", none},
           // No one groups thousands after a lone "0": the mark after it is the decimal one.
           {"en_US", "0,500", 0.5}, {"en_US", "0,125", 0.125}, {"en_US", "0,001", 0.001}, {"en_US", "$0,500", 0.5},
           {"en_US", "-0,500", -0.5}, {"de_DE", "0.500", 0.5}, {"fr_FR", "0.500", 0.5}, {"pt_BR", "0.500", 0.5},
           {"en_US", "0,500,000", none}, {"en_US", "0,500.25", none}, {"de_DE", "0.500,25", none},
           {"en_US", "0 500", none}}) {
    Locale::setCurrent(c.locale);
    EXPECT_EQ(readAmount(c.text), c.value) << c.locale << " \"" << c.text << '"';
  }
}

// The decimal mark of an amount typed so far is the one the reading takes, and it stays open
// while typing on could still make it group thousands.
TEST_F(TextTest, AmountFractionIsWhereTheReadingFindsTheDecimalMark) {
  struct Case { const char* locale; std::string text; std::optional<std::string> digits; bool settled; };
  constexpr std::nullopt_t none = std::nullopt;
  for (const Case& c : std::vector<Case>{
           {"en_US", "12.5", "5", true}, {"en_US", "12.3456", "3456", true}, {"en_US", "1.234,50", "50", true},
           {"en_US", "1.234,", "", true}, {"en_US", "1.234", "234", false}, {"en_US", "12.345", "345", false},
           {"en_US", "0,500", "500", true}, {"en_US", "12.345 €", "345", true}, {"en_US", "1.2٣٤٥", "2٣٤٥", true},
           {"en_US", "1,000", none, true}, {"en_US", "1e3", none, true}, {"en_US", "1.5e3", none, true},
           {"en_US", "abc", none, true}, {"en_US", "1.2.3", none, true},
           {"de_DE", "1.234,50", "50", true}, {"de_DE", "12,345", "345", false}, {"de_DE", "12,3456", "3456", true},
           {"de_DE", "0.500", "500", true}, {"de_DE", "1.000", none, true}}) {
    Locale::setCurrent(c.locale);
    const std::optional<AmountFraction> fraction = amountFraction(c.text);
    ASSERT_EQ(fraction.has_value(), c.digits.has_value()) << c.locale << " \"" << c.text << '"';
    if (!fraction) continue;
    EXPECT_EQ(c.text.substr(fraction->begin, fraction->end - fraction->begin), *c.digits) << c.text;
    EXPECT_EQ(fraction->digits, graphemeCount(*c.digits)) << c.text;
    EXPECT_EQ(fraction->settled, c.settled) << c.locale << " \"" << c.text << '"';
  }
}

// The decimal places of an amount as written: its fraction's digits less its exponent, with
// trailing zeros not counted.
TEST_F(TextTest, AmountDecimalsCountThePlacesAsWritten) {
  struct Case { const char* locale; const char* text; std::optional<std::size_t> decimals; };
  for (const Case& c : std::vector<Case>{
           {"en_US", "12.345", 3}, {"en_US", "12.34", 2}, {"en_US", "1.50", 1}, {"en_US", "1,000", 0},
           {"en_US", "1.234,567", 3}, {"en_US", "125e-3", 3}, {"en_US", "1250e-4", 3}, {"en_US", "1.5e1", 0},
           {"en_US", "1.25e1", 1}, {"en_US", "1e3", 0}, {"en_US", "0", 0}, {"en_US", "0.000", 0},
           {"en_US", "$-0.125", 3}, {"en_US", "1e-300", 300}, {"en_US", "abc", std::nullopt},
           {"de_DE", "12,345", 3}, {"de_DE", "1.000", 0}}) {
    Locale::setCurrent(c.locale);
    EXPECT_EQ(amountDecimals(c.text), c.decimals) << c.locale << " \"" << c.text << '"';
  }
}

TEST_F(TextTest, DoubleDescription) {
  struct Case { double value; const char* text; };
  for (const Case& c : std::vector<Case>{
           {0.0, "0.0"}, {10.0, "10.0"}, {12.5, "12.5"}, {1500.0, "1500.0"},
           {1234.56, "1234.56"}, {0.1, "0.1"}, {-2.0, "-2.0"}, {1e20, "1e+20"},
           {0.00001, "1e-05"}}) {
    EXPECT_EQ(doubleDescription(c.value), c.text);
  }
  for (const char* text : {"0.1", "1234.56", "99.99"}) {
    EXPECT_EQ(doubleDescription(*parseDouble(text)), text);
  }
  // With the locale's decimal mark, as readAmount reads it there, and never in exponent form.
  Locale::setCurrent("de_DE");
  EXPECT_EQ(localizedDoubleDescription(12.345), "12,345");
  EXPECT_EQ(localizedDoubleDescription(10), "10,0");
  EXPECT_EQ(localizedDoubleDescription(1.5e-5), "0,000015");
  Locale::setCurrent("en_US");
  EXPECT_EQ(localizedDoubleDescription(12.345), "12.345");
  EXPECT_EQ(localizedDoubleDescription(1e21), "1000000000000000000000.0");
  EXPECT_EQ(localizedDoubleDescription(-1.25e17), "-125000000000000000.0");
}

}  // namespace
}  // namespace platform
