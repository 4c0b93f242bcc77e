#include "crash-reporting/reports/user_defaults.h"

#include <filesystem>
#include <thread>

#include "crash-reporting/reports/tests/test_support.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/tests/binary_plist_fixture.h"

namespace {

using platform::PlistValue;
using reports_test::ReportsTest;
using reports_test::writeFile;

class UserDefaultsTest : public ReportsTest {
 protected:
  ~UserDefaultsTest() override { platform::setFileWriteFault(platform::FileWriteFault::None); }
  std::filesystem::path plistPath() const {
    return platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi" / "CRUserDefaults.plist";
  }
  // What a fresh process reads from the file.
  PlistValue::Dictionary reloaded() {
    environment_.relaunch();
    return CRUserDefaults::standardUserDefaults()->dictionaryRepresentation();
  }
};

TEST_F(UserDefaultsTest, TypedValuesSurviveARelaunchOnlyOnceSynchronized) {
  auto defaults = CRUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults, CRUserDefaults::standardUserDefaults());
  EXPECT_EQ(defaults->filePath(), plistPath().string());
  defaults->setString("abc", "string");
  defaults->setBool(true, "flag");
  defaults->setInteger(42, "count");
  defaults->setObject(PlistValue::Array{1, "two"}, "list");
  EXPECT_EQ(defaults->stringForKey("string"), "abc");
  EXPECT_EQ(defaults->stringForKey("count"), std::nullopt);
  EXPECT_TRUE(defaults->boolForKey("flag"));
  EXPECT_FALSE(defaults->boolForKey("string"));
  EXPECT_EQ(defaults->integerForKey("count"), 42);
  EXPECT_EQ(defaults->integerForKey("list"), 0);
  defaults->setString(std::nullopt, "list");  // nil removes
  EXPECT_EQ(defaults->objectForKey("list"), std::nullopt);
  EXPECT_TRUE(reloaded().empty());  // nothing synchronised yet

  defaults = CRUserDefaults::standardUserDefaults();
  defaults->setString("abc", "string");
  defaults->setInteger(42, "count");
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(defaults->synchronizeWroteToDisk());
  EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"count", 42}, {"string", "abc"}}));
}

TEST_F(UserDefaultsTest, AnUnchangedSynchronizeWritesNothing) {
  auto defaults = CRUserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_FALSE(defaults->synchronizeWroteToDisk());
  EXPECT_FALSE(std::filesystem::exists(plistPath()));
  defaults->setInteger(1, "a");
  ASSERT_TRUE(defaults->synchronize());
  std::filesystem::remove(plistPath());
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_FALSE(defaults->synchronizeWroteToDisk());
  EXPECT_FALSE(std::filesystem::exists(plistPath()));
}

TEST_F(UserDefaultsTest, AFailedWriteIsRetriedByTheNextSynchronize) {
  auto defaults = CRUserDefaults::standardUserDefaults();
  defaults->setString("kept", "key");
  platform::setFileWriteFault(platform::FileWriteFault::Rename);
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_FALSE(defaults->synchronizeWroteToDisk());
  EXPECT_FALSE(std::filesystem::exists(plistPath()));
  platform::setFileWriteFault(platform::FileWriteFault::None);
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_TRUE(defaults->synchronizeWroteToDisk());
  EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"key", "kept"}}));
}

TEST_F(UserDefaultsTest, UnreadableFilesStartEmpty) {
  std::filesystem::create_directories(plistPath() / "inner");
  auto defaults = CRUserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  EXPECT_FALSE(std::filesystem::exists(plistPath()));  // the folder in its place is gone
  defaults->setInteger(3, "k");
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"k", 3}}));

  writeFile(plistPath(), "not a property list");
  EXPECT_TRUE(reloaded().empty());
}

// A file that does not read as crash reporting's defaults (damaged, nested or shared past what
// a property list may read into, larger than any may) is set aside as it was and said, never
// written over by the next synchronize.
TEST_F(UserDefaultsTest, UnreadableFilesAreSetAsideAndSaid) {
  auto nested = [](size_t depth, bool closed = true) {
    return platform::testing::nestedXmlArrays(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>", depth, closed,
        "</dict></plist>");
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a property list", "not a property list"},
      {"XML of 180,000 arrays never closed", nested(180000, false)},
      {"XML arrays nested 200,000 deep", nested(200000)},
      {"arrays shared into half a million values", platform::testing::sharedArraysDictionary(18)},
      {"larger than any property list reads into",
       std::string(platform::kMaximumPlistTreeBytes, ' ') + "<plist><dict/></plist>"},
  };
  const std::filesystem::path aside = plistPath().string() + ".unreadable";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.relaunch();
    platform::DataNotices::shared().reset();
    std::filesystem::remove(aside);
    writeFile(plistPath(), c.bytes);

    auto defaults = CRUserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_EQ(reports_test::readFile(aside), c.bytes);
    const auto notices = platform::DataNotices::shared().all();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find(aside.string()), std::string::npos) << notices[0].text;
    defaults->setInteger(3, "k");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"k", 3}}));
    EXPECT_EQ(reports_test::readFile(aside), c.bytes);
  }
  platform::DataNotices::shared().reset();
}

