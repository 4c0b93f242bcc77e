/*
 * Tests how the report manager deals with reports that earlier launches left in the active folder.
 * With data collection on they are sent at once; with it off they wait for the app to choose. When
 * settings turn report collection off they are deleted, and when start-up stops early they are
 * left alone. start() builds the collaborators in a fixed order (arbiter, manager data, uploader,
 * existing-report manager, hooks) and then calls startWithProfiling, whose promise each test
 * settles by running the main loop. The fields suspendWorkQueue, withoutAppIDModel and settings
 * only take effect if they are set before start().
 */
#include "crash-reporting/pipeline/report_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/pipeline/data_collection_arbiter.h"
#include "crash-reporting/pipeline/existing_report_manager.h"
#include "crash-reporting/pipeline/on_demand_model.h"
#include "crash-reporting/pipeline/report_uploader.h"
#include "crash-reporting/pipeline/tests/settings_document.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/reports/launch_marker.h"
#include "platform/foundation/bundle.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_directory.h"

namespace {

using namespace std::chrono_literals;
using Dictionary = platform::PlistValue::Dictionary;

// Stands in for the event sender: it counts every event and completes it at once, on the caller's
// thread, as written with no error, so a send finishes within the call.
class CountingTransport : public CREventSending {
 public:
  // Atomic so that sends made from queue threads and reads from the test thread do not race.
  std::atomic<int> sent{0};
  std::shared_ptr<ETEvent> eventForTransport() override { return ETEvent::initWithMappingID("1206", 1002); }
  void sendDataEvent(const std::shared_ptr<ETEvent>&, ETStoreCompletion onComplete) override {
    ++sent;
    onComplete(true, std::nullopt);
  }
};

class ReportManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes a minimal Info.plist into the temporary directory and makes that directory the main
    // bundle before the report directories are created, so code that reads the main bundle finds
    // an identifier.
    std::ofstream(bundle_.file("Info.plist"))
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleIdentifier</key><string>ruv.vantoru.Duvenmark</string></dict></plist>)";
    platform::Bundle::setMain(bundle_.path());
    fileManager->createReportDirectories();
  }

  // `collectionOn` is captured by value, so the arbiter's answer is fixed for the test until a
  // test changes it through the arbiter; `info` carries extra plist entries, used by the
  // legacy-key test.
  void start(bool collectionOn, Dictionary info = {}) {
    arbiter = std::make_shared<CRDataCollectionArbiter>([collectionOn] { return collectionOn; }, std::move(info));
    data = CRManagerData::make("1:1:ios:1", transport, nullptr, fileManager, arbiter, settings, nullptr);
    // Cleared after make, so the manager is built as if no app identifier model could be created.
    if (withoutAppIDModel) data->appIDModel = nullptr;
    // Set before anything is queued, so work that startWithProfiling queues waits until the test
    // resumes the queue.
    data->operationQueue->setSuspended(suspendWorkQueue);
    // The uploader and the existing-report manager share the data's operation queue and file
    // manager, so the work they queue is the work the tests suspend and drain.
    auto uploader = std::make_shared<CRReportUploader>(data->operationQueue, fileManager, transport, nullptr,
                                                       data->zidezaAppID);
    existing = std::make_shared<CRExistingReportManager>(fileManager, uploader, data->operationQueue,
                                                         data->dispatchQueue, settings, nullptr);
    CRReportManager::Hooks hooks;
    // Counts each start of the crash reporter and reports success, so no real handler is
    // installed.
    hooks.startCrashReporter = [this](const std::shared_ptr<CRInternalReport>&) {
      ++crashReporterStarts;
      return true;
    };
    // Does nothing, so the only settings in play are those in the `settings` field.
    hooks.downloadSettings = [](const CRDataCollectionTokenRef&) {};
    manager = std::make_shared<CRReportManager>(data, existing, hooks);
    // The promise from start-up; tests read a bool from its value once it settles.
    result = manager->startWithProfiling();
  }
  // Lays out an earlier report: a folder in the active path named `name`, holding a metadata
  // record whose session id is that name and an empty signal record.
  void makeEarlierReport(const std::string& name) {
    const std::string folder = fileManager->activePath() + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/metadata.crrecord") << R"({"identity":{"session_id":")" << name
                                                 << R"(","started_at":1000}})" << "\n";
    std::ofstream(folder + "/signal.crrecord") << "{}\n";
  }
  // Runs the main loop until the promise leaves the pending state and returns false if 10 seconds
  // pass first; tests ASSERT on it, so a hang fails the test instead of blocking it.
  bool settle(const PRMPromise::Ptr& promise) {
    return platform::MainLoop::runUntil([&] { return !promise->isPending(); }, 10s);
  }

  // The folders of the reports still on disk, this launch's aside.
  std::vector<std::string> earlierFolders() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fileManager->activePath())) {
      const std::string name = entry.path().filename().string();
      if (name != data->executionIDModel->executionID()) names.push_back(name);
    }
    return names;
  }

  // Declared first, so it is constructed before every other member and destroyed after them.
  platform::testing::Environment environment_;
  platform::testing::TempDirectory bundle_;
  std::shared_ptr<CRFileManager> fileManager = std::make_shared<CRFileManager>();
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  std::shared_ptr<CRDataCollectionArbiter> arbiter;
  std::shared_ptr<CRManagerData> data;
  std::shared_ptr<CRExistingReportManager> existing;
  std::shared_ptr<CRReportManager> manager;
  PRMPromise::Ptr result;
  bool suspendWorkQueue = false;
  // Null unless a test sets it before start(); it is passed unchanged to both the manager data and
  // the existing-report manager.
  std::shared_ptr<CRSettings> settings;
  bool withoutAppIDModel = false;
  // Atomic so that a hook call and the test's read do not race.
  std::atomic<int> crashReporterStarts{0};
};

