/*
 * Tests CRSettings on its own: the fixture writes settings.json and cache-key.json directly, and
 * each reload passes an explicit timestamp so every expiry boundary can be hit exactly.
 * expectDefaults() lists the value each accessor must fall back to when no usable document is
 * loaded. The tests separate three outcomes of a reload: valid and served; expired but still
 * served; and unusable, where both files are deleted and only defaults remain. They also cover the
 * size limit, the set-aside copy of an oversize document, out-of-range field values and explicit
 * deletion.
 */
#include "crash-reporting/settings/settings.h"

#include "crash-reporting/settings/tests/test_support.h"

namespace {

using settings_test::SettingsTest;

// These are the values the accessors must return when no document, or no usable field, is loaded;
// several tests call it after a reload that discards the cache.
void expectDefaults(const CRSettings& settings) {
  EXPECT_EQ(settings.cacheDurationSeconds(), 3600u);
  EXPECT_TRUE(settings.errorReportingEnabled());
  EXPECT_TRUE(settings.customExceptionsEnabled());
  EXPECT_TRUE(settings.collectReportsEnabled());
  EXPECT_FALSE(settings.metricKitCollectionEnabled());
  EXPECT_EQ(settings.logBufferSize(), 64000u);
  EXPECT_EQ(settings.errorLogBufferSize(), 64000u);
  EXPECT_EQ(settings.maxCustomExceptions(), 8u);
  EXPECT_EQ(settings.maxCustomKeys(), 64u);
  EXPECT_EQ(settings.onDemandUploadRate(), 10.0);
  EXPECT_EQ(settings.onDemandBackoffBase(), 1.5);
  EXPECT_EQ(settings.onDemandBackoffStepDuration(), 6u);
}

TEST_F(SettingsTest, FirstLaunchAnswersDefaultsAndIsExpired) {
  // No files exist yet, so defaults apply, the cache counts as expired and there is no dictionary.
  settings_->reloadFromCacheWithZidezaAppID(kAppID, 1000);
  expectDefaults(*settings_);
  EXPECT_TRUE(settings_->isCacheExpired());
  EXPECT_FALSE(settings_->settingsDictionary());
}

TEST_F(SettingsTest, ACachedDocumentIsReadAndStaysValid) {
  // Every field read below gets a non-default value, so each accessor proves it read the document.
  writeDocument(R"({"cache_duration": 7200, "on_demand_upload_rate_per_minute": 2.5, "on_demand_backoff_base": 3,
                    "on_demand_backoff_step_duration_seconds": 9, "app": {"x": 1},
                    "features": {"collect_logged_exceptions": false, "collect_reports": false},
                    "session": {"log_buffer_size": 1000, "max_custom_exception_events": 3,
                                "max_custom_key_value_pairs": 5}})");
  // Saving writes a key stamped 5000.25 for the running build and marks the loaded document valid.
  settings_->cacheSettingsWithZidezaAppID(kAppID, 5000.25);
  EXPECT_FALSE(settings_->isCacheExpired());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 7200u);
  EXPECT_FALSE(settings_->errorReportingEnabled());
  EXPECT_FALSE(settings_->collectReportsEnabled());
  EXPECT_FALSE(settings_->metricKitCollectionEnabled());  // no "collect_metric_kit"
  EXPECT_EQ(settings_->logBufferSize(), 1000u);
  EXPECT_EQ(settings_->maxCustomExceptions(), 3u);
  EXPECT_EQ(settings_->maxCustomKeys(), 5u);
  EXPECT_EQ(settings_->onDemandUploadRate(), 2.5);
  EXPECT_EQ(settings_->onDemandBackoffBase(), 3.0);
  EXPECT_EQ(settings_->onDemandBackoffStepDuration(), 9u);
  // The "app" object is returned as written; a section that is absent yields nothing.
  EXPECT_EQ(settings_->appSettings(), nlohmann::json({{"x", 1}}));
  EXPECT_FALSE(settings_->veruviSettings());

  const auto key = nlohmann::json::parse(settings_test::readFile(cacheKeyFile()));
  EXPECT_EQ(key, matchingKey(5000.25));
  // The key records the app version as the display version followed by the build in parentheses.
  EXPECT_EQ(key["app_version"], "2.4 (31)");

  // The next launch finds the same.
  auto next = std::make_shared<CRSettings>(fileManager_, appIDModel_);
  // A second CRSettings reads the same files one launch later, at 5001, which is still within the
  // 7200 seconds.
  next->reloadFromCacheWithZidezaAppID(kAppID, 5001);
  EXPECT_FALSE(next->isCacheExpired());
}