// Of a damaged XML file, every entry whose own bytes still read is kept, before the damage and
// after it; the store says which keys the damage may have cost, so that a setting it cost is
// not taken for one never made. Of a damaged binary file nothing can be read.
TEST_F(UserDefaultsTest, TheEntriesOfADamagedFileThatStillReadAreKept) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>dod.uzeruzaravi.iuuid</key><string>u-1</string>";
  const std::string choice = "<key>vid.orozevoziri.zove_collection</key><integer>2</integer>";
  const auto binary = platform::encodePlist(PlistValue::Dictionary{{"dod.uzeruzaravi.iuuid", "u-1"}},
                                            platform::PlistFormat::Binary);
  ASSERT_TRUE(binary);
  struct Case {
    const char* name;
    std::string bytes;
    PlistValue::Dictionary kept;
    std::vector<std::string> lost;
    // A NUL costs only its entry wherever the read itself leaves it out; then the file is
    // not damaged.
    bool damaged = true;
    // Whether the damage was followed to the dictionary's end: then a key it never held was
    // not lost.
    bool followed = true;
  };
  const Case cases[] = {
      {"600 nested arrays between the entries",
       platform::testing::nestedXmlArrays(head + choice + "<key>deep</key>", 600, true,
                                          "<key>after</key><string>x</string></dict></plist>"),
       {{"dod.uzeruzaravi.iuuid", "u-1"}, {"vid.orozevoziri.zove_collection", 2}, {"after", "x"}},
       {"deep"}},
      {"cut short in the setting's entry", head + "<key>vid.orozevoziri.zove_collection</key><inte",
       {{"dod.uzeruzaravi.iuuid", "u-1"}},
       {"vid.orozevoziri.zove_collection"},
       true,
       false},
      {"an unknown entity after the setting", head + choice + "<key>note</key><string>&bogus;</string></dict></plist>",
       {{"dod.uzeruzaravi.iuuid", "u-1"}, {"vid.orozevoziri.zove_collection", 2}},
       {"note"}},
      {"a NUL written as a character reference",
       head + "<key>note</key><string>a&#0;b</string>" + choice + "</dict></plist>",
       {{"dod.uzeruzaravi.iuuid", "u-1"}, {"vid.orozevoziri.zove_collection", 2}},
       {"note"},
       false},
      {"a key twice with different values, then an end tag out of place",
       head + "<key>twice</key><true/>" + choice + "<key>twice</key><false/></array><key>late</key><true/>",
       {{"dod.uzeruzaravi.iuuid", "u-1"}, {"vid.orozevoziri.zove_collection", 2}},
       {"twice", "late"},
       true,
       false},
      {"an empty dictionary, then the entries",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/>" + choice + "</plist>",
       {},
       {"vid.orozevoziri.zove_collection"},
       true,
       false},
      {"binary, cut by 20 bytes", std::string(binary->begin(), binary->end() - 20), {},
       {"dod.uzeruzaravi.iuuid"}, true, false},
      {"30 bytes of garbage", std::string(30, '\x9c'), {}, {"dod.uzeruzaravi.iuuid"}, true, false},
  };
  const std::filesystem::path aside = plistPath().string() + ".unreadable";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.relaunch();
    std::filesystem::remove(aside);
    writeFile(plistPath(), c.bytes);

    auto defaults = CRUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->dictionaryRepresentation(), c.kept);
    for (const auto& key : c.lost) EXPECT_TRUE(defaults->mayHaveLostAtLoad(key)) << key;
    for (const auto& [key, value] : c.kept) EXPECT_FALSE(defaults->mayHaveLostAtLoad(key)) << key;
    EXPECT_EQ(defaults->mayHaveLostAtLoad("never.held"), c.damaged && !c.followed);
    // What was still read is on disk at once: the next start reads what this one obeys.
    if (c.damaged && !c.kept.empty()) {
      const auto onDisk = reports_test::readFile(plistPath());
      EXPECT_EQ(platform::decodePlist(onDisk), PlistValue(c.kept));
    }
    defaults->setInteger(3, "k");
    ASSERT_TRUE(defaults->synchronize());
    PlistValue::Dictionary written = c.kept;
    written.emplace("k", 3);
    EXPECT_EQ(reloaded(), written);
    EXPECT_FALSE(CRUserDefaults::standardUserDefaults()->mayHaveLostAtLoad("dod.uzeruzaravi.iuuid"));
    if (c.damaged) EXPECT_EQ(reports_test::readFile(aside), c.bytes);
  }
  platform::DataNotices::shared().reset();
}

// A file that cannot be opened at all (here a link to nothing) may be whole: it is left as it
// is, and nothing is written over it at that start; every key may have been lost.
TEST_F(UserDefaultsTest, AFileThatCannotBeOpenedIsNeverWrittenOverAtThatStart) {
  std::filesystem::create_directories(plistPath().parent_path());
  std::filesystem::create_symlink(plistPath().parent_path() / "elsewhere.plist", plistPath());
  auto defaults = CRUserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->unopenedAtLoad());
  EXPECT_TRUE(defaults->mayHaveLostAtLoad("vid.orozevoziri.zove_collection"));
  defaults->setInteger(3, "k");
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_TRUE(std::filesystem::is_symlink(plistPath()));
  EXPECT_FALSE(std::filesystem::exists(plistPath().parent_path() / "elsewhere.plist"));
  EXPECT_FALSE(std::filesystem::exists(plistPath().string() + ".unreadable"));
}

