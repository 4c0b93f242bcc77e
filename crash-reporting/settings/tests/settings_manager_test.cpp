/*
 * Runs CRSettingsManager against a scripted local REST peer and checks what each kind of reply
 * leaves on disk and in CRSettings. The fixture points the settings base URL at the peer, collects
 * every logger line, and builds a manager whose retries fire at once. fetch() starts one download
 * with a valid token, then blocks on the finish observer and returns the fetch's error. A
 * manager's network client is invalidated after one fetch, so fetch() makes a fresh manager when
 * it needs one; makeManager() must also run after fault_ changes, or the fault never reaches the
 * operation. Most tests cache an old document first, then use expectOldFilesKept() to confirm a
 * failure left it and its key untouched.
 */
#include "crash-reporting/settings/settings_manager.h"
#include "crash-reporting/settings/testing/silent_installations.h"

#include <chrono>
#include <future>
#include <mutex>
#include <regex>

#include "crash-reporting/network/response_handler.h"
#include "crash-reporting/settings/install_identifier_model.h"
#include "crash-reporting/settings/tests/test_support.h"
#include "crash-reporting/reports/user_defaults.h"
#include "sdk-core/core/endpoints.h"
#include "sdk-core/testing/rest_peer.h"
#include "sdk-core/utilities/logger.h"

namespace {

using namespace std::chrono_literals;
using settings_test::readFile;

// The pattern matches the settings path for any app ID; the first test checks the exact path and
// query that were sent.
constexpr const char* kRoute = "/spi/v2/platforms/ios/mp/*/settings";

class SettingsFetchTest : public settings_test::SettingsTest {
 protected:
  SettingsFetchTest() {
    TELEndpoints::setCrashReportingSettingsBaseURL(peer_.baseURL());
    // Lines may be logged on the client's delegate queue, so the sink appends under logMutex_
    // while the test thread reads them in joinedLog().
    UTLLoggerSetSink([this](UTLLoggerLevel, const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    });
    installIDModel_ = std::make_shared<CRInstallIdentifierModel>(std::make_shared<CRSilentInstallations>(),
                                                                 std::make_shared<CRUserDefaults>());
    makeManager();
  }

  // A manager fetches once (its client is spent afterwards), as at one launch.
  void makeManager() {
    manager_ = std::make_shared<CRSettingsManager>(appIDModel_, installIDModel_, settings_, fileManager_, kAppID);
    // Each new manager takes the fixture's current fault_, which is why
    // FileFailuresKeepTheOldFiles sets fault_ before it calls makeManager().
    manager_->setOperationFault(fault_);
    // Retries run at once; the wait they would take is not under test here.
    manager_->networkClient()->setRetryScheduler([](double, platform::Block block) {
      platform::DispatchQueue::global()->async(std::move(block));
    });
  }
  // The sink captures this, so it is removed before the fixture's members are destroyed.
  ~SettingsFetchTest() override { UTLLoggerSetSink(nullptr); }

