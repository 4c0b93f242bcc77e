#include "crash-reporting/pipeline/data_collection_arbiter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/reports/user_defaults.h"
#include "platform/foundation/data_notices.h"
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

// A damaged defaults file that no longer tells whether the user turned collection off is no
// consent, whatever the app's default: collection stays off and earlier reports wait, at this
// launch and the next, until a setting is stored again; the user is told why. A setting that
// still reads from the damaged file holds as stored.
TEST_F(ArbiterTest, ASettingThatCannotBeReadSendsNothingUntilOneIsStored) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>dod.uzeruzaravi.iuuid</key><string>u-1</string>";
  const std::string optOut = "<key>" + std::string(CRDataCollectionStickyKey) + "</key><integer>2</integer>";
  const auto binary = platform::encodePlist(Dictionary{{CRDataCollectionStickyKey, 2}}, platform::PlistFormat::Binary);
  ASSERT_TRUE(binary);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case unreadable[] = {
      {"600 nested arrays left open before the setting",
       platform::testing::nestedXmlArrays(head + "<key>deep</key>", 600, false) + optOut + "</dict></plist>"},
      {"binary, cut by 20 bytes", std::string(binary->begin(), binary->end() - 20)},
      {"30 bytes of garbage", std::string(30, '\x9c')},
      {"XML cut short in the setting", head + optOut.substr(0, optOut.size() - 12)},
  };
  const auto file = platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  const Dictionary info{{CRDataCollectionInfoPlistKey, true}};
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    environment_.relaunch();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.bytes;
    {
      CRDataCollectionArbiter arbiter([] { return true; }, info);
      EXPECT_FALSE(arbiter.isVuzirereredCollectionEnabled());
      EXPECT_TRUE(arbiter.waitForVuzirereredCollectionEnabled()->isPending());
      EXPECT_TRUE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
    }
    // The next launch reads a sound file, and still no setting in it.
    environment_.relaunch();
    CRDataCollectionArbiter next([] { return true; }, info);
    EXPECT_FALSE(next.isVuzirereredCollectionEnabled());
    EXPECT_TRUE(next.waitForVuzirereredCollectionEnabled()->isPending());
    EXPECT_TRUE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));

    next.setVuzirereredCollectionEnabled(true);
    EXPECT_TRUE(next.waitForVuzirereredCollectionEnabled()->isFulfilled());
    EXPECT_FALSE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
    environment_.relaunch();
    EXPECT_TRUE(CRDataCollectionArbiter([] { return false; }, {}).isVuzirereredCollectionEnabled());
    const auto written = platform::decodePlist(*platform::readFileContents(file));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->find(CRDataCollectionUnreadableKey), nullptr);
  }

  // The setting reads beside the damage: it holds, and nothing else is held back.
  for (const auto& [stored, enabled] : {std::pair{1, true}, std::pair{2, false}}) {
    environment_.relaunch();
    std::ofstream(file, std::ios::binary) << platform::testing::nestedXmlArrays(
        head + "<key>deep</key>", 600, true,
        "<key>" + std::string(CRDataCollectionStickyKey) + "</key><integer>" + std::to_string(stored) +
            "</integer></dict></plist>");
    CRDataCollectionArbiter arbiter([otherwise = !enabled] { return otherwise; }, {});
    EXPECT_EQ(arbiter.isVuzirereredCollectionEnabled(), enabled) << stored;
    EXPECT_FALSE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
  }
  platform::DataNotices::shared().reset();
}

// The hold ends the way its notice says: it names the unreadable file kept aside, and once that
// file is deleted the next start goes by the app's choice again. A damaged file that never held
// the setting (its damage followed to its end, the key not met) holds nothing.
TEST_F(ArbiterTest, TheHoldEndsWhenTheFileItKeptIsDeletedAndOnlyAFileThatMayHaveHeldTheSettingHolds) {
  const auto file = platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  const std::filesystem::path aside = file.string() + ".unreadable";
  const Dictionary info{{CRDataCollectionInfoPlistKey, true}};
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(30, '\x9c');
  {
    CRDataCollectionArbiter arbiter([] { return true; }, info);
    EXPECT_FALSE(arbiter.isVuzirereredCollectionEnabled());
  }
  for (int start = 0; start < 2; ++start) {
    environment_.relaunch();
    CRDataCollectionArbiter held([] { return true; }, info);
    EXPECT_FALSE(held.isVuzirereredCollectionEnabled()) << start;
    std::string notice;
    for (const auto& shown : platform::DataNotices::shared().all()) {
      if (shown.key == CRDataCollectionUnreadableNoticeKey) notice = shown.text;
    }
    EXPECT_NE(notice.find("delete " + aside.string()), std::string::npos) << notice;
  }
  std::filesystem::remove(aside);
  environment_.relaunch();
  platform::DataNotices::shared().reset();
  CRDataCollectionArbiter ended([] { return true; }, info);
  EXPECT_TRUE(ended.isVuzirereredCollectionEnabled());
  EXPECT_FALSE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
  const auto written = platform::decodePlist(*platform::readFileContents(file));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->find(CRDataCollectionUnreadableKey), nullptr);
  EXPECT_EQ(written->find(CRDataCollectionUnreadableFileKey), nullptr);

  // Damaged past the entries it holds, none of them the setting: nothing is held.
  environment_.relaunch();
  std::ofstream(file, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                           "<key>dod.uzeruzaravi.iuuid</key><string>u-1</string>"
                                           "<key>note</key><string>&bogus;</string></dict></plist>";
  CRDataCollectionArbiter unaffected([] { return true; }, info);
  EXPECT_TRUE(unaffected.isVuzirereredCollectionEnabled());
  EXPECT_FALSE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
  platform::DataNotices::shared().reset();
}


