/*
 * Tests the crash reporting user logging against the files it writes in the report directory. It
 * covers user key-values, which go to an incremental file and are compacted at 64 keys, and
 * internal key-values, which have their own file and a limit of 32. It also covers log lines and
 * error records, each written to an A/B pair of files that rotates, and the text form of
 * property-list values. Most tests call `setUpContext` first and `drainLoggingQueue` before
 * reading files, because the records reach disk only after that queue has run. Keys, values and
 * messages are stored as hex text.
 */
#include "crash-reporting/reports/user_logging.h"

#include <filesystem>
#include <set>

#include "crash-reporting/reports/rollouts.h"
#include "crash-reporting/reports/tests/test_support.h"
#include "platform/foundation/paths.h"

namespace {

using platform::PlistValue;
using reports_test::ContextTest;
using reports_test::readFile;
using reports_test::readSections;
using reports_test::writeFile;

// Builds expected values with the same converter the records use, so no test spells hex out by
// hand.
std::string hex(const std::string& text) { return CRwiftFileUtility::stringToHexConverterFor(text); }

class UserLoggingTest : public ContextTest {
 protected:
  // Drains the queue first so pending records are in the files, then reads the compacted entries.
  // A read that gives nullopt leaves the map empty.
  std::map<std::string, std::string> userKeys() {
    drainLoggingQueue();
    std::map<std::string, std::string> keys;
    const auto entries = CRUserLoggingGetCompactedKVEntries(CRUserLoggingUserKVStorage(), true);
    if (entries) keys.insert(entries->begin(), entries->end());
    return keys;
  }
  // Looks inside the report directory through the fixture's `file`, not the working directory.
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
};

// No `setUpContext` here, so every recording call must leave the report directory empty.
TEST_F(UserLoggingTest, NothingIsWrittenBeforeTheContextIsReady) {
  CRUserLoggingRecordUserKeyValue("key", "value");
  CRLogMessage("line");
  platform::Error error("domain", 1);
  CRUserLoggingRecordError(&error, {}, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(reportPath()));
}

// The limit is 64 keys. Keys 0 to 62 stay in the incremental file, one section each, and the 64th
// key triggers the compaction.
TEST_F(UserLoggingTest, SixtyFourKeysCompactOnceIntoTheCompactedFile) {
  ASSERT_TRUE(setUpContext());
  for (int i = 0; i < 63; ++i) CRUserLoggingRecordUserKeyValue("key" + std::to_string(i), std::to_string(i));
  drainLoggingQueue();
  EXPECT_EQ(readSections(file("user_incremental_kv.crrecord")).size(), 63u);
  EXPECT_FALSE(exists("user_compacted_kv.crrecord"));
  EXPECT_EQ(readSections(file("user_incremental_kv.crrecord"))[5],
            nlohmann::json::parse(R"({"kv":{"key":")" + hex("key5") + R"(","value":")" + hex("5") + R"("}})"));

  // This is the 64th key. The incremental file is removed, the compacted file holds all 64 keys
  // and the pending count goes back to 0.
  CRUserLoggingRecordUserKeyValue("key63", "63");
  drainLoggingQueue();
  EXPECT_FALSE(exists("user_incremental_kv.crrecord"));
  EXPECT_EQ(readSections(file("user_compacted_kv.crrecord")).size(), 64u);
  EXPECT_EQ(crWritableContext->logging.userKVCount, 0u);
  EXPECT_EQ(userKeys().at("key63"), "63");

  // A later value wins, and a nil removes the key at once by a forced compaction.
  CRUserLoggingRecordUserKeysAndValues({{"key1", "one"}, {"key2", std::nullopt}});
  drainLoggingQueue();
  EXPECT_FALSE(exists("user_incremental_kv.crrecord"));
  const auto keys = userKeys();
  // 64 keys less the removed key2 leaves 63, with key1 holding its newer value.
  EXPECT_EQ(keys.size(), 63u);
  EXPECT_EQ(keys.at("key1"), "one");
  EXPECT_EQ(keys.count("key2"), 0u);

  CRUserLoggingRecordUserKeyValue(std::nullopt, "value");  // a bad key writes nothing
  // An empty set records nothing, so no incremental file appears.
  CRUserLoggingRecordUserKeysAndValues({});
  drainLoggingQueue();
  EXPECT_FALSE(exists("user_incremental_kv.crrecord"));
  EXPECT_NE(readFile(file("sdk.log")).find("User provided bad key"), std::string::npos);
}

// Seventy keys go in one call. Compaction keeps the last 64 (key6 to key69) and drops key0 to
// key5, which is the 6 named in the log line.
TEST_F(UserLoggingTest, ACompactionAboveTheMaximumKeepsTheMostRecentKeys) {
  ASSERT_TRUE(setUpContext());
  CRKeyValues seventy;
  for (int i = 0; i < 70; ++i) seventy.emplace_back("key" + std::to_string(i), std::to_string(i));
  CRUserLoggingRecordUserKeysAndValues(seventy);
  const auto keys = userKeys();
  EXPECT_EQ(keys.size(), 64u);
  EXPECT_EQ(keys.count("key5"), 0u);
  EXPECT_EQ(keys.count("key6"), 1u);
  EXPECT_EQ(keys.count("key69"), 1u);
  EXPECT_NE(readFile(file("sdk.log")).find("Truncating 6 keys from KV set, which is above max 64"), std::string::npos);
}

// Recording "old" and then removing it forces a compaction that leaves an empty compacted file.
// "kept" then sits only in the incremental file.
TEST_F(UserLoggingTest, AFailedCompactionLosesNoKey) {
  ASSERT_TRUE(setUpContext());
  CRUserLoggingRecordUserKeyValue("old", "1");
  CRUserLoggingRecordUserKeyValue("old", std::nullopt);  // compacts: an empty compacted file
  drainLoggingQueue();
  CRUserLoggingRecordUserKeyValue("kept", "1");
  drainLoggingQueue();
  ASSERT_TRUE(exists("user_compacted_kv.crrecord"));

  // Each injected fault makes the forced compaction fail. The incremental file must survive, the
  // temporary file must be gone, and "kept" must still read through the merged view.
  for (const auto fault : {CRCompactionFault::Write, CRCompactionFault::Rename}) {
    CRUserLoggingSetCompactionFault(fault);
    CRUserLoggingRecordUserKeyValue("gone", std::nullopt);
    drainLoggingQueue();
    EXPECT_TRUE(exists("user_incremental_kv.crrecord"));
    EXPECT_FALSE(exists("user_compacted_kv.crrecord.tmp"));
    EXPECT_EQ(userKeys(), (std::map<std::string, std::string>{{"kept", "1"}}));
  }

  // A compacted file that exists but cannot be read stops the compaction too.
  CRUserLoggingSetCompactionFault(CRCompactionFault::None);
  std::filesystem::remove(file("user_compacted_kv.crrecord"));
  // A directory in place of the compacted file makes it exist but fail to read, so the compaction
  // must stop before it deletes the incremental file.
  std::filesystem::create_directory(file("user_compacted_kv.crrecord"));
  CRUserLoggingRecordUserKeyValue("other", std::nullopt);
  drainLoggingQueue();
  EXPECT_TRUE(exists("user_incremental_kv.crrecord"));
  EXPECT_EQ(CRUserLoggingGetCompactedKVEntries(CRUserLoggingUserKVStorage(), true), std::nullopt);

  // Once the directory is gone, the compaction rebuilds from the incremental file alone, and
  // "kept" survives it.
  std::filesystem::remove(file("user_compacted_kv.crrecord"));
  CRUserLoggingRecordUserKeyValue("other", std::nullopt);
  drainLoggingQueue();
  EXPECT_FALSE(exists("user_incremental_kv.crrecord"));
  EXPECT_EQ(userKeys(), (std::map<std::string, std::string>{{"kept", "1"}}));
}

TEST_F(UserLoggingTest, InternalKeysHaveTheirOwnFilesAndLimit) {
  ASSERT_TRUE(setUpContext());
  // The write call runs inside the logging queue's `sync`, while `CRRecordInternalKeyValue` is
  // called from the test thread. Both must land in the internal file and not in the user file.
  CRContextLoggingQueue()->sync([] { CRUserLoggingWriteInternalKeyValue("dod.uzeruzaravi.in-background", "0"); });
  CRRecordInternalKeyValue("dod.uzeruzaravi.device-orientation", "1");
  drainLoggingQueue();
  const auto sections = readSections(file("internal_incremental_kv.crrecord"));
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0]["kv"]["key"], hex("dod.uzeruzaravi.in-background"));
  EXPECT_EQ(sections[1]["kv"]["value"], hex("1"));
  EXPECT_EQ(crReadOnlyContext->logging.internalKVStorage.maxCount, 32u);
  EXPECT_FALSE(exists("user_incremental_kv.crrecord"));
}

