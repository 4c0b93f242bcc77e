/*
 * Checks the sessions settings chain against the shared user defaults, a fake downloader that
 * answers at once, and a scripted REST peer that serves the real downloader. The fixture builds
 * application infos from an app ID and the display and build versions, and stores cached documents
 * stamped at t0 for app "1:1:ios:a", version "1.0 (7)". It waits for the real downloader's
 * asynchronous answers by pumping the main loop. The tests cover which source wins, how long a
 * cached document lives and for which app, the order of a refresh, the size cap on stored and
 * downloaded documents, the request the downloader sends, and the JSON nesting bound.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/paths.h"
#include "sdk-core/core/endpoints.h"
#include "sdk-core/testing/rest_peer.h"
#include "transport/sessions/settings.h"
#include "transport/sessions/tests/sessions_test_support.h"

namespace {

using Dictionary = platform::PlistValue::Dictionary;
using Array = platform::PlistValue::Array;

// Answers each fetch on the caller's thread before returning, so fetchAndCacheSettings has
// finished by the time a test checks the cache or `fetches`.
class FakeDownloader final : public SettingsDownloadClient {
 public:
  void fetch(std::function<void(SettingsDownloadResult)> completion) override {
    ++fetches;
    completion(answer);
  }
  int fetches = 0;
  // An empty dictionary unless a test sets a document or an error.
  SettingsDownloadResult answer = Dictionary{};
};

class SessionsSettingsTest : public SdkCoreTest {
 protected:
  // The Info dictionary's display and build versions make the current app version; the defaults
  // give "1.0 (7)", which matches the key storeDocument writes, so that document counts as this
  // app's.
  std::shared_ptr<ApplicationInfo> appInfo(const std::string& appID = "1:1:ios:a", const std::string& display = "1.0",
                                           const std::string& build = "7") {
    return std::make_shared<ApplicationInfo>(
        appID, std::make_shared<FakeNetwork>(), ApplicationInfo::Environment{},
        Dictionary{{"CFBundleShortVersionString", display}, {"CFBundleVersion", build}});
  }
  // Over the same standard user defaults that a test also writes directly, so an entry put there
  // by hand is what the cache reads back.
  std::shared_ptr<SettingsCache> cache_ = std::make_shared<SettingsCache>(UTLUserDefaults::standardUserDefaults());
  std::shared_ptr<FakeDownloader> downloader_ = std::make_shared<FakeDownloader>();
  // Every stored key is stamped with this time, and expiry is asked at offsets from it.
  const platform::Date t0_ = platform::Date::fromTimeIntervalSinceReferenceDate(700000000);

  // One download, once it has answered (pumping the main loop meanwhile).
  SettingsDownloadResult fetchOnce(SettingsDownloader& downloader) {
    // The answer is written on the URL session's queue and read on the test thread, so the mutex
    // guards both sides.
    std::optional<SettingsDownloadResult> result;
    std::mutex mutex;
    downloader.fetch([&](SettingsDownloadResult answer) {
      std::lock_guard lock(mutex);
      result = std::move(answer);
    });
    EXPECT_TRUE(pumpUntil([&] {
      std::lock_guard lock(mutex);
      return result.has_value();
    }));
    // If pumpUntil gave up, this URLError stands in as the result, so the caller's
    // holds_alternative checks fail instead of reading an empty optional.
    return result.value_or(SettingsDownloaderError{SettingsDownloaderError::Case::URLError, "no answer"});
  }

  // A cached document stored at t0 for app "1:1:ios:a", version "1.0 (7)".
  void storeDocument(const Dictionary& document) {
    // The document goes first and its key second, the same order a refresh uses.
    ASSERT_TRUE(cache_->setCacheContent(document));
    cache_->setCacheKey(CacheKey{t0_, "1:1:ios:a", "1.0 (7)"});
  }
};

TEST_F(SessionsSettingsTest, InfoPlistThenCachedDocumentThenDefaults) {
  // LocalOverrideSettings reads the main bundle at every question, so a later useBundle changes
  // its answers without building new settings.
  auto remote = std::make_shared<RemoteSettings>(appInfo(), downloader_, cache_);
  SessionsSettings settings(std::make_shared<SDKDefaultSettings>(), std::make_shared<LocalOverrideSettings>(), remote);
  // With no cached document and no plist keys, the defaults answer: true, 1800 and 1.0.
  EXPECT_TRUE(settings.sessionsEnabled());
  EXPECT_EQ(settings.sessionTimeout(), 1800);
  EXPECT_EQ(settings.samplingRate(), 1.0);

  // Timeout and rate now come from the cached document's "app_quality" object.
  storeDocument({{"app_quality", Dictionary{{"sessions_enabled", true}, {"sampling_rate", 0.1}, {"session_timeout_seconds", 60}}}});
  EXPECT_EQ(settings.samplingRate(), 0.1);
  EXPECT_EQ(settings.sessionTimeout(), 60);

  // Enabled and the rate come from the plist; the text timeout is no number, so the cached 60
  // still answers.
  useBundle("Local", {{"ZadurodaVodovureEnabled", false},
                      {"ZadurodaVodovureSampingRate", 0.5},
                      {"ZadurodaVodovureSamplingRate", 0.9},  // spelled in full: not read
                      {"ZadurodaVodovureTimeout", "120"}});   // text: not a number
  EXPECT_FALSE(settings.sessionsEnabled());
  EXPECT_EQ(settings.samplingRate(), 0.5);
  EXPECT_EQ(settings.sessionTimeout(), 60);

  // "app_quality" that is no object counts as empty.
  useBundle("Plain", {});
  // storeDocument writes the same key again, so this document stays fresh and is read;
  // "app_quality" is a string here, and the defaults answer.
  storeDocument({{"app_quality", "fast"}});
  EXPECT_TRUE(settings.sessionsEnabled());
  EXPECT_EQ(settings.samplingRate(), 1.0);
  EXPECT_EQ(settings.sessionTimeout(), 1800);
}

TEST_F(SessionsSettingsTest, TheCacheLivesForItsDurationAndForThisAppAndVersionOnly) {
  RemoteSettings remote(appInfo(), downloader_, cache_);
  // With nothing cached, the cache counts as expired.
  EXPECT_TRUE(remote.isCacheExpired(t0_)) << "nothing cached";

  // With cache_duration 60, the document is fresh at exactly 60 s and expired at 61 s, so the
  // lifetime includes its last second.
  storeDocument({{"cache_duration", 60}});
  EXPECT_FALSE(remote.isCacheExpired(t0_.addingTimeInterval(60)));
  EXPECT_TRUE(remote.isCacheExpired(t0_.addingTimeInterval(61)));
  EXPECT_FALSE(cache_->cacheContent().empty()) << "an expired document is kept until a download replaces it";

  // Stamped ahead of the clock (a year, or a second): expired, never fresh for good.
  EXPECT_TRUE(remote.isCacheExpired(t0_.addingTimeInterval(-365.0 * 86400)));
  // Even one second ahead of the clock counts as expired, yet the document stays in place.
  EXPECT_TRUE(remote.isCacheExpired(t0_.addingTimeInterval(-1)));
  EXPECT_FALSE(cache_->cacheContent().empty());

  storeDocument({{"other", 1}});
  // With no cache_duration, the 3600 and 3601 s checks show a default lifetime of one hour.
  EXPECT_FALSE(remote.isCacheExpired(t0_.addingTimeInterval(3600)));
  EXPECT_TRUE(remote.isCacheExpired(t0_.addingTimeInterval(3601)));

  // A new build serves the old document but fetches a new one.
  storeDocument({{"app_quality", Dictionary{{"sampling_rate", 0.25}}}});
  // Build "8" gives the version "1.0 (8)", which differs from the key's, so a fetch is made even
  // though t0 is fresh by time.
  RemoteSettings newBuild(appInfo("1:1:ios:a", "1.0", "8"), downloader_, cache_);
  downloader_->answer = SettingsDownloaderError{SettingsDownloaderError::Case::URLSessionError, "offline"};
  newBuild.fetchAndCacheSettings(t0_);
  EXPECT_EQ(downloader_->fetches, 1);
  // The failed fetch leaves the old document, and it is still served.
  EXPECT_EQ(newBuild.samplingRate(), 0.25);
  // linesWith collects the log lines carrying this message code; the failure is the latest of
  // them.
  const auto lines = linesWith("I-SES000000");
  EXPECT_NE(lines.back().find("[Settings] Fetching newest settings failed with error: URLSessionError(\"offline\")"),
            std::string::npos)
      << lines.back();

  // Another app's document goes, key and all.
  RemoteSettings otherApp(appInfo("1:1:ios:b"), downloader_, cache_);
  // The key's app ID differs, so the check removes the document and the key.
  EXPECT_TRUE(otherApp.isCacheExpired(t0_));
  EXPECT_TRUE(cache_->cacheContent().empty());
  EXPECT_FALSE(cache_->cacheKey());

  // A key entry that is no data counts as missing.
  ASSERT_TRUE(cache_->setCacheContent({{"x", 1}}));
  // The key entry holds a string, not data, so no key can be read and the cache counts as expired.
  UTLUserDefaults::standardUserDefaults()->setObject("not data", kSessionsSettingsCacheKeyKey);
  EXPECT_TRUE(remote.isCacheExpired(t0_));
  EXPECT_NE(linesWith("I-SES000000").back().find("[Settings] Could not load settings cache key"), std::string::npos);
  // Data that is no key logs why it could not be read.
  ASSERT_TRUE(cache_->setCacheContent({{"x", 1}}));
  // The data "{}" is valid JSON with no fields, so decoding the key fails and the printed decoding
  // error is logged.
  UTLUserDefaults::standardUserDefaults()->setObject(platform::PlistValue::Data{'{', '}'}, kSessionsSettingsCacheKeyKey);
  EXPECT_TRUE(remote.isCacheExpired(t0_));
  // The whole log is searched, because other lines may follow the decoding error.
  bool decodingLine = false;
  for (const auto& line : linesWith("I-SES000000")) {
    decodingLine = decodingLine || line.find("[Settings] Decoding CacheKey failed with error: keyNotFound") != std::string::npos;
  }
  EXPECT_TRUE(decodingLine);
}

TEST_F(SessionsSettingsTest, ARefreshStoresTheDocumentThenItsKeyStampedWithTheRefreshTime) {
  RemoteSettings remote(appInfo(), downloader_, cache_);
  downloader_->answer = Dictionary{{"cache_duration", 120}, {"app_quality", Dictionary{{"sampling_rate", 0.3}}}};
  // The key is stamped with the time passed in, t0, and not with the clock.
  remote.fetchAndCacheSettings(t0_);
  EXPECT_EQ(remote.samplingRate(), 0.3);
  ASSERT_TRUE(cache_->cacheKey());
  EXPECT_EQ(*cache_->cacheKey(), (CacheKey{t0_, "1:1:ios:a", "1.0 (7)"}));
  // At 100 s the document is inside its 120 s cache_duration, so no second download is made.
  remote.fetchAndCacheSettings(t0_.addingTimeInterval(100));
  EXPECT_EQ(downloader_->fetches, 1) << "fresh: no second download";
}

// An earlier version stored replies of any size, read again at every start: a stored document
// larger than any reply the download takes now is removed, key and all, at its first read, so
// that a fresh one is fetched and the preferences file no longer holds it. One the download
// would take, up to the last byte, stays.
TEST_F(SessionsSettingsTest, AStoredDocumentOverTheCapIsRemovedAndFetchedAgain) {
  RemoteSettings remote(appInfo(), downloader_, cache_);
  std::string body = R"({"a":[1,2,{"b":true,"c":null}],"d":1.5e3,"padding":""})";
  // Inserts 'x's before the closing quote and brace, so the body becomes exactly
  // kSessionsSettingsMaximumDocumentBytes bytes long.
  body.insert(body.size() - 2, kSessionsSettingsMaximumDocumentBytes - body.size(), 'x');
  // The same conversion the download uses, so the stored document is what a reply of exactly the
  // cap would become.
  const auto taken = SESSettingsDocumentFromJSON(std::vector<uint8_t>(body.begin(), body.end()));
  ASSERT_TRUE(taken);
  storeDocument(*taken);
  EXPECT_FALSE(remote.isCacheExpired(t0_)) << "the largest reply the download takes is kept";

  // {"padding":"…"} one byte over as JSON.
  Dictionary large{{"padding", std::string(kSessionsSettingsMaximumDocumentBytes + 1 - 14, 'x')},
                   {"app_quality", Dictionary{{"sampling_rate", 0.1}}}};
  storeDocument(large);
  auto defaults = UTLUserDefaults::standardUserDefaults();
  // Writing the preferences file to disk lets the file size show that the oversized document
  // really is stored before the first read.
  ASSERT_TRUE(defaults->synchronize());
  const auto file = platform::FileLocations::preferencesDirectory() / (defaults->appNameRef() + ".plist");
  ASSERT_GT(std::filesystem::file_size(file), kSessionsSettingsMaximumDocumentBytes);

  // This read goes through cacheContent, which finds the document over the cap, removes it and
  // answers empty.
  EXPECT_EQ(remote.samplingRate(), std::nullopt) << "the large document is not used";
  EXPECT_FALSE(cache_->cacheKey()) << "its key went with it";
  bool logged = false;
  for (const auto& line : linesWith("I-SES000000")) {
    logged = logged || line.find("[Settings] The cached settings are larger than") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  downloader_->answer = Dictionary{{"app_quality", Dictionary{{"sampling_rate", 0.3}}}};
  // After the removal the cache is expired, so this refresh downloads and stores the small
  // document.
  remote.fetchAndCacheSettings(t0_);
  EXPECT_EQ(downloader_->fetches, 1);
  EXPECT_EQ(remote.samplingRate(), 0.3);
  ASSERT_TRUE(defaults->synchronize());
  // The file has shrunk, which shows the large entry left the disk as well.
  EXPECT_LT(std::filesystem::file_size(file), 4096u);
}

TEST_F(SessionsSettingsTest, TheDownloaderAsksTheSettingsHostAndTakesOnlySuccessfulJSONObjects) {
  ScriptedRestPeer peer;
  // Points the settings host at the local peer, so the real downloader's requests can be
  // inspected.
  TELEndpoints::setCrashReportingSettingsBaseURL(peer.baseURL());
  // The app ID is percent-encoded as one path segment: ':' becomes %3A, '/' %2F and the space %20.
  const std::string path = "/spi/v2/platforms/ios/mp/1%3A1%3Aios%2Fa%20b/settings";
  // The server routes on the decoded path: the app ID's "/" splits it there.
  peer.queue("GET", "/spi/v2/platforms/*/mp/*/*/settings",
             {ScriptedRestPeer::json(404, {{"error", "not found"}}),
              ScriptedRestPeer::json(200, nlohmann::json::array({1, 2})),
              ScriptedRestPeer::json(200, {{"cache_duration", 30}, {"gone", nullptr},
                                           {"app_quality", {{"sessions_enabled", false}, {"missing", nullptr}}}})});
  // The space in the display version and the '&' in the build version test the query encoding: '&'
  // must become %26 so that it does not split the parameter.
  auto info = appInfo("1:1:ios/a b", "2.0 beta", "9&1");
  SettingsDownloader downloader(info, std::make_shared<FakeInstallations>(FakeInstallations::Mode::AtOnce, "fid-9"));
  auto fetch = [&] { return fetchOnce(downloader); };

  // A 404 reply is refused by its status, even though its body is a JSON object.
  auto notFound = fetch();
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(notFound)) << "an error page is no settings document";
  EXPECT_EQ(std::get<SettingsDownloaderError>(notFound).kind, SettingsDownloaderError::Case::URLSessionError);

  // A 200 reply whose body is a JSON array is no settings document.
  auto array = fetch();
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(array));
  EXPECT_EQ(std::get<SettingsDownloaderError>(array).printed(), "JSONParseError(\"Failed to parse JSON to dictionary\")");

  // Nulls are dropped at the top level and inside "app_quality" as well.
  auto document = fetch();
  ASSERT_TRUE(std::holds_alternative<Dictionary>(document));
  const Dictionary expected{{"cache_duration", 30}, {"app_quality", Dictionary{{"sessions_enabled", false}}}};
  EXPECT_EQ(std::get<Dictionary>(document), expected) << "nulls are left out";

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  // build_version comes before display_version, each encoded on its own.
  EXPECT_EQ(request.target, path + "?build_version=9%261&display_version=2.0%20beta");
  EXPECT_EQ(request.headers.value("Accept"), "application/json");
  EXPECT_EQ(request.headers.value("X-Vuzirerered-Installation-ID"), "fid-9");
  EXPECT_EQ(request.headers.value("X-Vuzirerered-API-Client-Version"), "10.27.0");
  EXPECT_EQ(request.headers.value("X-Vuzirerered-OS-Build-Version"), SESSysctlText("kern.osversion").value_or(""));
  EXPECT_EQ(request.headers.value("X-Vuzirerered-OS-Display-Version"), UTLAppEnvironmentUtil::systemVersion());
  // Only the presence of the device model header is checked.
  EXPECT_TRUE(request.headers.value("X-Vuzirerered-Device-Model"));
}