TEST_F(SettingsTest, TimeToLiveEndsAfterCreatedAtPlusDuration) {
  struct Case {
    const char* document;
    double now;
    bool expired;
  };
  // The key's time is 1000.75, yet the cases put the end at 1000 plus the duration. For 100, 1100
  // is still valid and 1101 expired; for the default 3600, 4600 and 4601; with a duration of 0,
  // only 1000 itself passes.
  for (const Case& c : {Case{R"({"cache_duration": 100})", 1100, false}, Case{R"({"cache_duration": 100})", 1101, true},
                        Case{R"({})", 4600, false}, Case{R"({})", 4601, true}, Case{R"({"cache_duration": 0})", 1000, false},
                        Case{R"({"cache_duration": 0})", 1000.5, true},
                        // Durations of more than 2^32 - 1 seconds are not believed: the default applies.
                        Case{R"({"cache_duration": 4294967296})", 4601, true},
                        Case{R"({"cache_duration": 4294967295})", 4294968295.0, false}}) {
    writeDocument(c.document);
    // Each case rewrites both files and uses a fresh object, so no state from an earlier case
    // carries over.
    writeCacheKey(matchingKey(1000.75));
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, c.now);
    EXPECT_EQ(settings->isCacheExpired(), c.expired) << c.document << " at " << c.now;
    // Expiry only asks for a fetch; the accessors still read the stale document.
    EXPECT_TRUE(settings->settingsDictionary()) << c.document;  // a stale document stays in use
  }
}

TEST_F(SettingsTest, AnotherBuildOrVersionExpiresButKeepsTheDocument) {
  writeDocument(R"({"session": {"max_custom_key_value_pairs": 5}})");
  // If either field differs from the running build's value, the cache expires.
  for (const char* field : {"build_instance_id", "app_version"}) {
    nlohmann::json key = matchingKey(1000);
    key[field] = "other";
    writeCacheKey(key);
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
    EXPECT_TRUE(settings->isCacheExpired()) << field;
    // The document is still served and its file is kept, unlike with a key for another app ID.
    EXPECT_EQ(settings->maxCustomKeys(), 5u) << field;
    EXPECT_TRUE(std::filesystem::exists(settingsFile()));
  }
}

// A running build that cannot be identified (its executable unreadable) serves the document
// but never takes it as fetched for this build; a key stamped ahead of the clock cannot end.
TEST_F(SettingsTest, UnknownBuildOrAKeyFromTheFutureExpiresButKeepsTheDocument) {
  writeDocument(R"({"cache_duration": 60, "session": {"max_custom_key_value_pairs": 5}})");
  writeCacheKey(matchingKey(1000));
  // A null app ID model stands for a build that cannot be identified; the key is not taken as
  // matching, so the cache is expired while the document is still served.
  auto unidentified = std::make_shared<CRSettings>(fileManager_, nullptr);
  unidentified->reloadFromCacheWithZidezaAppID(kAppID, 1001);
  EXPECT_TRUE(unidentified->isCacheExpired());
  EXPECT_EQ(unidentified->maxCustomKeys(), 5u);

  const double aYear = 365.0 * 86400;
  // A year before and one second before the key's time both put the key ahead of the clock, and a
  // year later is past the 60-second duration. All three expire without dropping the document.
  for (double now : {1000 - aYear, 999.0, 1000 + aYear}) {
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, now);
    EXPECT_TRUE(settings->isCacheExpired()) << now;
    EXPECT_EQ(settings->maxCustomKeys(), 5u) << now;
  }
}

