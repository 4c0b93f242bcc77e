/*
 * Tests the preferences store: UserDefaults suites kept as binary property list files in the data
 * directory's Preferences folder, their typed getters, atomic replacement under injected write
 * faults, setting aside or salvaging damaged files, repairing text that is not UTF-8, the sweep of
 * stale temporaries, the wording of file problems, and AppStorage. Each DefaultsTest has its own
 * Environment, and relaunch() stands for the next launch, so a suite opened after it must come
 * from its file and not from memory. DataNotices is shared across tests, so any test that looks at
 * notices resets it first and after.
 */
#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/data_notices.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/text.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_directory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::binaryDictionary;

// Points the data directory at a fresh temporary folder for each test.
class DefaultsTest : public ::testing::Test {
 protected:
  // Where a suite's file is expected: "atomic" gives root_/Preferences/atomic.plist. Checks on a
  // file's name, contents or absence depend on this layout.
  fs::path prefs(const std::string& name) {
    return root_ / "Preferences" / (name + ".plist");
  }
  // Sorted so the comparison does not depend on the order the directory is listed in; used to show
  // that no temporary file is left beside a suite's file.
  std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before root_ because members are initialized in declaration order, and root_ is read
  // from this environment.
  platform::testing::Environment environment_{"brivel-defaults"};
  fs::path root_ = environment_.dataDirectory();
};

TEST_F(DefaultsTest, RoundTripThroughTheSuiteFile) {
  auto group = UserDefaults::suite("group.ruv.vantoru.Duvenmark");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->set("newBillz", PlistValue::Data{1, 2, 3}).ok());
  EXPECT_TRUE(group->set("count", 3).ok());
  EXPECT_TRUE(group->set("salary", 1500.5).ok());
  EXPECT_TRUE(group->set("on", true).ok());
  EXPECT_TRUE(group->set("name", "Ünïcode").ok());

  // Removed before the snapshot, so the reloaded suite must also lack "count".
  EXPECT_TRUE(group->remove("count").ok());
  const auto written = group->domain()->dictionary();

  // As the next launch would: the suite is read back from its file.
  environment_.relaunch();
  auto reopened = UserDefaults::suite("group.ruv.vantoru.Duvenmark");
  // A different domain object after relaunch, so the equal dictionary below can only have been
  // read back from the file.
  ASSERT_NE(reopened->domain(), group->domain());
  EXPECT_EQ(reopened->domain()->dictionary(), written);
  EXPECT_EQ(reopened->data("newBillz"), (PlistValue::Data{1, 2, 3}));
  EXPECT_EQ(reopened->doubleValue("salary"), 1500.5);
  EXPECT_EQ(reopened->boolean("on"), true);
  EXPECT_EQ(reopened->string("name"), "Ünïcode");
  EXPECT_EQ(reopened->integer("count"), std::nullopt);
  // The file is a binary property list.
  auto bytes = readFileContents(prefs("group.ruv.vantoru.Duvenmark"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "bplist");
}

TEST_F(DefaultsTest, OpeningASuiteReadsWhatAnEarlierRunWrote) {
  // Written before any suite is opened, so standard() can only find these values by loading the
  // file.
  ASSERT_TRUE(writePreferencesFile(prefs("standard"),
                                    {{"popViewAfterSaveAndUpdate", true}, {"nettoSalary", 2000}})
                   .ok());
  auto standard = UserDefaults::standard();
  EXPECT_EQ(standard->boolean("popViewAfterSaveAndUpdate"), true);
  // A whole number stored as an integer still reads as a double.
  EXPECT_EQ(standard->doubleValue("nettoSalary"), 2000.0);
}

// Two handles to one suite name share one domain object, so a write through one is seen at once
// through the other.
TEST_F(DefaultsTest, HandlesOverOneSuiteShareTheirWrites) {
  auto first = UserDefaults::suite("shared.suite");
  auto second = UserDefaults::suite("shared.suite");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->set("k", "v").ok());
  EXPECT_EQ(second->string("k"), "v");
  EXPECT_EQ(first->domain(), second->domain());
}

