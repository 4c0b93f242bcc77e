// The string, icon and colour tables that ship with the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/testing/temp_directory.h"
#include "web/icons.h"
#include "web/palette.h"
#include "web/strings.h"

namespace web {
namespace {

// The shipped asset folder, given by the build as BRIVEL_WEB_SOURCE_ASSETS; every test here reads
// the real files under it rather than copies.
const std::filesystem::path kAssets = BRIVEL_WEB_SOURCE_ASSETS;

TEST(StringTableTest, ShippedTableHasAnEnglishTextForEveryKeyAndNoRawKeys) {
  StringTable table;
  ASSERT_TRUE(StringTable::load(kAssets / "strings" / "en.json", table).ok());
  // 133 is a floor, not an exact count, so adding texts keeps the test passing while losing
  // shipped keys fails it.
  EXPECT_GE(table.size(), 133u);
  // Each listed key, the bare format key "%lld" among them, must give a non-empty text that
  // carries no raw "localizable_" key inside it.
  for (const char* key : {"localizable_saved", "localizable_allPayed", "localizable_quarter03", "localizable_startBrivel",
                          "localizable_icloudDescriptionFooter", "%lld"}) {
    EXPECT_TRUE(table.contains(key)) << key;
    std::string text = table.lookup(key);
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_EQ(text.find("localizable_"), std::string::npos) << key;
  }
  EXPECT_EQ(table.lookup("localizable_allPayed"), "All paid");
}

TEST(StringTableTest, MissingKeysNeverShowAsKeys) {
  // The table holds one text that no case below asks for, so every lookup misses and the shown
  // text must come from the key alone.
  StringTable table(StringTable::Texts{{"localizable_saved", "Saved"}});
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {
      {"localizable_noBillsFound", "No bills found"},
      {"localizable_quarter01", "Quarter 01"},
      {"localizable_iCloud", "I cloud"},
      {"localizable_", ""},
      {"Brivel", "Brivel"},  // a literal text that is not a key shows as written
  };
  // A key's prefix is dropped and its camel-case words and digit runs are split, with only the
  // first word capitalised: "localizable_quarter01" shows as "Quarter 01", and a bare prefix shows
  // as nothing.
  for (const auto& c : cases) EXPECT_EQ(table.lookup(c.key), c.shown) << c.key;
}

TEST(StringTableTest, FormatsPlaceholdersWithTheirArguments) {
  struct Case {
    const char* format;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"%lld", {"12"}, "12"},
      {"%@ (%li)", {"Rent", "3"}, "Rent (3)"},
      {"%2$@ before %1$@", {"a", "b"}, "b before a"},
      {"100%% of %d", {"7"}, "100% of 7"},
      {"%@ and %@", {"only"}, "only and "},
      {"50% off", {}, "50% off"},
      {"trailing %", {}, "trailing %"},
  };
  // "%2$@" takes the second argument, "%%" writes one percent sign, a placeholder with no argument
  // left writes nothing, and a '%' that starts no placeholder is kept as written.
  for (const auto& c : cases) EXPECT_EQ(formatWithArguments(c.format, c.args), c.out) << c.format;