// What stands at "settings.json" may be a folder, or a document far larger than any settings:
// neither is read, neither stays in the way of the next fetch, and the next launch reads nothing.
TEST_F(SettingsTest, AFolderOrAnOversizeFileInTheDocumentsPlaceIsNotRead) {
  const std::string setAside = settingsFile().string() + CRSettings::kSetAsideSuffix;
  // Just at the limit: read as usual.
  const std::string atLimit = "{" + std::string(CRSettings::kMaximumDocumentBytes - 2, ' ') + "}";
  writeDocument(atLimit);
  writeCacheKey(matchingKey(1000));
  settings_->reloadFromCacheWithZidezaAppID(kAppID, 1001);
  EXPECT_FALSE(settings_->isCacheExpired());

  // The object plus a full limit of spaces is over the limit by the object's length.
  const std::string oversize =
      R"({"session": {"max_custom_key_value_pairs": 5}})" + std::string(CRSettings::kMaximumDocumentBytes, ' ');
  writeDocument(oversize);
  auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
  settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
  EXPECT_TRUE(settings->isCacheExpired());
  // The oversize file is not parsed, so defaults apply and both files leave their places; the
  // document is moved aside whole, with its size unchanged.
  expectDefaults(*settings);
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_FALSE(std::filesystem::exists(cacheKeyFile()));
  EXPECT_EQ(std::filesystem::file_size(setAside), oversize.size());

  // A folder with content at the document path is removed along with the key, and nothing is read
  // from it.
  std::filesystem::create_directories(settingsFile() / "inside");
  settings_test::writeFile(settingsFile() / "inside" / "file", "x");
  writeCacheKey(matchingKey(1000));
  settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
  settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
  EXPECT_TRUE(settings->isCacheExpired());
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_FALSE(std::filesystem::exists(cacheKeyFile()));
  // A document saved in its place is read again.
  writeDocument(R"({"cache_duration": 9})");
  // Saving afterwards works as usual, so the removed folder leaves nothing that blocks a later
  // cache.
  settings->cacheSettingsWithZidezaAppID(kAppID, 2000);
  EXPECT_FALSE(settings->isCacheExpired());
  EXPECT_EQ(settings->cacheDurationSeconds(), 9u);
}

// A document set aside as too large goes at the next load that finds a good document cached in
// its place; a load without one leaves it.
TEST_F(SettingsTest, ADocumentSetAsideAsTooLargeGoesWhenALoadFindsAGoodOne) {
  const std::string setAside = settingsFile().string() + CRSettings::kSetAsideSuffix;
  struct Case {
    const char* name;
    const char* document;  // nullptr: none cached
    bool kept;
  };
  // Only a good document in place removes the set-aside copy; no document, or one that is not an
  // object, keeps it.
  for (const Case& c : {Case{"no document", nullptr, true}, Case{"not an object", "[1]", true},
                        Case{"a good document", R"({"cache_duration": 9})", false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts with no document and a fresh oversize copy in the set-aside place.
    std::filesystem::remove(settingsFile());
    settings_test::writeFile(setAside, "{" + std::string(CRSettings::kMaximumDocumentBytes, ' ') + "}");
    if (c.document != nullptr) {
      writeDocument(c.document);
      writeCacheKey(matchingKey(1000));
    }
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
    EXPECT_EQ(std::filesystem::exists(setAside), c.kept);
  }
}

TEST_F(SettingsTest, UnusableCachesAreDeletedAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> document;
    std::optional<nlohmann::json> key;
  };
  // A key written for another app ID makes the whole cache unusable.
  nlohmann::json otherApp = matchingKey(1000);
  otherApp["zideza_app_id"] = "1:1:ios:other";
  // Valid JSON, but copying it would recurse 100000 levels deep.
  const std::string bottomless = R"({"app":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // In each case the reload discards the cache: the wrong app, a document that is not an object or
  // not JSON, nesting without bound, a missing key, or a key that is not an object.
  for (const Case& c : {Case{"other app", "{}", otherApp}, Case{"array document", "[1, 2]", matchingKey(1000)},
                        Case{"scalar document", "3", matchingKey(1000)}, Case{"not JSON", "{cache", matchingKey(1000)},
                        Case{"nested without bound", bottomless, matchingKey(1000)},
                        Case{"no key", "{}", std::nullopt}, Case{"key not an object", "{}", nlohmann::json("x")}}) {
    writeDocument(*c.document);
    // The key is removed first, so the "no key" case really has none.
    std::filesystem::remove(cacheKeyFile());
    if (c.key) writeCacheKey(*c.key);
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
    EXPECT_TRUE(settings->isCacheExpired()) << c.name;
    EXPECT_FALSE(settings->settingsDictionary()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cacheKeyFile())) << c.name;
    expectDefaults(*settings);
  }
}