// The getters do not convert: "12" is not an integer and 2.5 is not one either, while object()
// answers the stored value whatever its type.
TEST_F(DefaultsTest, TypedGettersAnswerAbsentOnMismatch) {
  auto defaults = UserDefaults::standard();
  ASSERT_TRUE(defaults->set("text", "12").ok());
  ASSERT_TRUE(defaults->set("real", 2.5).ok());
  ASSERT_TRUE(defaults->set("flag", true).ok());
  ASSERT_TRUE(defaults->set("bytes", PlistValue::Data{1}).ok());

  EXPECT_EQ(defaults->integer("text"), std::nullopt);
  EXPECT_EQ(defaults->integer("real"), std::nullopt);
  EXPECT_EQ(defaults->integer("flag"), std::nullopt);
  EXPECT_EQ(defaults->doubleValue("text"), std::nullopt);
  EXPECT_EQ(defaults->boolean("real"), std::nullopt);
  EXPECT_EQ(defaults->string("bytes"), std::nullopt);
  EXPECT_EQ(defaults->data("text"), std::nullopt);
  EXPECT_EQ(defaults->array("flag"), std::nullopt);
  EXPECT_EQ(defaults->integer("missing"), std::nullopt);
  EXPECT_EQ(defaults->object("real"), PlistValue(2.5));
}

TEST_F(DefaultsTest, InvalidSuiteNamesAreRefused) {
  // Empty, path-climbing, slash-holding, dot-led and control-character names are refused, as is
  // "standard", the name of UserDefaults::standard()'s own file.
  for (const char* name : {"", "../escape", "a/b", ".hidden", "standard", "tab\tname"}) {
    EXPECT_EQ(UserDefaults::suite(name), nullptr) << name;
  }
  // "../escape" taken from inside Preferences would land at root_/escape.plist; its absence shows
  // the refusal came before any write.
  EXPECT_FALSE(fs::exists(root_ / "escape.plist"));
}

// Each step of the atomic write fails in turn; after each, memory holds the new value while the
// file still holds the whole old one and no temporary.
TEST_F(DefaultsTest, AtomicReplaceKeepsTheOldFileWhenAnyStepFails) {
  auto defaults = UserDefaults::suite("atomic");
  ASSERT_TRUE(defaults->set("value", "old").ok());

  for (FileWriteFault step : {FileWriteFault::CreateTemporary, FileWriteFault::Write,
                              FileWriteFault::Sync, FileWriteFault::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    setFileWriteFault(step);
    auto stored = defaults->set("value", "new");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().domain, kPOSIXErrorDomain);
    // Memory has the new value; the file still has the old one, whole, and no temporary.
    EXPECT_EQ(defaults->string("value"), "new");
    EXPECT_EQ(loadPreferencesFile(prefs("atomic"))->at("value"), PlistValue("old"));
    EXPECT_EQ(filesIn(root_ / "Preferences"), std::vector<std::string>{"atomic.plist"});
    setFileWriteFault(FileWriteFault::None);
    // Back to "old" with the fault cleared, so the next step's check starts again from a file that
    // says "old".
    ASSERT_TRUE(defaults->set("value", "old").ok());
  }

  // A failed write is retried by the next synchronize even without a new change.
  setFileWriteFault(FileWriteFault::Rename);
  ASSERT_FALSE(defaults->set("value", "later").ok());
  setFileWriteFault(FileWriteFault::None);
  // No new set here: the domain still holds the unwritten "later", and synchronize writes it.
  EXPECT_TRUE(defaults->synchronize().ok());
  EXPECT_EQ(loadPreferencesFile(prefs("atomic"))->at("value"), PlistValue("later"));
}

TEST_F(DefaultsTest, UnwritableDirectoryGivesAnErrorValue) {
  fs::create_directories(root_);
  // A regular file where the Preferences folder belongs makes every write fail, yet the set value
  // stays readable from memory.
  std::ofstream(root_ / "Preferences") << "a file where the folder should be";
  auto defaults = UserDefaults::standard();
  auto stored = defaults->set("getNotified", false);
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().localizedDescription().empty());
  EXPECT_EQ(defaults->boolean("getNotified"), false);
}

TEST_F(DefaultsTest, UnreadableFileIsSetAsideNotOverwritten) {
  fs::create_directories(root_ / "Preferences");
  std::ofstream(prefs("torn")) << "bplist00 garbage";
  auto defaults = UserDefaults::suite("torn");
  EXPECT_EQ(defaults->domain()->dictionary().size(), 0u);
  ASSERT_TRUE(defaults->set("k", 1).ok());
  std::ifstream kept(root_ / "Preferences" / "torn.plist.unreadable");
  std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  // By the time the first write succeeds, the unreadable bytes are kept unchanged under the
  // .unreadable name rather than overwritten.
  EXPECT_EQ(contents, "bplist00 garbage");
}