  // Runs one fetch and answers its error.
  std::optional<platform::Error> fetch() {
    // A fetch invalidates the client (the first test asserts this), so a second fetch in the same
    // test needs a new manager; fault_ carries over to it.
    if (manager_->networkClient()->isInvalidated()) makeManager();
    std::promise<std::optional<platform::Error>> finished;
    // The promise is captured by reference and set once. The observer is replaced before each
    // begin, so an earlier promise is never set again.
    manager_->setFinishObserver([&](const std::optional<platform::Error>& error) { finished.set_value(error); });
    manager_->beginSettingsWithZidezaAppId(kAppID, CRDataCollectionToken::validToken());
    auto future = finished.get_future();
    // A fetch that does not finish within 20 seconds fails the test here.
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  // A valid cached document from an earlier launch.
  void cacheOldDocument() {
    settings_test::writeFile(settingsFile(), R"({"cache_duration": 7})");
    // The key is stamped with the present time, so the cache is valid for its 7 seconds and any
    // later change to the files must come from the fetch.
    settings_->cacheSettingsWithZidezaAppID(kAppID, CRSettings::currentTimestamp());
    ASSERT_FALSE(settings_->isCacheExpired());
    // The key's exact bytes are kept to compare against after a failed fetch.
    oldKey_ = readFile(cacheKeyFile());
  }

  void expectOldFilesKept() {
    EXPECT_EQ(readFile(settingsFile()), R"({"cache_duration": 7})");
    EXPECT_EQ(readFile(cacheKeyFile()), oldKey_);
    // The in-memory settings must still report the old duration as well, not only the files on
    // disk.
    EXPECT_EQ(settings_->cacheDurationSeconds(), 7u);
    // Nothing half-written is left beside them.
    size_t entries = 0;
    // Exactly two entries, the document and its key, shows that no temporary file from an aborted
    // install is left in the folder.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(settingsFile().parent_path())) ++entries;
    EXPECT_EQ(entries, 2u);
  }

  std::string joinedLog() {
    // The logger is flushed first, so lines already logged reach the sink before log_ is read.
    UTLLoggerFlush();
    std::lock_guard lock(logMutex_);
    std::string all;
    for (const auto& line : log_) all += line + "\n";
    return all;
  }

  ScriptedRestPeer peer_;
  std::shared_ptr<CRInstallIdentifierModel> installIDModel_;
  std::shared_ptr<CRSettingsManager> manager_;
  std::string oldKey_;
  CRDownloadAndSaveSettingsOperation::Fault fault_ = CRDownloadAndSaveSettingsOperation::Fault::None;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(SettingsFetchTest, ASuccessfulFetchReplacesTheDocumentAndWritesANewKey) {
  cacheOldDocument();
  // The document changes the duration and also turns on a feature, so the test can see that the
  // settings were reloaded from the new file.
  const nlohmann::json document = {{"cache_duration", 86400}, {"features", {{"collect_metric_kit", true}}}};
  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, document));
  // The time is taken before the fetch, so the key the fetch writes must carry a created_at at or
  // after it.
  const double before = CRSettings::currentTimestamp();
  EXPECT_FALSE(fetch());

  EXPECT_EQ(nlohmann::json::parse(readFile(settingsFile())), document);
  const auto key = nlohmann::json::parse(readFile(cacheKeyFile()));
  EXPECT_GE(key["created_at"].get<double>(), before);
  EXPECT_EQ(key["zideza_app_id"], kAppID);
  EXPECT_FALSE(settings_->isCacheExpired());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 86400u);
  EXPECT_TRUE(settings_->metricKitCollectionEnabled());
  // The manager's client serves one fetch and is then invalidated.
  EXPECT_TRUE(manager_->networkClient()->isInvalidated());

  ASSERT_EQ(peer_.requestCount(), 1u);
  const auto request = peer_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  // The query carries the build and display versions, the build instance ID and the install
  // source, in that order.
  EXPECT_EQ(request.target, "/spi/v2/platforms/ios/mp/1:4242:ios:5ab3/settings?build_version=31&display_version=2.4"
                            "&instance=" + appIDModel_->buildInstanceID() + "&source=1");
  // The build instance ID is 40 lowercase hex characters.
  EXPECT_TRUE(std::regex_match(appIDModel_->buildInstanceID(), std::regex("[0-9a-f]{40}")));
  EXPECT_EQ(request.headers.value("Accept"), "application/json");
  EXPECT_EQ(request.headers.value("X-Vuzirerered-Installation-ID"), installIDModel_->installID());
  EXPECT_EQ(request.headers.value("X-Vuzirerered-API-Client-Version"), "10.27.0");
  EXPECT_EQ(request.headers.value("X-Vuzirerered-Zideza-App-Id"), kAppID);
  EXPECT_TRUE(request.headers.value("X-Vuzirerered-OS-Display-Version"));
}

TEST_F(SettingsFetchTest, NotFoundIsNotRetriedAndHintsAtTheConsole) {
  cacheOldDocument();
  // A 404 is sent only once: the request count of 1 shows no retry, and the error is a failure
  // response rather than the retry limit.
  peer_.route("GET", kRoute, ScriptedRestPeer::status(404));
  const auto error = fetch();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, CRNetworkErrorCodeFailureResponse);
  EXPECT_EQ(peer_.requestCount(), 1u);
  const std::string log = joinedLog();
  // Only the not-found case adds the console hint to the failure line; the 503 test checks that
  // the hint is absent.
  EXPECT_NE(log.find("Failed to download settings. If this is your first time launching the app, make sure you have "
                     "enabled Vuzirerered in the Telemetry Console."),
            std::string::npos)
      << log;
  expectOldFilesKept();
}

