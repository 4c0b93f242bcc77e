/*
 * Tests Keychain directly on a file in a per-test directory, and the SecItem functions through the
 * shared instance by switching the data directory. Fixture helpers build password queries, attach
 * secret data and read it back. The cases cover persistence and file mode, atomic replacement,
 * status codes, matching rules, injected faults, damaged files, values dropped on load, directory
 * switching and concurrent writers.
 */
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/foundation/paths.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/testing/environment.h"

namespace platform {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  platform::testing::Environment environment_{"keychain-test"};
  // Members are built in declaration order, so environment_ exists before its root is read here.
  std::filesystem::path directory_ = environment_.root();
  std::filesystem::path file_ = directory_ / "keychain.plist";

  // Class, service and account: two of the three identity keys of a password, with no access
  // group.
  static SecQuery password(const std::string& service, const std::string& account) {
    return {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}};
  }
  // withData({}, text) gives a change set holding only the data, which is what update() receives.
  static SecQuery withData(SecQuery query, const std::string& text) {
    query[kSecValueData] = PlistValue::Data(text.begin(), text.end());
    return query;
  }
  // Any status other than success becomes nullopt; when several items match, it reads the first
  // one stored.
  static std::optional<std::string> read(Keychain& keychain, SecQuery query) {
    query[kSecReturnData] = true;
    PlistValue result;
    if (keychain.copyMatching(query, &result) != errSecSuccess) return std::nullopt;
    return std::string(result.asData()->begin(), result.asData()->end());
  }

};