// An XML preferences file of `depth` arrays, each holding the next: closed, or never.
std::string nestedXml(size_t depth, bool closed) {
  // The head opens the dictionary and key "k"; unclosed, the document ends inside the arrays with
  // neither dict nor plist closed.
  return testing::nestedXmlArrays(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>", depth, closed,
      "</dict></plist>");
}

// A binary preferences file {"k": an array referring `times` to one string of `size` bytes}.
std::string sharedString(size_t times, size_t size) {
  // One string object referred to `times` times: the file holds the text once, but a tree copying
  // it at each reference would hold times × size bytes, 127 × 1 MiB for the case below.
  testing::BinaryPlistBuilder plist;
  const size_t key = plist.ascii("k");
  const size_t text = plist.ascii(std::string(size, 's'));
  return plist.bytes(plist.dictionary({{key, plist.array(std::vector<size_t>(times, text))}}));
}

TEST_F(DefaultsTest, DamagedFilesAreSetAsideAndToldNeverFatal) {
  std::string good = binaryDictionary("lastPickedUserID", "abc");
  // The good file must decode, so in each case the damage, not the builder, is what makes it
  // unreadable.
  ASSERT_TRUE(decodePlist(good).has_value());
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: a folder in the file's place
  } cases[] = {
      {"a folder", std::nullopt},
      {"truncated", good.substr(0, good.size() - 10)},
      {"garbage", "bplist00\xff\xff\xff garbage that is no property list"},
      {"an offset table past the end", good.substr(0, good.size() - 8) + std::string(7, '\0') + '\xff'},
      {"arrays nested 100,000 deep", testing::deeplyNestedDictionary(100000)},
      {"arrays shared into half a million values", testing::sharedArraysDictionary(18)},
      {"XML of 180,000 arrays never closed", nestedXml(180000, false)},
      {"XML arrays nested 200,000 deep", nestedXml(200000, true)},
      {"a string of 1 MB referred to 127 times", sharedString(127, 1 << 20)},
      {"larger than any property list reads into",
       std::string(kMaximumPlistTreeBytes, ' ') + "<plist><dict/></plist>"},
  };
  // Each case starts from a relaunch, no notices and an empty Preferences folder, so an earlier
  // case's aside file or notice cannot satisfy this one's checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.relaunch();
    DataNotices::shared().reset();
    fs::remove_all(root_ / "Preferences");
    fs::create_directories(root_ / "Preferences");
    const fs::path file = prefs("damaged");
    if (c.bytes) {
      std::ofstream(file, std::ios::binary) << *c.bytes;
    } else {
      // A folder with something inside, so setting it aside must move the folder whole.
      fs::create_directories(file / "inside");
    }

    auto defaults = UserDefaults::suite("damaged");
    // However damaged the file, opening the suite answers an empty dictionary rather than failing.
    EXPECT_EQ(defaults->domain()->dictionary().size(), 0u);
    // Set aside as it was, and the user is told where.
    const fs::path aside = file.string() + ".unreadable";
    if (c.bytes) {
      std::ifstream kept(aside, std::ios::binary);
      std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
      EXPECT_EQ(contents, *c.bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(aside / "inside"));
    }
    auto notices = DataNotices::shared().all();
    // Exactly one notice, and it names the aside path so the user can find the old bytes.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find(aside.string()), std::string::npos) << notices[0].text;
    // The suite works on from an empty file.
    ASSERT_TRUE(defaults->set("k", 1).ok());
    environment_.relaunch();
    EXPECT_EQ(UserDefaults::suite("damaged")->integer("k"), 1);
  }
  // Left clean for the tests after this one, which share the notices.
  DataNotices::shared().reset();
}

