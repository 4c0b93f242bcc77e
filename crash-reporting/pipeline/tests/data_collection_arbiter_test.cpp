#include "crash-reporting/pipeline/data_collection_arbiter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/reports/user_defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/testing/environment.h"

namespace {

using Dictionary = platform::PlistValue::Dictionary;

class ArbiterTest : public ::testing::Test {
 protected:
  platform::testing::Environment environment_;
};

TEST_F(ArbiterTest, PrecedenceStickyThenInfoPlistThenAppDefault) {
  struct Case {
    int64_t sticky;
    std::optional<platform::PlistValue> plist;
    bool appDefault;
    bool expected;
  };
  const std::vector<Case> cases = {
      {2, platform::PlistValue(true), true, false},
      {1, platform::PlistValue(false), false, true},
      {0, platform::PlistValue(std::string("NO")), true, false},
      {0, platform::PlistValue(std::string("yes")), false, true},
      {0, platform::PlistValue(std::string(" +007")), false, true},
      {0, platform::PlistValue(0), true, false},
      {0, std::nullopt, false, false},
      {0, std::nullopt, true, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    CRUserDefaults::standardUserDefaults()->setInteger(c.sticky, CRDataCollectionStickyKey);
    Dictionary info;
    if (c.plist) info.emplace(CRDataCollectionInfoPlistKey, *c.plist);
    info.emplace(CRLegacyDataCollectionInfoPlistKey, true);  // takes no part
    CRDataCollectionArbiter arbiter([&] { return c.appDefault; }, info);
    EXPECT_EQ(arbiter.isVuzirereredCollectionEnabled(), c.expected) << "case " << i;
    EXPECT_EQ(arbiter.waitForVuzirereredCollectionEnabled()->isFulfilled(), c.expected) << "case " << i;
    EXPECT_TRUE(arbiter.isLegacyDataCollectionKeyInPlist());
  }
}

TEST_F(ArbiterTest, TurningOnSettlesTheWaitAndTurningOffMakesANewOne) {
  CRDataCollectionArbiter arbiter([] { return false; }, {});
  auto waiting = arbiter.waitForVuzirereredCollectionEnabled();
  EXPECT_TRUE(waiting->isPending());
  arbiter.setVuzirereredCollectionEnabled(true);
  EXPECT_TRUE(waiting->isFulfilled());
  EXPECT_EQ(arbiter.stickySetting(), 1);
  arbiter.setVuzirereredCollectionEnabled(false);
  EXPECT_TRUE(arbiter.waitForVuzirereredCollectionEnabled()->isPending());
  EXPECT_EQ(arbiter.stickySetting(), 2);
  EXPECT_FALSE(arbiter.isVuzirereredCollectionEnabled());
}

// A NUL in one string of crash reporting's defaults costs that value alone: the opt-out beside it
// holds (collection stays off, nothing waits to be sent), and the file written next keeps it.
// In both forms of the file: the store writes XML, and a binary one is read as well; also in
// XML that holds every byte UTF-8 never holds.
TEST_F(ArbiterTest, TheOptOutHoldsBesideTextHoldingANul) {
  const std::string nul("\0", 1);
  platform::testing::BinaryPlistBuilder binary;
  auto entry = [&](const std::string& key, size_t value) { return std::make_pair(binary.ascii(key), value); };
  const std::string binaryFile =
      binary.bytes(binary.dictionary({entry(CRDataCollectionStickyKey, binary.integer(2)),
                                      entry("note", binary.ascii("a" + nul + "b")), entry("kept", binary.ascii("x"))}));
  const std::string xmlFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>" + std::string(CRDataCollectionStickyKey) + "</key><integer>2</integer>"
                              "<key>note</key><string>a" + nul + "b</string>"
                              "<key>kept</key><string>x</string></dict></plist>";
  const std::string neverUtf8 = "\xFF\xFE\xC0\xC1\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD";
  std::string xmlWithEveryOtherByte = xmlFile;
  xmlWithEveryOtherByte.insert(xmlFile.find("<key>kept</key>"), "<!--" + neverUtf8 + "-->");
  const auto file = platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  for (const auto& [form, bytes] : {std::pair{"binary", binaryFile}, std::pair{"XML", xmlFile},
                                    std::pair{"XML holding every byte UTF-8 never holds", xmlWithEveryOtherByte}}) {
    SCOPED_TRACE(form);
    environment_.relaunch();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;

    CRDataCollectionArbiter arbiter([] { return true; }, {});
    EXPECT_FALSE(arbiter.isVuzirereredCollectionEnabled());
    EXPECT_TRUE(arbiter.waitForVuzirereredCollectionEnabled()->isPending());

    auto defaults = CRUserDefaults::standardUserDefaults();
    defaults->setInteger(5, "other");
    ASSERT_TRUE(defaults->synchronize());
    const auto written = platform::decodePlist(*platform::readFileContents(file));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, platform::PlistValue(Dictionary{{CRDataCollectionStickyKey, 2}, {"kept", "x"}, {"other", 5}}));
    environment_.relaunch();
    EXPECT_FALSE(CRDataCollectionArbiter([] { return true; }, {}).isVuzirereredCollectionEnabled());
  }
}

}  // namespace