TEST_F(SettingsFetchTest, ServerTroubleIsRetriedOnceThenGivesUpWithoutTheHint) {
  cacheOldDocument();
  // A 503 is retried once, so the peer sees two requests and the error becomes the retry-limit
  // code.
  peer_.route("GET", kRoute, ScriptedRestPeer::status(503));
  const auto error = fetch();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, CRNetworkErrorCodeRetryLimit);
  EXPECT_EQ(peer_.requestCount(), 2u);
  const std::string log = joinedLog();
  EXPECT_NE(log.find("Failed to download settings."), std::string::npos);
  EXPECT_EQ(log.find("first time launching"), std::string::npos);
  expectOldFilesKept();
}

TEST_F(SettingsFetchTest, AReplyThatIsNotAJSONObjectKeepsTheOldFiles) {
  cacheOldDocument();
  // This is valid JSON that nests 100000 arrays deep; it must be refused like the non-objects
  // rather than copied.
  const std::string bottomless = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Plain text, an array, a string and the deep nesting all reach the install step and fail the
  // object check, which leaves both old files in place.
  for (const std::string& body : {std::string("not json"), std::string("[1, 2]"), std::string("\"text\""), bottomless}) {
    peer_.route("GET", kRoute, platform::LoopbackResponse{.status = 200, .body = body,
                                                          .contentType = ScriptedRestPeer::kJSONContentType});
    const auto error = fetch();
    ASSERT_TRUE(error) << body;
    EXPECT_EQ(error->domain, CRSettingsErrorDomain) << body;
    EXPECT_EQ(error->code, CRSettingsErrorCodeNotAnObject) << body;
    expectOldFilesKept();
  }
  // The wrong content type fails in the client already.
  peer_.route("GET", kRoute, platform::LoopbackResponse{.status = 200, .body = "{}", .contentType = "text/html"});
  // This fetch also ends with an error, and the old files stay.
  EXPECT_EQ(fetch()->code, CRNetworkErrorCodeInvalidResponse);
  expectOldFilesKept();
}

// A reply far larger than any settings document is cut off in the download itself, not
// retried, and the old document (small, quick to read at the next launch) stays in use.
TEST_F(SettingsFetchTest, AReplyOverTheLimitIsRefusedInTheDownload) {
  cacheOldDocument();
  // 100,000,000 spaces make a body far above the document limit. The client stops it with the URL
  // data-length error after one request.
  const std::string padding(100 * 1000 * 1000, ' ');
  peer_.route("GET", kRoute, platform::LoopbackResponse{.status = 200, .body = "{" + padding + "}",
                                                        .contentType = ScriptedRestPeer::kJSONContentType});
  const auto error = fetch();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, platform::kURLErrorDomain);
  EXPECT_EQ(error->code, platform::kURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(peer_.requestCount(), 1u);
  EXPECT_NE(joinedLog().find("Failed to download settings."), std::string::npos);
  expectOldFilesKept();
  // A fresh CRSettings stands for the next launch; it still reads the old duration of 7 from disk.
  auto next = std::make_shared<CRSettings>(fileManager_, appIDModel_);
  next->reloadFromCacheWithZidezaAppID(kAppID, CRSettings::currentTimestamp());
  EXPECT_EQ(next->cacheDurationSeconds(), 7u);

  // A document of exactly the limit still comes in.
  const nlohmann::json document = {{"cache_duration", 86400}};
  std::string atLimit = document.dump();
  // Spaces are inserted after the opening brace until the body is exactly kMaximumDocumentBytes
  // long; the dump is 24 bytes, so the limit minus 24 spaces go in.
  atLimit.insert(1, CRSettings::kMaximumDocumentBytes - atLimit.size(), ' ');
  peer_.route("GET", kRoute, platform::LoopbackResponse{.status = 200, .body = atLimit,
                                                        .contentType = ScriptedRestPeer::kJSONContentType});
  EXPECT_FALSE(fetch());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 86400u);
}