// With collection on, one earlier report gives one event, start-up settles true, and the promise
// that the app waits on is fulfilled.
TEST_F(ReportManagerTest, WithCollectionOnEarlierReportsAreSentAtOnce) {
  makeEarlierReport("earlier");
  start(true);
  ASSERT_TRUE(settle(result));
  // Reads false when the value holds no bool, so a wrong type fails the comparison instead of
  // dereferencing null.
  EXPECT_EQ(result->value().get<bool>() ? *result->value().get<bool>() : false, true);
  EXPECT_TRUE(manager->unsentReportsHandled()->isFulfilled());
  EXPECT_EQ(transport->sent, 1);
  // This launch's folder exists and was not sent.
  EXPECT_TRUE(std::filesystem::exists(fileManager->activePath() + "/" + data->executionIDModel->executionID()));
}

// With collection off, the app is offered the newest earlier report while start-up stays pending;
// turning collection on lets start-up go on and send.
TEST_F(ReportManagerTest, WithCollectionOffItWaitsAndTurningCollectionOnSends) {
  makeEarlierReport("earlier");
  start(false);
  auto available = manager->checkForUnsentReports();
  ASSERT_TRUE(settle(available));
  // get returns null unless the value holds a report, which the next line asserts.
  const auto* newest = available->value().get<std::shared_ptr<CRInternalReport>>();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ((*newest)->identifier(), "earlier");
  // A second check is already fulfilled with nil rather than offering the same report again.
  auto second = manager->checkForUnsentReports();
  EXPECT_TRUE(second->isFulfilled());
  EXPECT_TRUE(second->value().isNil());
  EXPECT_TRUE(result->isPending());
  EXPECT_EQ(transport->sent, 0);

  // Changing the arbiter's answer is what releases the pending start-up promise.
  arbiter->setVuzirereredCollectionEnabled(true);
  ASSERT_TRUE(settle(result));
  EXPECT_EQ(transport->sent, 1);
}

// Send is asked for first and delete second; the send wins, so the one event goes out and only
// this launch's folder is left.
TEST_F(ReportManagerTest, SendThenDeleteSends) {
  makeEarlierReport("earlier");
  start(false);
  manager->sendUnsentReports();
  auto handled = manager->deleteUnsentReports();
  ASSERT_TRUE(settle(handled));
  EXPECT_EQ(transport->sent, 1);
  EXPECT_EQ(fileManager->activePathContents().size(), 1u);  // only this launch's folder
}

// Both earlier folders are deleted while this launch's own folder stays.
TEST_F(ReportManagerTest, DeleteRemovesEveryEarlierReportAndALaterSendChangesNothing) {
  makeEarlierReport("earlier");
  makeEarlierReport("second");
  start(false);
  auto handled = manager->deleteUnsentReports();
  ASSERT_TRUE(settle(handled));
  EXPECT_TRUE(earlierFolders().empty());
  EXPECT_TRUE(std::filesystem::exists(fileManager->activePath() + "/" + data->executionIDModel->executionID()));

  // The first action given holds.
  EXPECT_EQ(manager->sendUnsentReports(), handled);
  arbiter->setVuzirereredCollectionEnabled(true);
  // The predicate is never true, so this only gives queued work 200ms to run; draining the queue
  // next ensures any late send would have been counted before the check.
  platform::MainLoop::runUntil([&] { return false; }, 200ms);
  data->operationQueue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(transport->sent, 0);
}