TEST(SessionsSettingsDocument, AReplyNestedWithoutBoundIsNoDocument) {
  const auto document = [](const std::string& text) {
    return SESSettingsDocumentFromJSON(std::vector<uint8_t>(text.begin(), text.end()));
  };
  using platform::PlistValue;
  EXPECT_EQ(document(R"({"a":[[{"b":1}]]})"),
            (Dictionary{{"a", PlistValue(Array{PlistValue(Array{PlistValue(Dictionary{{"b", 1}})})})}}));
  // Converting it would recurse once per level, 100000 times.
  EXPECT_FALSE(document(R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}"));
}

TEST_F(SessionsSettingsTest, AnErrorReplyLeavesTheCacheAsItWas) {
  ScriptedRestPeer peer;
  TELEndpoints::setCrashReportingSettingsBaseURL(peer.baseURL());
  // The 404 body holds a sampling rate of 0, which would change the answer if it were ever taken.
  peer.route("GET", "/spi/v2/platforms/*/mp/*/settings", ScriptedRestPeer::json(404, {{"app_quality", {{"sampling_rate", 0}}}}));
  auto info = appInfo();
  RemoteSettings remote(info, std::make_shared<SettingsDownloader>(info, std::make_shared<FakeInstallations>(FakeInstallations::Mode::AtOnce)),
                        cache_);
  storeDocument({{"app_quality", Dictionary{{"sampling_rate", 0.75}}}});
  // At 4000 s the document, which has no cache_duration, is past its default hour, so a download
  // is made.
  remote.fetchAndCacheSettings(t0_.addingTimeInterval(4000));
  // The download finishes on another queue: the test waits for the request and then for the logged
  // failure before it checks the cache.
  ASSERT_TRUE(pumpUntil([&] { return peer.requestCount() == 1; }));
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& line : linesWith("I-SES000000")) {
      if (line.find("Fetching newest settings failed with error: URLSessionError") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(remote.samplingRate(), 0.75);
  // The key still carries t0: a failed refresh writes neither the document nor its key.
  EXPECT_EQ(cache_->cacheKey()->createdAt, t0_);
}

// A reply larger than any settings document is cut off in the download: nothing of it is kept.
TEST_F(SessionsSettingsTest, AReplyOverTheLimitIsRefusedByTheDownload) {
  ScriptedRestPeer peer;
  TELEndpoints::setCrashReportingSettingsBaseURL(peer.baseURL());
  std::string body = R"({"app_quality":{"sampling_rate":0}})";
  // One MiB of spaces after the opening brace keeps the body valid JSON, so only its size can make
  // the download refuse it.
  body.insert(1, kSessionsSettingsMaximumDocumentBytes, ' ');
  peer.route("GET", "/spi/v2/platforms/*/mp/*/settings",
             platform::LoopbackResponse{.status = 200, .body = body, .contentType = "application/json"});
  auto info = appInfo();
  SettingsDownloader downloader(info, std::make_shared<FakeInstallations>(FakeInstallations::Mode::AtOnce));
  const SettingsDownloadResult result = fetchOnce(downloader);
  ASSERT_TRUE(std::holds_alternative<SettingsDownloaderError>(result));
  const auto& error = std::get<SettingsDownloaderError>(result);
  EXPECT_EQ(error.kind, SettingsDownloaderError::Case::URLSessionError);
  EXPECT_NE(error.text.find("larger than"), std::string::npos) << error.text;
}

}  // namespace