TEST_F(UserLoggingTest, LogLinesAreCutOnACharacterAndRotateBySize) {
  // Set before `setUpContext` so the context is built with a 100-byte log limit.
  initData.maxLogSize = 100;
  ASSERT_TRUE(setUpContext());
  // The stale content in B shows that B is emptied when rotation switches to it.
  writeFile(file("log_b.crrecord"), "stale\n");
  CRLog("%s %d", "first", 1);
  drainLoggingQueue();
  auto lines = readSections(file("log_a.crrecord"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"], hex("first 1"));
  const uint64_t time = lines[0]["log"]["time"];
  // The time is in milliseconds since 1970 and must lie within 5 seconds of now.
  EXPECT_NEAR(static_cast<double>(time), ::time(nullptr) * 1000.0, 5000.0);

  // 99 bytes of "a" and a two-byte character that would end at byte 101.
  CRLogMessage(std::string(99, 'a') + "\xc3\xa9" + "tail");
  drainLoggingQueue();
  lines = readSections(file("log_a.crrecord"));
  ASSERT_EQ(lines.size(), 2u);
  // 99 bytes plus the two-byte character would take 101 bytes, which is above the 100-byte limit.
  // The cut falls before the character, so the character and "tail" are dropped rather than half a
  // character kept.
  EXPECT_EQ(lines[1]["log"]["msg"], hex(std::string(99, 'a')));

  // log_a is now above 100 bytes: the next line goes to the emptied log_b.
  CRLogMessage("next");
  drainLoggingQueue();
  // A single section shows that B's stale line was cleared before "next" was written.
  lines = readSections(file("log_b.crrecord"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["log"]["msg"], hex("next"));
  EXPECT_EQ(crWritableContext->logging.activeLogPath, crReadOnlyContext->logging.logStorage.bPath);
}

// The active file of a pair an earlier launch wrote, read from the files: the one within
// the limit beside a full one, else the one written last; a lone file; A when there is none.
TEST_F(UserLoggingTest, TheActiveFileOfAnEarlierPairIsFoundFromTheFiles) {
  // No context is set up here. The storage keeps `c_str` pointers, so `a` and `b` must outlive
  // every lookup below.
  const std::string a = file("log_a.crrecord").string();
  const std::string b = file("log_b.crrecord").string();
  CRUserLoggingABStorage storage;
  storage.aPath = a.c_str();
  storage.bPath = b.c_str();
  // With maxSize 10, "short" (5 bytes) is within the limit and "full beyond ten bytes" is not.
  storage.maxSize = 10;
  storage.restrictBySize = true;
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    std::optional<std::string> aText, bText;
    int newer;  // which file was written last: 0 A, 1 B
    const char* expected;
  };
  // Example: A full and B short gives B, the file still within the limit. Both short picks the
  // newer file. Both full gives A.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 0, "A"},
      {"full beyond ten bytes", std::nullopt, 0, "A"},
      {std::nullopt, "short", 1, "B"},
      {"full beyond ten bytes", "short", 0, "B"},
      {"short", "full beyond ten bytes", 1, "A"},
      {"short", "newer", 1, "B"},
      {"newer", "short", 0, "A"},
      {"full beyond ten bytes", "full beyond ten bytes too", 0, "A"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    if (c.aText) writeFile(a, *c.aText);
    if (c.bText) writeFile(b, *c.bText);
    // One second apart, so that the order is seen whatever the file system's clock grain.
    if (c.aText) std::filesystem::last_write_time(a, now - std::chrono::seconds(c.newer == 0 ? 0 : 1));
    if (c.bText) std::filesystem::last_write_time(b, now - std::chrono::seconds(c.newer == 1 ? 0 : 1));
    const char* found = CRUserLoggingFindActiveABPath(&storage);
    // The result is compared by pointer, so the lookup must return one of the storage's own two
    // pointers.
    EXPECT_EQ(found == storage.aPath ? "A" : found == storage.bPath ? "B" : "none", std::string(c.expected))
        << c.aText.value_or("-") << " / " << c.bText.value_or("-");
  }
}

// The first error has info, extra info and rollouts. The second, bare error checks that empty
// parts are left out.
TEST_F(UserLoggingTest, ErrorRecordsCarryDomainCodeStackAndInfo) {
  ASSERT_TRUE(setUpContext());
  platform::Error error("ruv.vantoru.error", -42, {{"NSLocalizedDescription", "broke"}, {"count", 3}});
  CRUserLoggingRecordError(&error, {{"screen", "bills"}}, R"([{"rollout_id":"72"}])");
  platform::Error bare("bare", 7);
  CRUserLoggingRecordError(&bare, {}, std::nullopt);
  drainLoggingQueue();
  const auto lines = readSections(file("errors_a.crrecord"));
  ASSERT_EQ(lines.size(), 2u);
  const auto& record = lines[0]["error"];
  EXPECT_EQ(record["domain"], hex("ruv.vantoru.error"));
  EXPECT_EQ(record["code"], -42);
  EXPECT_GT(record["stacktrace"].size(), 1u);
  // Info is an array of hex key/value pairs, with the number 3 described as "3". Rollouts are kept
  // as parsed JSON, not hex.
  EXPECT_EQ(record["info"], nlohmann::json::parse(R"([[")" + hex("NSLocalizedDescription") + R"(",")" + hex("broke") +
                                                 R"("],[")" + hex("count") + R"(",")" + hex("3") + R"("]])"));
  EXPECT_EQ(record["extra_info"][0][1], hex("bills"));
  EXPECT_EQ(record["rollouts"], nlohmann::json::parse(R"([{"rollout_id":"72"}])"));
  const std::string text = readFile(file("errors_a.crrecord"));
  // `ordered_json` keeps the keys in file order, so the field order written can be checked. Plain
  // `json` would sort the keys.
  const auto first = nlohmann::ordered_json::parse(text.substr(0, text.find('\n')));
  std::vector<std::string> keys;
  for (const auto& [key, value] : first["error"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "code", "time", "stacktrace", "info", "extra_info", "rollouts"}));
  EXPECT_FALSE(lines[1]["error"].contains("info"));
  EXPECT_FALSE(lines[1]["error"].contains("extra_info"));
  EXPECT_FALSE(lines[1]["error"].contains("rollouts"));
}