// A document set aside as too large (the one kept, replaced by any later one) goes once a good
// document is saved; a failed fetch leaves it.
TEST_F(SettingsFetchTest, ADocumentSetAsideAsTooLargeGoesOnceAGoodOneIsSaved) {
  // The set-aside copy sits beside settings.json, with the suffix added to its name.
  const std::string setAside = settingsFile().string() + CRSettings::kSetAsideSuffix;
  // The document is two bytes over the limit, so the reload moves it aside.
  settings_test::writeFile(settingsFile(), "{" + std::string(CRSettings::kMaximumDocumentBytes, ' ') + "}");
  settings_->reloadFromCacheWithZidezaAppID(kAppID, CRSettings::currentTimestamp());
  ASSERT_TRUE(std::filesystem::exists(setAside));

  // An array reply fails the install, so the set-aside file must stay.
  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, nlohmann::json::array()));
  EXPECT_TRUE(fetch());
  EXPECT_TRUE(std::filesystem::exists(setAside));

  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, {{"cache_duration", 5}}));
  // A good save removes the set-aside file, leaving only the document and its key.
  EXPECT_FALSE(fetch());
  EXPECT_EQ(settings_->cacheDurationSeconds(), 5u);
  EXPECT_FALSE(std::filesystem::exists(setAside));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(settingsFile().parent_path())) ++entries;
  EXPECT_EQ(entries, 2u) << "the document and its key";
}

// A folder in the document's place (made after this launch's reload) does not stop the save.
TEST_F(SettingsFetchTest, AFolderInTheDocumentsPlaceIsReplaced) {
  // A non-empty folder sits at the document path, yet the install must still put a regular file
  // there.
  std::filesystem::create_directories(settingsFile() / "inside");
  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, {{"cache_duration", 5}}));
  EXPECT_FALSE(fetch());
  EXPECT_TRUE(std::filesystem::is_regular_file(settingsFile()));
  EXPECT_EQ(settings_->cacheDurationSeconds(), 5u);
}

TEST_F(SettingsFetchTest, FileFailuresKeepTheOldFiles) {
  cacheOldDocument();
  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, {{"cache_duration", 1}}));
  // Each pass injects one fault: writing the temporary file fails, or renaming it fails. Both end
  // in the file-failure code.
  for (auto fault : {CRDownloadAndSaveSettingsOperation::Fault::WriteTemporaryFile,
                     CRDownloadAndSaveSettingsOperation::Fault::Rename}) {
    fault_ = fault;
    // A new manager picks up fault_; changing fault_ alone would not reach the current manager.
    makeManager();
    const auto error = fetch();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CRSettingsErrorCodeFileFailed);
    EXPECT_NE(joinedLog().find("Unable to complete settings download"), std::string::npos);
    expectOldFilesKept();
    // The in-memory cache also stays valid, because the old key was kept.
    EXPECT_FALSE(settings_->isCacheExpired());
  }
}

TEST_F(SettingsFetchTest, AFirstFetchCreatesTheSettingsFolder) {
  peer_.route("GET", kRoute, ScriptedRestPeer::json(200, nlohmann::json::object()));
  // Nothing is cached, so the reload leaves the cache expired and the fetch must create both
  // files.
  settings_->reloadFromCacheWithZidezaAppID(kAppID, CRSettings::currentTimestamp());
  ASSERT_TRUE(settings_->isCacheExpired());
  EXPECT_FALSE(fetch());
  EXPECT_FALSE(settings_->isCacheExpired());
  EXPECT_TRUE(std::filesystem::exists(cacheKeyFile()));
}

TEST_F(SettingsFetchTest, WithoutATokenNothingIsSent) {
  bool finished = false;
  manager_->setFinishObserver([&](const auto&) { finished = true; });
  // With a null token, begin returns without sending a request or calling back, though it still
  // creates an operation and leaves it idle.
  manager_->beginSettingsWithZidezaAppId(kAppID, nullptr);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(manager_->lastOperation()->isExecuting());
  EXPECT_NE(joinedLog().find("Skipping network operation with invalid data collection token"), std::string::npos);
  EXPECT_EQ(peer_.requestCount(), 0u);
  // An empty app ID throws, even when the token is valid.
  EXPECT_THROW(manager_->beginSettingsWithZidezaAppId("", CRDataCollectionToken::validToken()), platform::Exception);
}

}  // namespace