TEST_F(UserDefaultsTest, MigrationLeavesTheStandardDefaultsOnlyOnceWrittenHere) {
  auto standard = platform::UserDefaults::standard();
  ASSERT_TRUE(standard->set("one", "1").ok());
  ASSERT_TRUE(standard->set("two", 2).ok());
  ASSERT_TRUE(standard->set("other", true).ok());
  auto defaults = CRUserDefaults::standardUserDefaults();

  defaults->migrateFromNSUserDefaults({"missing"});
  EXPECT_FALSE(defaults->synchronizeWroteToDisk());
  EXPECT_EQ(standard->domain()->dictionary(), (PlistValue::Dictionary{{"one", "1"}, {"other", true}, {"two", 2}}));

  platform::setFileWriteFault(platform::FileWriteFault::Write);
  defaults->migrateFromNSUserDefaults({"one", "two"});
  platform::setFileWriteFault(platform::FileWriteFault::None);
  EXPECT_EQ(defaults->objectForKey("one"), PlistValue("1"));
  EXPECT_EQ(standard->object("one"), PlistValue("1"));  // not on disk here: still there

  defaults->migrateFromNSUserDefaults({"one", "two"});
  EXPECT_EQ(standard->object("one"), std::nullopt);
  EXPECT_EQ(standard->object("two"), std::nullopt);
  EXPECT_EQ(standard->object("other"), PlistValue(true));

  EXPECT_EQ(defaults->objectForKeyByMigratingFromNSUserDefaults(std::nullopt), std::nullopt);
  EXPECT_EQ(defaults->objectForKeyByMigratingFromNSUserDefaults("one"), PlistValue("1"));
  EXPECT_EQ(defaults->objectForKeyByMigratingFromNSUserDefaults("other"), PlistValue(true));
  EXPECT_EQ(standard->object("other"), std::nullopt);
  EXPECT_EQ(defaults->objectForKeyByMigratingFromNSUserDefaults("nothing"), std::nullopt);
  EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"one", "1"}, {"other", true}, {"two", 2}}));
}

// A number no 64-bit integer holds reads as "not set" (0), as any other type does: the
// data-collection key of a damaged file then leaves the choice to the app.
TEST_F(UserDefaultsTest, IntegersFromRealsOnlyWhenTheyFit) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"<real>2.9</real>", 2},
      {"<real>-2.9</real>", -2},
      {"<real>-9223372036854775808</real>", INT64_MIN},
      {"<real>nan</real>", 0},
      {"<real>inf</real>", 0},
      {"<real>-inf</real>", 0},
      {"<real>1e300</real>", 0},
      {"<real>-1e300</real>", 0},
      {"<real>9223372036854775808</real>", 0},
  };
  for (const auto& [stored, expected] : cases) {
    writeFile(plistPath(), R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                           "<key>vid.orozevoziri.zove_collection</key>" + stored + "</dict></plist>");
    environment_.relaunch();
    auto defaults = CRUserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults->objectForKey("vid.orozevoziri.zove_collection")) << stored;
    EXPECT_EQ(defaults->integerForKey("vid.orozevoziri.zove_collection"), expected) << stored;
  }
  auto defaults = CRUserDefaults::standardUserDefaults();
  defaults->setObject(PlistValue(UINT64_MAX), "unsigned");
  EXPECT_EQ(defaults->integerForKey("unsigned"), 0);
}

// A synchronize that took its snapshot, then was overtaken by another thread's change and
// synchronize, never writes its older snapshot over the newer one: the last change stays
// on disk, and what counts as written is the newer content.
TEST_F(UserDefaultsTest, AnOvertakenSynchronizeLeavesTheNewerContentOnDisk) {
  auto defaults = CRUserDefaults::standardUserDefaults();
  defaults->setInteger(1, "count");
  bool overtaken = false;
  defaults->setWillWriteHookForTesting([&] {
    if (overtaken) return;
    overtaken = true;
    std::thread([&] {
      defaults->setInteger(2, "count");
      EXPECT_TRUE(defaults->synchronize());
    }).join();
  });
  EXPECT_TRUE(defaults->synchronize());
  defaults->setWillWriteHookForTesting(nullptr);
  ASSERT_TRUE(overtaken);
  EXPECT_EQ(defaults->integerForKey("count"), 2);
  const auto bytes = platform::readFileContents(plistPath());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(platform::decodePlist(*bytes), PlistValue(PlistValue::Dictionary{{"count", 2}}));
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_FALSE(defaults->synchronizeWroteToDisk());  // nothing left to write
  EXPECT_EQ(reloaded(), (PlistValue::Dictionary{{"count", 2}}));
}

}  // namespace