  StringTable table(StringTable::Texts{{"%lld", "%lld"}});
  // A non-verbatim text is looked up and then formatted with its arguments, so "%lld" with "4"
  // shows 4.
  EXPECT_EQ(table.text({"%lld", {"4"}, false}), "4");
  EXPECT_EQ(table.text({"<b>%lld</b>", {}, true}), "<b>%lld</b>");  // verbatim: as it stands
}

TEST(StringTableTest, RefusesFilesThatAreNotATableOfTexts) {
  platform::testing::TempDirectory directory("brivel-web-strings");
  const auto& dir = directory.path();
  // The same file is overwritten with each bad content: a JSON array, an object whose value is not
  // a string, and text that is not JSON at all.
  for (const char* content : {"[1, 2]", "{\"a\": 1}", "{broken"}) {
    std::ofstream(dir / "bad.json") << content;
    StringTable table(StringTable::Texts{{"kept", "yes"}});
    EXPECT_FALSE(StringTable::load(dir / "bad.json", table).ok()) << content;
    // A failed load leaves the texts the table already held in place.
    EXPECT_EQ(table.lookup("kept"), "yes");
  }
  StringTable table;
  EXPECT_FALSE(StringTable::load(dir / "missing.json", table).ok());
}

TEST(IconTableTest, EverySymbolAndAssetImageNameHasADrawing) {
  IconTable icons = IconTable::load(kAssets);
  const char* names[] = {
      // Symbols.
      "arrow.circlepath", "arrow.up.arrow.down", "arrowshape.up", "arrowshape.down", "calendar", "cart", "centsign",
      "checkmark", "chevron.forward", "circle", "clock", "cloud.sun", "creditcard", "doc.on.doc", "ellipsis", "envelope",
      "eye", "eye.slash", "eyeglasses", "eyeglasses.slash", "gearshape", "heart", "icloud",
      "line.3.horizontal.decrease", "paperclip", "pencil", "person", "person.2", "person.3",
      "person.crop.circle.badge.clock.fill", "person.crop.circle.badge.questionmark.fill", "person.crop.circle.fill",
      "person.crop.circle.fill.badge.checkmark", "personalhotspot", "plus", "questionmark.bubble", "star", "sun.max",
      "trash", "tray.full", "xmark",
      // Asset images.
      "brivelTips", "archivebox", "archivebox.fill", "archivebox.fill.slash", "archivebox.slash",
      "calendar.badge.arrow.down", "calendar.badge.arrow.up", "centsign.circle", "centsign.circle.badge.arrow.down",
      "centsign.circle.badge.arrow.up", "clock.badge.arrow.down", "clock.badge.arrow.up", "envelope.badge.arrow.down",
      "envelope.badge.arrow.up", "paintbrush", "paintbrush.badge.arrow.down", "paintbrush.badge.arrow.up",
      "personalhotspot.badge.arrow.down", "personalhotspot.badge.arrow.up", "line.3.horizontal.decrease.slash",
      "creditcard.badge.plus", "personalhotspot.badge.plus", "creditcard.circle.fill.badge.questionmark",
      "envelope.circle.fill.badge.checkmark", "envelope.circle.fill.badge.questionmark",
      "magnifyingglass.circle.fill.badge.questionmark", "paperclip.circle.fill.badge.questionmark",
      "person.2.circle.fill.badge.questionmark", "personalhotspot.circle.fill.badge.questionmark",
      "externaldrive.connected.to.line.below.fill.badge.person.crop",
  };
  for (const char* name : names) {
    EXPECT_TRUE(icons.contains(name)) << name;
    // Each known name maps to its own SVG file under /assets/icons.
    EXPECT_EQ(icons.url(name), "/assets/icons/" + std::string(name) + ".svg");
  }
  EXPECT_EQ(icons.url("no.such.thing"), "/assets/icons/unknown.symbol.svg");
  // A name that climbs out of the folder is treated as unknown and gets the fallback drawing, so
  // no path is built from it.
  EXPECT_EQ(icons.url("../../etc/passwd"), "/assets/icons/unknown.symbol.svg");
}

// The page draws a symbol from the icon sheet: each name's CSS value is a property the sheet
// defines, no two names share one, and every drawing is a data: URL a CSS string holds as is.
TEST(IconTableTest, TheSheetDefinesTheDrawingOfEveryName) {
  IconTable icons = IconTable::load(kAssets);
  const std::string sheet = iconSheet(kAssets);
  // The sheet must open with ":root{", so every drawing is a custom property the whole page can
  // use.
  ASSERT_EQ(sheet.rfind(":root{", 0), 0u);
  std::set<std::string> properties;
  for (const auto& entry : std::filesystem::directory_iterator(kAssets / "icons")) {
    if (entry.path().extension() != ".svg") continue;
    const std::string name = entry.path().stem().string();
    const std::string value = icons.cssValue(name);
    ASSERT_EQ(value.rfind("var(--i-", 0), 0u) << value;
    // The value has the form var(--i-…); dropping the leading "var(" and the closing ")" leaves
    // the property, e.g. "var(--i-x)" gives "--i-x".
    const std::string property = value.substr(4, value.size() - 5);
    EXPECT_TRUE(properties.insert(property).second) << name << " shares " << property;
    // Each property must be defined as an inline SVG data URL whose opening "<svg " is
    // percent-encoded as %3C.
    EXPECT_NE(sheet.find(property + ":url(\"data:image/svg+xml,%3Csvg "), std::string::npos) << name;
  }
  // One distinct property per SVG file, and as many as the table holds, so the table knows exactly
  // the files in the folder.
  EXPECT_EQ(properties.size(), icons.size());
  EXPECT_EQ(icons.cssValue("no.such.thing"), "var(--i-unknown-symbol)");
  EXPECT_EQ(icons.cssValue("../../etc/passwd"), "var(--i-unknown-symbol)");
  // Inside the URLs: no quote that would end the CSS string, no '#' that would end the URL.
  for (size_t at = sheet.find("data:"); at != std::string::npos; at = sheet.find("data:", at + 1)) {
    // A URL runs from "data:" up to the `")` that closes its CSS string.
    const std::string url = sheet.substr(at, sheet.find("\")", at) - at);
    EXPECT_EQ(url.find_first_of("\"#<>\\\n"), std::string::npos) << url;
  }
}

TEST(PaletteTest, KnowsEveryNamedColourOnceWithBothAppearances) {
  std::set<std::string_view> names;
  for (const auto& c : paletteColors()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // Both appearances are seven characters, the length of a '#' followed by six digits.
    EXPECT_EQ(c.light.size(), 7u) << c.name;
    EXPECT_EQ(c.dark.size(), 7u) << c.name;
  }
  EXPECT_EQ(names.size(), 21u);
  for (const char* name : {"appleRed", "appleGray", "sonicBlue", "sonicGray", "sonicYellow", "tailsOrange"}) {
    EXPECT_TRUE(paletteColor(name)) << name;
  }
  // Lookup is case-sensitive: a wrongly cased name finds nothing.
  EXPECT_FALSE(paletteColor("applered"));
  std::string css = paletteCss();
  EXPECT_NE(css.find("--c-tailsOrange:#"), std::string::npos);
  // The dark appearance is given under the dark colour-scheme media query.
  EXPECT_NE(css.find("prefers-color-scheme: dark"), std::string::npos);
}

}  // namespace
}  // namespace web
