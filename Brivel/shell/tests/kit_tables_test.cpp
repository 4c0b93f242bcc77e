#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/sf_symbols.h"
#include "Brivel/shell/text_field_rules.h"
#include "platform/foundation/text.h"

namespace brivel {
namespace {

TEST(SFSymbolsTest, RawValuesRoundTripAndOnlyExactNamesMatch) {
  for (SFSymbols symbol : kAllSFSymbols) {
    EXPECT_EQ(sfSymbolsFromRawValue(rawValue(symbol)), symbol) << rawValue(symbol);
  }
  EXPECT_EQ(sfSymbolsFromRawValue("tray.full"), SFSymbols::trayFull);
  EXPECT_EQ(rawValue(SFSymbols::centSign), "centsign");
  EXPECT_EQ(sfSymbolsFromRawValue("centSign"), std::nullopt);
  EXPECT_EQ(sfSymbolsFromRawValue(""), std::nullopt);
  EXPECT_EQ(static_cast<int>(SFSymbols::xmark), 40);
}

TEST(LocalizedKeysTest, KeysAreUniqueAndPrefixed) {
  std::set<std::string_view> seen;
  for (std::string_view key : kLocalizedKeys) {
    EXPECT_TRUE(key.starts_with("localizable_")) << key;
    EXPECT_TRUE(seen.insert(key).second) << key;
  }
  EXPECT_EQ(kLocalizedKeys.size(), 137u);
}

TEST(PaletteTest, KnownNamesSurviveTheRoundTrip) {
  for (std::string_view name : kKnownColorNames) {
    EXPECT_EQ(assetNameFromColor(colorFromAssetName(name)), name);
  }
}

TEST(PaletteTest, UnknownNamesAndColoursFallBackToAppleRed) {
  for (std::string_view name : {"AppleRed", "", "sonicYellow", "sonicGray", "pink"}) {
    EXPECT_EQ(colorFromAssetName(name), assetColor("appleRed")) << name;
  }
  EXPECT_EQ(assetNameFromColor(assetColor("sonicGray")), "appleRed");
  ColorValue system;  // a platform colour, not an asset
  EXPECT_EQ(assetNameFromColor(system), "appleRed");
}

TEST(PaletteTest, PaletteIsTheFourteenPickableColoursInOrder) {
  const auto& palette = assetColorPalette();
  ASSERT_EQ(palette.size(), 14u);
  EXPECT_EQ(palette.front(), assetColor("appleRed"));
  EXPECT_EQ(palette.back(), assetColor("appleGray"));
  for (const ColorValue& color : palette) EXPECT_NE(color, assetColor("sonicBlue"));
}

TEST(TextFieldRulesTest, LengthRuleCutsToGraphemes) {
  EXPECT_EQ(lengthRuleWriteBack("abcdef", 5), "abcde");
  EXPECT_EQ(lengthRuleWriteBack("abcde", 5), std::nullopt);
  // Five family emoji, each several code points, are five characters.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  EXPECT_EQ(lengthRuleWriteBack(family + family + family + family + family, 5), std::nullopt);
  EXPECT_EQ(lengthRuleWriteBack(family + family, 1), family);
  EXPECT_EQ(lengthRuleWriteBack("x", 0), "");
}

// The decimal rule cuts only digits after the mark the amount is read with, and while typing
// goes on only once no further key could make that mark group thousands or give the amount an
// exponent; once the typing is over it cuts those too, and leaves a text with an exponent whole. The field then reads as the amount it shows. A text that holds no
// amount is left for the save to refuse.
TEST(TextFieldRulesTest, DecimalRuleTable) {
  struct Case {
    const char* locale;
    const char* typed;
    const char* typing;  // shown while typing goes on
    const char* over;    // shown once it is over
  };
  const Case cases[] = {
      {"en_US", "12.34", "12.34", "12.34"},          {"en_US", "12.3456", "12.3456", "12.34"},
      {"en_US", "12.", "12.", "12."},                {"en_US", "12.3a", "12.3a", "12.3a"},
      {"en_US", "1.2.3", "1.2.3", "1.2.3"},          {"en_US", "1234", "1234", "1234"},
      {"en_US", ".555", ".555", ".55"},               {"en_US", "1.234,50", "1.234,50", "1.234,50"},
      {"en_US", "2.500,75", "2.500,75", "2.500,75"}, {"en_US", "1.234,567", "1.234,56", "1.234,56"},
      {"en_US", "1.234", "1.234", "1.23"},           {"en_US", "12.345", "12.345", "12.34"},
      {"en_US", "999.999", "999.999", "999.99"},     {"en_US", "1.005", "1.005", "1.00"},
      {"en_US", "0,500", "0,500", "0,50"},            {"en_US", "0.125", "0.125", "0.12"},
      {"en_US", "1,000", "1,000", "1,000"},          {"en_US", "1,005", "1,005", "1,005"},
      {"en_US", "$12.3456", "$12.3456", "$12.34"},     {"en_US", "12.345 €", "12.34 €", "12.34 €"},
      {"en_US", "1.2\xD9\xA3\xD9\xA4\xD9\xA5", "1.2\xD9\xA3\xD9\xA4\xD9\xA5", "1.2\xD9\xA3"},
      {"en_US", "1e3", "1e3", "1e3"},                {"en_US", "1.2345e2", "1.2345e2", "1.2345e2"},                {"en_US", "125e-3", "125e-3", "125e-3"},
      {"en_US", "(5)", "(5)", "(5)"},                {"en_US", "", "", ""},
      {"de_DE", "1.234,50", "1.234,50", "1.234,50"}, {"de_DE", "3,14", "3,14", "3,14"},
      {"de_DE", "3,1415", "3,1415", "3,14"},           {"de_DE", "12,345", "12,345", "12,34"},
      {"de_DE", "999,999", "999,999", "999,99"},     {"de_DE", "1,005", "1,005", "1,00"},
      {"de_DE", "0.500", "0.500", "0.50"},            {"de_DE", "1.000", "1.000", "1.000"},
      {"de_DE", "12.3456", "12.3456", "12.34"},
  };
  for (const Case& c : cases) {
    platform::Locale::setCurrent(c.locale);
    const std::string typing = decimalRuleWriteBack(c.typed).value_or(c.typed);
    EXPECT_EQ(typing, c.typing) << c.locale << " " << c.typed;
    EXPECT_EQ(finalDecimalRuleWriteBack(typing).value_or(typing), c.over) << c.locale << " " << c.typed;
    EXPECT_EQ(platform::readAmount(c.over).has_value(), platform::readAmount(c.typed).has_value()) << c.typed;
  }
  // A text as the app filled the field in (a stored amount) stays once the typing is over.
  platform::Locale::setCurrent("de_DE");
  EXPECT_EQ(finalDecimalRuleWriteBack("12,345", "12,345"), std::nullopt);
  EXPECT_EQ(finalDecimalRuleWriteBack("12,3456", "12,345"), "12,34");
  platform::Locale::setCurrent("");
}

// Typed key by key, as the field applies the rule after each key: an amount with an exponent
// reads as the amount typed once the typing is over, never as one cut while it was typed.
TEST(TextFieldRulesTest, DecimalRuleKeyByKeyKeepsAnExponentsMantissa) {
  struct Case {
    const char* locale;
    const char* typed;
    double amount;
  };
  for (const Case& c : {Case{"en_US", "1.2345e2", 123.45}, Case{"de_DE", "1,2345e2", 123.45}, Case{"en_US", "12.3456", 12.34},
                        Case{"en_US", "2.5e-1", 0.25}}) {
    platform::Locale::setCurrent(c.locale);
    std::string field;
    for (const char key : std::string_view(c.typed)) {
      field += key;
      field = decimalRuleWriteBack(field).value_or(field);
    }
    field = finalDecimalRuleWriteBack(field).value_or(field);
    EXPECT_EQ(platform::readAmount(field), c.amount) << c.locale << " " << c.typed << " left \"" << field << "\"";
  }
  platform::Locale::setCurrent("");
}

}  // namespace
}  // namespace brivel