// A NUL in one value's text, or in a key, costs that entry alone, in either form of the file,
// also in a binary one that holds every byte value (in a data value here) and in an XML one
// that holds every byte UTF-8 never holds: the file is not set aside, the other keys are read,
// the place is logged, and the next write keeps them.
TEST_F(DefaultsTest, TextHoldingANulCostsOnlyItsEntry) {
  // Built with an explicit length of 1, since a std::string built from "\0" alone would be empty.
  const std::string nul("\0", 1);
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  // A NUL in the text value of "note" and one in the key "bad\0"; with everyByte, a data value
  // holding all 256 bytes, NUL included.
  auto binaryFile = [&](bool withEveryByte) {
    testing::BinaryPlistBuilder binary;
    auto entry = [&](const std::string& key, size_t value) { return std::make_pair(binary.ascii(key), value); };
    std::vector<std::pair<size_t, size_t>> entries = {entry("lastPickedUserID", binary.ascii("abc")),
                                                      entry("note", binary.ascii("x" + nul + "y")),
                                                      entry("bad" + nul, binary.integer(1))};
    if (withEveryByte) entries.push_back(entry("blob", binary.data(everyByte)));
    return binary.bytes(binary.dictionary(entries));
  };
  const std::string xmlFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>lastPickedUserID</key><string>abc</string>"
                              "<key>note</key><string>x" + nul + "y</string>"
                              "<key>bad" + nul + "</key><integer>1</integer></dict></plist>";
  // Bytes that never occur in well-formed UTF-8; this entry is expected to be kept with
  // repairedUtf8's text rather than lost.
  const std::string neverUtf8 = "\xFF\xFE\xC0\xC1\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD";
  std::string xmlWithEveryOtherByte = xmlFile;
  xmlWithEveryOtherByte.insert(xmlFile.find("</dict>"), "<key>bytes</key><string>" + neverUtf8 + "</string>");
  // What the rewritten file must hold after set("other", 2): the readable entries plus the new
  // one, and neither "note" nor "bad\0".
  const PlistValue::Dictionary kept = {{"lastPickedUserID", "abc"}, {"other", 2}};
  PlistValue::Dictionary keptWithBlob = kept;
  keptWithBlob.emplace("blob", PlistValue::Data(everyByte.begin(), everyByte.end()));
  PlistValue::Dictionary keptWithBytes = kept;
  keptWithBytes.emplace("bytes", repairedUtf8(neverUtf8));
  struct Form {
    const char* name;
    std::string bytes;
    PlistValue::Dictionary written;
  };
  for (const auto& form : {Form{"binary", binaryFile(false), kept}, Form{"XML", xmlFile, kept},
                           Form{"binary holding every byte", binaryFile(true), keptWithBlob},
                           Form{"XML holding every byte UTF-8 never holds", xmlWithEveryOtherByte, keptWithBytes}}) {
    SCOPED_TRACE(form.name);
    environment_.relaunch();
    DataNotices::shared().reset();
    fs::remove_all(root_ / "Preferences");
    fs::create_directories(root_ / "Preferences");
    std::ofstream(prefs("mixed"), std::ios::binary) << form.bytes;

    ::testing::internal::CaptureStderr();
    auto defaults = UserDefaults::suite("mixed");
    EXPECT_EQ(defaults->string("lastPickedUserID"), "abc");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("\"note\" in " + prefs("mixed").string() + " was left out"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"bad\\0\" in "), std::string::npos) << logged;
    // The file is not set aside and no notice is made: losing one entry is only logged.
    EXPECT_FALSE(fs::exists(prefs("mixed").string() + ".unreadable"));
    EXPECT_TRUE(DataNotices::shared().all().empty());

    ASSERT_TRUE(defaults->set("other", 2).ok());
    // Decoding the rewritten file whole shows that the lost entries are gone and every other entry
    // survived the write.
    const auto written = decodePlist(*readFileContents(prefs("mixed")));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, PlistValue(form.written));
  }
}

TEST_F(DefaultsTest, TextThatIsNotUtf8IsRepairedSoTheFileStaysReadable) {
  fs::create_directories(root_ / "Preferences");
  // 0xE9 alone is not UTF-8; it is expected back as U+FFFD, bytes EF BF BD, which then persists
  // through a write and a relaunch without the file being set aside.
  std::ofstream(prefs("latin"), std::ios::binary) << binaryDictionary("name", "caf\xE9");
  auto defaults = UserDefaults::suite("latin");
  EXPECT_EQ(defaults->string("name"), "caf\xEF\xBF\xBD");
  ASSERT_TRUE(defaults->set("other", 1).ok());

  environment_.relaunch();
  auto again = UserDefaults::suite("latin");
  EXPECT_EQ(again->string("name"), "caf\xEF\xBF\xBD");
  EXPECT_FALSE(fs::exists(prefs("latin").string() + ".unreadable"));
}