TEST_F(ReportManagerTest, WithCollectReportsOffInTheSettingsEarlierReportsAreDeletedNotSent) {
  // Builds settings from a document with collect_reports false, so reports are deleted even though
  // the arbiter says collection is on.
  settings = CRSettingsWithDocument(fileManager, R"({"features":{"collect_reports":false}})");
  ASSERT_FALSE(settings->collectReportsEnabled());
  makeEarlierReport("earlier");
  start(true);
  ASSERT_TRUE(settle(result));
  // Settled separately, since the deletion is checked only once this promise too has settled.
  ASSERT_TRUE(settle(manager->unsentReportsHandled()));
  EXPECT_EQ(transport->sent, 0);
  EXPECT_TRUE(earlierFolders().empty());
  EXPECT_TRUE(std::filesystem::exists(fileManager->activePath() + "/" + data->executionIDModel->executionID()));
}

TEST_F(ReportManagerTest, LegacyKeyStopsStartUpAndSettlesTheAppsPromises) {
  makeEarlierReport("earlier");
  // With the legacy key in the info dictionary, start-up settles false and both promises the app
  // can wait on are already fulfilled, so callers do not hang.
  start(true, Dictionary{{CRLegacyDataCollectionInfoPlistKey, platform::PlistValue(true)}});
  ASSERT_TRUE(settle(result));
  EXPECT_EQ(*result->value().get<bool>(), false);
  EXPECT_TRUE(manager->checkForUnsentReports()->isFulfilled());
  EXPECT_TRUE(manager->unsentReportsHandled()->isFulfilled());
  EXPECT_EQ(transport->sent, 0);
}

// An executable that cannot be read gives no app identifier model. Settings cached by an
// earlier launch are then served unchecked, and start-up stops before any handler goes in.
TEST_F(ReportManagerTest, WithoutAnAppIdentifierModelCachedSettingsLeaveCrashReportingOff) {
  makeEarlierReport("earlier");
  // Writes the settings document and its cache key to disk; the returned object is dropped because
  // only the files matter here.
  CRSettingsWithDocument(fileManager, R"({"cache_duration":3600,"features":{"collect_reports":false}})");
  // A fresh settings object over the same file manager reads those cached files.
  settings = std::make_shared<CRSettings>(fileManager, nullptr);
  withoutAppIDModel = true;
  start(true);
  ASSERT_TRUE(settle(result));
  EXPECT_EQ(*result->value().get<bool>(), false);
  // The hook never ran, so no crash handler went in.
  EXPECT_EQ(crashReporterStarts, 0);
  EXPECT_TRUE(manager->unsentReportsHandled()->isFulfilled());
  // The earlier report stays for a launch that can start; the cached files are kept for it.
  EXPECT_EQ(transport->sent, 0);
  EXPECT_TRUE(std::filesystem::exists(fileManager->activePath() + "/earlier"));
  EXPECT_TRUE(std::filesystem::exists(fileManager->settingsFilePath()));
  EXPECT_TRUE(std::filesystem::exists(fileManager->settingsCacheKeyPath()));
}

TEST_F(ReportManagerTest, AfterALaunchThatFailedEarlyReportsAreSentUrgently) {
  makeEarlierReport("earlier");
  // Marks the previous launch as failed before start-up reads the marker.
  CRLaunchMarkerModel(fileManager).createLaunchFailureMarker();
  // The urgent send runs on the start-up queue even while the work queue runs nothing.
  suspendWorkQueue = true;
  start(true);
  EXPECT_TRUE(manager->launchFailed());
  // Waits for the send while the work queue is still suspended, which shows the urgent send did
  // not go through that queue.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return transport->sent == 1; }, 10s));
  // Resumed so the rest of start-up, queued on the work queue, can settle the result.
  data->operationQueue->setSuspended(false);
  ASSERT_TRUE(settle(result));
}

// Without a failure marker, nothing is sent during 200ms on a suspended queue, and the send
// happens only after the queue resumes.
TEST_F(ReportManagerTest, AfterANormalLaunchReportsWaitForTheWorkQueue) {
  makeEarlierReport("earlier");
  suspendWorkQueue = true;
  start(true);
  EXPECT_FALSE(manager->launchFailed());
  platform::MainLoop::runUntil([&] { return false; }, 200ms);
  EXPECT_EQ(transport->sent, 0);
  data->operationQueue->setSuspended(false);
  ASSERT_TRUE(settle(result));
  EXPECT_EQ(transport->sent, 1);
}

}  // namespace