// An error file takes eight records. The ninth must rotate to B, whose stale line is dropped, and
// the count restarts at 1 for B.
TEST_F(UserLoggingTest, TheNinthErrorOfEightGoesToTheEmptiedB) {
  ASSERT_TRUE(setUpContext());
  writeFile(file("errors_b.crrecord"), "stale\n");
  for (int i = 0; i < 9; ++i) {
    platform::Error error("d", i);
    CRUserLoggingRecordError(&error, {}, std::nullopt);
  }
  drainLoggingQueue();
  EXPECT_EQ(readSections(file("errors_a.crrecord")).size(), 8u);
  const auto b = readSections(file("errors_b.crrecord"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["error"]["code"], 8);
  EXPECT_EQ(crWritableContext->logging.errorCount, 1u);
}

TEST_F(UserLoggingTest, ErrorsOffWriteNothing) {
  // Errors are turned off before the context is built, so even the first error file is never
  // created.
  initData.errorsEnabled = false;
  ASSERT_TRUE(setUpContext());
  platform::Error error("d", 1);
  CRUserLoggingRecordError(&error, {}, std::nullopt);
  drainLoggingQueue();
  EXPECT_FALSE(exists("errors_a.crrecord"));
}

// Booleans describe as "1", and a whole real such as 3.0 as "3". Dates print in UTC, and a null
// value gives nullopt.
TEST(UserLoggingDescriptionTest, ValuesDescribeThemselves) {
  EXPECT_EQ(CRUserLoggingDescription(PlistValue("text")), "text");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue(true)), "1");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue(-12)), "-12");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue(2.5)), "2.5");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue(3.0)), "3");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue(platform::Date::fromTimeIntervalSince1970(0))),
            "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(CRUserLoggingDescription(PlistValue()), std::nullopt);
}

}  // namespace