// Expects removal of dot-led names ending in .tmp or .tmp- plus six characters, returning the
// count removed (2), while a longer suffix, a name without the leading dot, or a plain file is
// kept.
TEST(TemporaryFileSweepTest, RemovesOnlyTheTemporariesOfAtomicWriters) {
  platform::testing::TempDirectory directory("brivel-sweep");
  const fs::path& root = directory.path();
  fs::create_directories(root / "Preferences");
  const std::vector<fs::path> stale = {root / ".Brivel.keychain.tmp", root / "Preferences" / ".standard.plist.tmp-Ab12Cd"};
  const std::vector<fs::path> kept = {root / "Brivel.store", root / "notes.tmp", root / ".hidden",
                                      root / "Preferences" / ".standard.plist.tmp-toolongname", root / "Preferences" / "standard.plist"};
  for (const auto& path : stale) std::ofstream(path) << "partial";
  for (const auto& path : kept) std::ofstream(path) << "keep";
  EXPECT_EQ(sweepStaleTemporaryFiles(root), stale.size());
  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(FileProblemTest, SaysWhatHappenedInWords) {
  platform::testing::TempDirectory directory("brivel-problem");
  const fs::path& root = directory.path();
  std::ofstream(root / "data") << "a file";
  EXPECT_EQ(describeFileProblem(ENOSPC, root), "the disk is full");
  // ENOTDIR on a path beneath a regular file names that file: root/data, not the full path asked
  // about.
  EXPECT_EQ(describeFileProblem(ENOTDIR, root / "data" / "Brivel.store"), (root / "data").string() + " is a file, not a folder");
  EXPECT_NE(describeFileProblem(EACCES, root).find("read-only"), std::string::npos);
}

TEST_F(DefaultsTest, ValuesThatCannotBeWrittenAreRefused) {
  auto defaults = UserDefaults::standard();
  // An array holding an empty PlistValue cannot be written; unlike a failed file write, the value
  // is not kept in memory either.
  auto stored = defaults->set("list", PlistValue::Array{1, PlistValue()});
  EXPECT_FALSE(stored.ok());
  EXPECT_EQ(defaults->object("list"), std::nullopt);
  // The refusal does not block later writes.
  EXPECT_TRUE(defaults->set("ok", 1).ok());
}

TEST_F(DefaultsTest, ConcurrentWritersAllReachTheFile) {
  auto defaults = UserDefaults::suite("busy");
  std::vector<std::thread> threads;
  // Four threads of ten distinct keys each, so the file must end with all 40; any write lost to a
  // racing rewrite would lower the count.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(defaults->set("k" + std::to_string(t) + "-" + std::to_string(i), i)
                         .ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loadPreferencesFile(prefs("busy"))->size(), 40u);
}

TEST_F(DefaultsTest, AppStorageReadsDefaultWithoutWritingAndWritesAtOnce) {
  auto standard = UserDefaults::standard();
  AppStorage<bool> pop("popViewAfterSaveAndUpdate", false, standard);
  AppStorage<double> salary("nettoSalaryJanuary", 0.0, standard);
  AppStorage<int64_t> index("pickOccurringIndex", 0, standard);

  EXPECT_FALSE(pop.get());
  EXPECT_EQ(salary.get(), 0.0);
  EXPECT_EQ(index.get(), 0);
  // Reading a default creates no file.
  EXPECT_FALSE(fs::exists(prefs("standard")));  // reading wrote nothing

  EXPECT_TRUE(pop.set(true).ok());
  EXPECT_TRUE(pop.get());
  EXPECT_EQ(loadPreferencesFile(prefs("standard"))->at("popViewAfterSaveAndUpdate"),
            PlistValue(true));

  // A value of another type under the key reads as the default.
  ASSERT_TRUE(standard->set("pickOccurringIndex", "1").ok());
  // The string "1" under an int64 key is not parsed; the getter answers the default, 0.
  EXPECT_EQ(index.get(), 0);
}

}  // namespace
}  // namespace platform