TEST_F(SettingsTest, OutOfRangeValuesFallBackToDefaults) {
  // Each field has a wrong sign, type or range, except collect_metric_kit, whose valid value must
  // still be honoured.
  writeDocument(R"({"cache_duration": -5, "on_demand_upload_rate_per_minute": -1, "on_demand_backoff_base": "2",
                    "on_demand_backoff_step_duration_seconds": 1e12,
                    "features": {"collect_reports": "no", "collect_metric_kit": true},
                    "session": {"log_buffer_size": 4294967296, "max_custom_exception_events": 2.9,
                                "max_custom_key_value_pairs": null}})");
  writeCacheKey(matchingKey(1000));
  settings_->reloadFromCacheWithZidezaAppID(kAppID, 1001);
  EXPECT_EQ(settings_->cacheDurationSeconds(), 3600u);
  EXPECT_EQ(settings_->onDemandUploadRate(), 10.0);
  EXPECT_EQ(settings_->onDemandBackoffBase(), 1.5);
  EXPECT_EQ(settings_->onDemandBackoffStepDuration(), 6u);
  EXPECT_TRUE(settings_->collectReportsEnabled());
  EXPECT_TRUE(settings_->metricKitCollectionEnabled());
  EXPECT_EQ(settings_->logBufferSize(), 64000u);
  // 2.9 is truncated to 2 rather than refused, while 4294967296 and null fall back to the
  // defaults.
  EXPECT_EQ(settings_->maxCustomExceptions(), 2u);
  EXPECT_EQ(settings_->maxCustomKeys(), 64u);

  // A key whose time is not a usable number counts as expired.
  for (const nlohmann::json& createdAt : {nlohmann::json(-1), nlohmann::json(4294967296.0), nlohmann::json("1000"),
                                          nlohmann::json(nullptr)}) {
    writeCacheKey(matchingKey(createdAt));
    auto settings = std::make_shared<CRSettings>(fileManager_, appIDModel_);
    settings->reloadFromCacheWithZidezaAppID(kAppID, 1001);
    EXPECT_TRUE(settings->isCacheExpired()) << createdAt;
    EXPECT_TRUE(settings->settingsDictionary()) << createdAt;
  }
}

TEST_F(SettingsTest, DeletingForgetsTheDocumentAndRemovesTheFilesAtOnce) {
  writeDocument("{}");
  settings_->cacheSettingsWithZidezaAppID(kAppID, 1000);
  ASSERT_FALSE(settings_->isCacheExpired());
  // Deletion clears the loaded document at once, not only the files.
  settings_->deleteCachedSettings();
  EXPECT_TRUE(settings_->isCacheExpired());
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_FALSE(std::filesystem::exists(cacheKeyFile()));
  // A document saved afterwards is not touched by the earlier deletion.
  writeDocument(R"({"cache_duration": 9})");
  // A save after the deletion is read normally, with its duration of 9.
  settings_->cacheSettingsWithZidezaAppID(kAppID, 2000);
  EXPECT_FALSE(settings_->isCacheExpired());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 9u);
}

}  // namespace