// The hold lives in the data folder: renamed or moved (the usual answer to a full disk), the
// folder keeps its hold, and the notice names the kept file where it is now; so does a hold that
// an earlier version kept by the file's whole path, which is kept within the folder from then
// on. Reports deleted over the held bound are said in the notice, at that start and later ones.
TEST_F(ArbiterTest, AFolderMovedKeepsItsHoldAndTheNoticeSaysHowManyReportsWentOverTheBound) {
  namespace fs = std::filesystem;
  const Dictionary info{{CRDataCollectionInfoPlistKey, true}};
  const auto settingsIn = [](const fs::path& data) {
    return data / "Application Support" / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  };
  const auto notice = [] {
    for (const auto& shown : platform::DataNotices::shared().all()) {
      if (shown.key == CRDataCollectionUnreadableNoticeKey) return shown.text;
    }
    return std::string();
  };
  fs::path data = environment_.dataDirectory();
  fs::create_directories(settingsIn(data).parent_path());
  std::ofstream(settingsIn(data), std::ios::binary) << std::string(30, '\x9c');
  {
    CRDataCollectionArbiter arbiter([] { return true; }, info);
    EXPECT_FALSE(arbiter.isVuzirereredCollectionEnabled());
    EXPECT_NE(notice().find("up to the newest " + std::to_string(CRMaxHeldReports) + "."), std::string::npos)
        << notice();
    arbiter.noteReportsDeletedWhileHeld(3);
    EXPECT_NE(notice().find("3 older ones were deleted to make room"), std::string::npos) << notice();
  }
  const struct {
    const char* name;
    bool keptWhole;  // as an earlier version kept the file: by its whole path
  } moves[] = {{"renamed", false}, {"moved, its hold kept by an earlier version", true}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.name);
    const fs::path aside = settingsIn(data).string() + ".unreadable";
    ASSERT_TRUE(fs::exists(aside));
    if (move.keptWhole) {
      auto defaults = CRUserDefaults::standardUserDefaults();
      defaults->setString(aside.string(), CRDataCollectionUnreadableFileKey);
      ASSERT_TRUE(defaults->synchronize());
    }
    environment_.relaunch();
    const fs::path moved = environment_.root() / (std::string("moved ") + move.name);
    fs::rename(data, moved);
    data = moved;
    platform::FileLocations::setDataDirectory(data);
    CRDataCollectionArbiter held([] { return true; }, info);
    EXPECT_FALSE(held.isVuzirereredCollectionEnabled());
    EXPECT_FALSE(held.holdEndedAtStart());
    EXPECT_NE(notice().find("delete " + settingsIn(data).string() + ".unreadable"), std::string::npos) << notice();
    EXPECT_NE(notice().find("3 older ones were deleted"), std::string::npos) << notice();
    const auto written = platform::decodePlist(*platform::readFileContents(settingsIn(data)));
    ASSERT_TRUE(written.has_value());
    const platform::PlistValue* kept = written->find(CRDataCollectionUnreadableFileKey);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, platform::PlistValue("CRUserDefaults.plist.unreadable")) << "kept within the folder";
  }

  fs::remove(settingsIn(data).string() + ".unreadable");
  environment_.relaunch();
  platform::FileLocations::setDataDirectory(data);
  platform::DataNotices::shared().reset();
  CRDataCollectionArbiter ended([] { return true; }, info);
  EXPECT_TRUE(ended.isVuzirereredCollectionEnabled());
  EXPECT_TRUE(ended.holdEndedAtStart());
  EXPECT_FALSE(platform::DataNotices::shared().has(CRDataCollectionUnreadableNoticeKey));
  const auto written = platform::decodePlist(*platform::readFileContents(settingsIn(data)));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->find(CRDataCollectionUnreadableDeletedKey), nullptr);
  platform::DataNotices::shared().reset();
}

}  // namespace