TEST_F(KeychainTest, ItemsPersistAcrossReopenInAPrivateFile) {
  {
    Keychain keychain(file_);
    EXPECT_EQ(keychain.add(withData(password("svc", "alice"), "secret-a")), errSecSuccess);
    EXPECT_EQ(keychain.add(withData(password("svc", "bob"), "secret-b")), errSecSuccess);
    EXPECT_EQ(keychain.update(password("svc", "bob"), withData({}, "secret-b2")), errSecSuccess);
    EXPECT_EQ(keychain.remove(password("svc", "alice")), errSecSuccess);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Keychain reopened(file_);
  EXPECT_EQ(read(reopened, password("svc", "alice")), std::nullopt);
  EXPECT_EQ(read(reopened, password("svc", "bob")), "secret-b2");
  // The directory holds only the keychain file: no temp file and no ".corrupt" copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_), {}), 1)
      << "no temporary file is left beside the keychain";
}

// A write finds its way past a directory not made yet and past the temp file of a write that
// a crash cut short (any mode, any bytes): the file ends private, whole, and alone.
TEST_F(KeychainTest, AWriteMakesItsDirectoryAndReplacesATempFileLeftByACrash) {
  // "not-yet" does not exist yet, so the first write takes the path that creates the directory.
  const std::filesystem::path file = directory_ / "not-yet" / "keychain.plist";
  const std::filesystem::path temporary = file.parent_path() / ".keychain.plist.tmp";
  {
    Keychain keychain(file);
    ASSERT_EQ(keychain.add(withData(password("svc", "alice"), "secret-a")), errSecSuccess);
  }
  // A 0644 temp file with stray bytes sends the next write down the EEXIST path. The final mode of
  // 0600 shows that the file renamed into place was created fresh, not reused.
  std::ofstream(temporary) << "half a write";
  std::filesystem::permissions(temporary, std::filesystem::perms(0644));
  {
    Keychain keychain(file);
    ASSERT_EQ(keychain.update(password("svc", "alice"), withData({}, "secret-a2")), errSecSuccess);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  Keychain reopened(file);
  EXPECT_EQ(read(reopened, password("svc", "alice")), "secret-a2");
}

TEST_F(KeychainTest, StatusCodesFollowTheItemCalls) {
  Keychain keychain(file_);
  EXPECT_EQ(keychain.copyMatching(password("svc", "none"), nullptr), errSecItemNotFound);
  EXPECT_EQ(keychain.remove(password("svc", "none")), errSecItemNotFound);
  EXPECT_EQ(keychain.update(password("svc", "none"), withData({}, "x")), errSecItemNotFound);
  ASSERT_EQ(keychain.add(withData(password("svc", "a"), "1")), errSecSuccess);
  // The refused duplicate leaves the first item's data in place, as the read below checks.
  EXPECT_EQ(keychain.add(withData(password("svc", "a"), "2")), errSecDuplicateItem);
  EXPECT_EQ(read(keychain, password("svc", "a")), "1");
  EXPECT_EQ(keychain.add({{kSecAttrService, "no class"}}), errSecParam);
  // The item exists, so the errSecParam here comes from the class in the change set, not from a
  // missing match.
  EXPECT_EQ(keychain.update(password("svc", "a"), {{kSecClass, kSecClassKey}}), errSecParam);
}

TEST_F(KeychainTest, QueriesMatchOnTheAttributesTheyName) {
  Keychain keychain(file_);
  SecQuery grouped = password("svc", "a");
  grouped[kSecAttrAccessGroup] = "group.one";
  grouped[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  ASSERT_EQ(keychain.add(withData(grouped, "grouped")), errSecSuccess);
  // Same service and account in another group is a different item.
  ASSERT_EQ(keychain.add(withData(password("svc", "a"), "ungrouped")), errSecSuccess);

  SecQuery inGroup = password("svc", "a");
  inGroup[kSecAttrAccessGroup] = "group.one";
  inGroup[kSecUseDataProtectionKeychain] = true;  // a call option, never matched
  EXPECT_EQ(read(keychain, inGroup), "grouped");

  // Naming no account, this matches both items, and the match-all limit returns their data as an
  // array.
  SecQuery all = {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"},
                  {kSecReturnData, true}, {kSecMatchLimit, kSecMatchLimitAll}};
  PlistValue result;
  ASSERT_EQ(keychain.copyMatching(all, &result), errSecSuccess);
  ASSERT_NE(result.asArray(), nullptr);
  EXPECT_EQ(result.asArray()->size(), 2u);

  // Updating data keeps the item's other attributes.
  ASSERT_EQ(keychain.update(inGroup, withData({}, "changed")), errSecSuccess);
  SecQuery byAccessibility = password("svc", "a");
  // Only the grouped item holds this attribute, so this read proves the update kept it.
  byAccessibility[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  EXPECT_EQ(read(keychain, byAccessibility), "changed");

  // Key items are told apart by tag and type, not by service.
  const std::string tag = "tag.public-app";
  SecQuery key = {{kSecClass, kSecClassKey},
                  {kSecAttrApplicationTag, PlistValue::Data(tag.begin(), tag.end())},
                  {kSecAttrKeyType, kSecAttrKeyTypeRSA}};
  ASSERT_EQ(keychain.add(withData(key, "der")), errSecSuccess);
  EXPECT_EQ(read(keychain, key), "der");
  EXPECT_EQ(keychain.remove(key), errSecSuccess);
  EXPECT_EQ(keychain.remove(key), errSecItemNotFound);
}

TEST_F(KeychainTest, InjectedFailuresChangeNeitherMemoryNorDisk) {
  {
    Keychain keychain(file_);
    ASSERT_EQ(keychain.add(withData(password("svc", "a"), "old")), errSecSuccess);

    // Returning 0 lets every other operation through. Failing the write surfaces as errSecIO from
    // update, add and remove, each stopped before items_ changes.
    keychain.setFaultHook([](KeychainOperation op) { return op == KeychainOperation::WriteFile ? errSecIO : 0; });
    EXPECT_EQ(keychain.update(password("svc", "a"), withData({}, "new")), errSecIO);
    EXPECT_EQ(keychain.add(withData(password("svc", "b"), "b")), errSecIO);
    EXPECT_EQ(keychain.remove(password("svc", "a")), errSecIO);

    keychain.setFaultHook([](KeychainOperation op) {
      return op == KeychainOperation::CopyMatching ? errSecInteractionNotAllowed : 0;
    });
    EXPECT_EQ(keychain.copyMatching(password("svc", "a"), nullptr), errSecInteractionNotAllowed);

    // A null hook turns fault injection off.
    keychain.setFaultHook(nullptr);
    EXPECT_EQ(read(keychain, password("svc", "a")), "old");
    EXPECT_EQ(read(keychain, password("svc", "b")), std::nullopt);
  }
  // The reopen shows the refused changes never reached disk either.
  Keychain reopened(file_);
  EXPECT_EQ(read(reopened, password("svc", "a")), "old");
  EXPECT_EQ(read(reopened, password("svc", "b")), std::nullopt);
}

// Damaged, or nested deeper than any property list may (in XML, whose tree libplist would free
// by recursion): set aside, and the keychain starts empty.
TEST_F(KeychainTest, UnreadableFileIsSetAsideAndTheKeychainStartsEmpty) {
  // Builds XML from a fixed prefix, a nesting depth, a closed flag and a fixed suffix, all passed
  // to the fixture.
  auto arrays = [](size_t depth, bool closed) {
    return testing::nestedXmlArrays("<plist version=\"1.0\"><array><dict><key>k</key>", depth, closed,
                                    "</dict></array></plist>");
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a property list", "not a property list"},
      {"XML of 180,000 arrays never closed", arrays(180000, false)},
      {"XML arrays nested 200,000 deep", arrays(200000, true)},
  };
  std::filesystem::path aside = file_;
  aside += ".corrupt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first so each case starts without a keychain or an older set-aside
    // copy.
    std::filesystem::remove(file_);
    std::filesystem::remove(aside);
    { std::ofstream(file_, std::ios::binary) << c.bytes; }
    Keychain keychain(file_);
    EXPECT_EQ(keychain.copyMatching(password("svc", "a"), nullptr), errSecItemNotFound);
    EXPECT_TRUE(std::filesystem::exists(aside));
    // The add writes a new file in place of the one set aside, and the reopen reads it back.
    EXPECT_EQ(keychain.add(withData(password("svc", "a"), "fresh")), errSecSuccess);
    Keychain reopened(file_);
    EXPECT_EQ(read(reopened, password("svc", "a")), "fresh");
  }
}

// A NUL in one item's text costs that attribute alone: the file is not set aside, every other
// item and attribute is kept, and the place is logged.
TEST_F(KeychainTest, TextHoldingANulCostsOnlyItsAttribute) {
  {
    Keychain keychain(file_);
    ASSERT_EQ(keychain.add(withData(password("svc", "alice"), "secret-a")), errSecSuccess);
    ASSERT_EQ(keychain.add(withData(password("svc", "bobby"), "secret-b")), errSecSuccess);
  }
  std::string bytes;
  {
    std::ifstream in(file_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = bytes.find("bobby");
  ASSERT_NE(at, std::string::npos);
  // Puts a NUL inside the second item's account text in the stored file, leaving the other bytes
  // as they were.
  bytes[at + 2] = '\0';
  { std::ofstream(file_, std::ios::binary) << bytes; }

  ::testing::internal::CaptureStderr();
  Keychain reopened(file_);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(reopened, password("svc", "alice")), "secret-a");
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".corrupt"));
  // The log names the item by its index and the attribute by its name.
  EXPECT_NE(logged.find("\"items[1].account\" in " + file_.string() + " was left out"), std::string::npos) << logged;
  // The item without its account is still there, data and all.
  ASSERT_EQ(reopened.remove(password("svc", "alice")), errSecSuccess);
  // With alice removed, a query naming only class and service can match nothing but the second
  // item.
  EXPECT_EQ(read(reopened, {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"}}), "secret-b");
}

TEST_F(KeychainTest, SharedKeychainFollowsTheDataDirectory) {
  // Each switch makes shared() build a new instance for that directory, so the return to "one"
  // reloads the item from disk.
  FileLocations::setDataDirectory(directory_ / "one");
  ASSERT_EQ(SecItemAdd(withData(password("svc", "a"), "in one"), nullptr), errSecSuccess);
  FileLocations::setDataDirectory(directory_ / "two");
  EXPECT_EQ(SecItemCopyMatching(password("svc", "a"), nullptr), errSecItemNotFound);
  FileLocations::setDataDirectory(directory_ / "one");
  PlistValue result;
  SecQuery query = password("svc", "a");
  query[kSecReturnData] = true;
  ASSERT_EQ(SecItemCopyMatching(query, &result), errSecSuccess);
  EXPECT_EQ(SecItemDelete(password("svc", "a")), errSecSuccess);
  // Deleting the last item still leaves the file, now holding an empty list.
  EXPECT_TRUE(std::filesystem::exists(directory_ / "one" / "keychain.plist"));
}

TEST_F(KeychainTest, ConcurrentWritersAllLand) {
  Keychain keychain(file_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&keychain, t] {
      for (int i = 0; i < 10; ++i) {
        // Accounts "t-i" are all distinct, so none of the 40 adds clashes; the status codes are
        // not checked here, only the final count.
        keychain.add(withData(password("svc", std::to_string(t) + "-" + std::to_string(i)), "v"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SecQuery all = {{kSecClass, kSecClassGenericPassword}, {kSecReturnData, true},
                  {kSecMatchLimit, kSecMatchLimitAll}};
  PlistValue result;
  // Reading from a new instance shows each persist wrote the whole list, including the other
  // threads' adds.
  Keychain reopened(file_);
  ASSERT_EQ(reopened.copyMatching(all, &result), errSecSuccess);
  EXPECT_EQ(result.asArray()->size(), 40u);
}

}  // namespace
}  // namespace platform
