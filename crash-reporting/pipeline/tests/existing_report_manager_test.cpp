/*
 * Tests the manager that finds unsent crash reports left on disk, prunes them to a limit, and
 * sends or deletes them. Each test writes report folders with makeReport into the file manager's
 * active, processing or prepared folder. It then calls collectExistingReports and checks the count
 * kept, the newest report, the folder names left and the events the ImmediateTransport captured.
 * Checks on disk and on the transport come after drain(), so queued work has finished first.
 * Fixture members are built in declaration order, so the file manager, transport and queue exist
 * before the uploader and manager that take them.
 */
#include "crash-reporting/pipeline/existing_report_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/pipeline/data_collection_arbiter.h"
#include "crash-reporting/pipeline/report_adapter.h"
#include "crash-reporting/pipeline/report_uploader.h"
#include "crash-reporting/pipeline/tests/settings_document.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/settings/install_identifier_model.h"
#include "platform/dispatch/semaphore.h"
#include "platform/testing/environment.h"
#include "sdk-core/utilities/logger.h"

namespace {

using namespace std::chrono_literals;

// Writes every event at once, on the caller's thread.
class ImmediateTransport : public CREventSending {
 public:
  // Every event given to sendDataEvent, in call order; tests count these to learn how many reports
  // went out.
  std::vector<std::shared_ptr<ETEvent>> events;
  // Returns a new event on each call, built from fixed mapping values.
  std::shared_ptr<ETEvent> eventForTransport() override { return ETEvent::initWithMappingID("1206", 1002); }
  // Stores the event and reports success before returning, so every upload succeeds on the
  // caller's thread and no retry path is reached.
  void sendDataEvent(const std::shared_ptr<ETEvent>& event, ETStoreCompletion onComplete) override {
    events.push_back(event);
    onComplete(true, std::nullopt);
  }
};

class ExistingReportManagerTest : public ::testing::Test {
 protected:
  // Creates the report folders the manager scans, before each test.
  void SetUp() override { fileManager->createReportDirectories(); }

  // Writes one report folder. It holds a metadata line carrying the name as session_id with
  // startedAt, an empty binary-images record and, when withEvent, a signal record with number 11.
  // For example, makeReport("r0", 1000) writes <active>/r0/metadata.crrecord containing
  // {"identity":{"session_id":"r0","started_at":1000}}. A folder without the signal record is not
  // kept as an unsent report.
  std::string makeReport(const std::string& name, int64_t startedAt, bool withEvent = true,
                         const std::string& directory = "") {
    // An empty directory means the active folder.
    const std::string folder = (directory.empty() ? fileManager->activePath() : directory) + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/metadata.crrecord")
        << R"({"identity":{"session_id":")" << name << R"(","started_at":)" << startedAt << "}}\n";
    std::ofstream(folder + "/binary_images.crrecord") << "";
    if (withEvent) std::ofstream(folder + "/signal.crrecord") << R"({"signal":{"number":11}})" << "\n";
    return folder;
  }
  // File names in the folder, sorted, so comparisons do not depend on listing order.
  std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> result;
    for (const auto& entry : fileManager->contentsOfDirectory(path)) {
      result.push_back(std::filesystem::path(entry).filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
  }
  // Blocks until every queued operation has run; with one worker they run in the order queued.
  void drain() { workQueue->waitUntilAllOperationsAreFinished(); }

  platform::testing::Environment environment_;
  std::shared_ptr<CRFileManager> fileManager = std::make_shared<CRFileManager>();
  std::shared_ptr<ImmediateTransport> transport = std::make_shared<ImmediateTransport>();
  // One operation at a time, so pruning, sending and deleting never overlap.
  std::shared_ptr<platform::OperationQueue> workQueue = [] {
    auto queue = platform::OperationQueue::make("work");
    queue->setMaxConcurrentOperationCount(1);
    return queue;
  }();
  std::shared_ptr<CRInstallIdentifierModel> installModel = std::make_shared<CRInstallIdentifierModel>(nullptr);
  // Shares the work queue, file manager and transport with the manager below.
  std::shared_ptr<CRReportUploader> uploader =
      std::make_shared<CRReportUploader>(workQueue, fileManager, transport, nullptr, "1:1:ios:1");
  std::shared_ptr<CROnDemandModel> onDemand = std::make_shared<CROnDemandModel>(nullptr, fileManager);
  // Built with nullptr where the MetricKit test passes a settings object.
  CRExistingReportManager manager{fileManager, uploader,  workQueue, platform::DispatchQueue::makeSerial("startup"),
                                  nullptr,     onDemand};
  CRDataCollectionTokenRef token = CRDataCollectionToken::validToken();
};

// Seven dated reports, a folder with metadata only and an empty folder. Only the four newest
// survive, and only the three over the limit are counted in the log line.
TEST_F(ExistingReportManagerTest, KeepsTheFourNewestAndRemovesEmptyOldAndUnreadableFolders) {
  // The sink may be called from queue threads, so the log is appended under a mutex.
  std::mutex logMutex;
  std::vector<std::string> log;
  UTLLoggerSetMaximumLevel(UTLLoggerLevel::Info);
  UTLLoggerSetSink([&](UTLLoggerLevel, const std::string& line) {
    std::lock_guard lock(logMutex);
    log.push_back(line);
  });
  // Dates run 1000..1006 for r0..r6; keeping the four newest leaves r3..r6 and deletes r0, r1 and
  // r2.
  for (int i = 0; i < 7; ++i) makeReport("r" + std::to_string(i), 1000 + i);
  makeReport("metadata-only", 5000, false);
  std::filesystem::create_directories(fileManager->activePath() + "/unreadable");
  manager.collectExistingReports();
  drain();
  EXPECT_EQ(manager.unsentReportsCount(), 4u);
  ASSERT_TRUE(manager.newestUnsentReport());
  EXPECT_EQ(manager.newestUnsentReport()->identifier(), "r6");
  EXPECT_EQ(names(fileManager->activePath()), (std::vector<std::string>{"r3", "r4", "r5", "r6"}));
  // Flushed before the sink is removed, so buffered lines reach the log before it is searched.
  UTLLoggerFlush();
  UTLLoggerSetSink(nullptr);
  const bool told = std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("Deleting 3 unsent reports over the limit of 4") != std::string::npos;
  });
  EXPECT_TRUE(told);
}

// A report whose metadata is damaged is dated by its crash record, else by its folder: never
// 1970, which would make the newest crash the first one pruned.
TEST_F(ExistingReportManagerTest, AReportWithDamagedMetadataIsDatedByItsCrashOrItsFolder) {
  // r0..r3 are dated 1700000000..1700000003.
  for (int i = 0; i < 4; ++i) makeReport("r" + std::to_string(i), 1700000000 + i);
  const std::string crashed = makeReport("crashed", 0);
  // Truncated JSON: the start time cannot be read, so the signal time 1700000010 dates this
  // report, newer than every r report.
  std::ofstream(crashed + "/metadata.crrecord") << "{\"identity\":{\"session_id\":";
  std::ofstream(crashed + "/signal.crrecord") << R"({"signal":{"number":11,"time":1700000010}})" << "\n";
  const std::string untimed = makeReport("untimed", 0);
  // Neither record carries a time here, so the folder's own time, just written, makes this the
  // newest. Kept: untimed, crashed, r3, r2; r0 and r1 are pruned.
  std::ofstream(untimed + "/metadata.crrecord") << "damaged";

  manager.collectExistingReports();
  drain();
  EXPECT_EQ(manager.unsentReportsCount(), 4u);
  ASSERT_TRUE(manager.newestUnsentReport());
  EXPECT_EQ(manager.newestUnsentReport()->identifier(), "untimed") << "its folder was written last, just now";
  EXPECT_EQ(names(fileManager->activePath()), (std::vector<std::string>{"crashed", "r2", "r3", "untimed"}));
}

// While collection is held because its stored choice cannot be read, the reports wait for the
// choice up to the held bound: the newest are kept, and the number of older ones deleted is
// answered (the hold's notice says it). The start a hold ends at keeps every one, for the usual
// choice to send.
TEST_F(ExistingReportManagerTest, WhileCollectionIsHeldTheNewestUpToItsBoundAreKeptAndTheRestCounted) {
  using Keeping = CRExistingReportManager::ReportKeeping;
  // Each case gives the number of reports written, the keeping mode, and how many must remain.
  const struct {
    const char* name;
    int reports;
    Keeping keeping;
    size_t kept;
  } cases[] = {
      {"held, 6 reports", 6, Keeping::Held, 6},
      {"held, over the bound", static_cast<int>(CRMaxHeldReports) + 3, Keeping::Held, CRMaxHeldReports},
      {"the hold ended, over the bound", static_cast<int>(CRMaxHeldReports) + 3, Keeping::All, CRMaxHeldReports + 3},
      {"as usual", 6, Keeping::Newest, CRExistingReportManager::kMaxUnsentReports},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty active folder.
    std::filesystem::remove_all(fileManager->activePath());
    fileManager->createReportDirectories();
    for (int i = 0; i < c.reports; ++i) makeReport("r" + std::to_string(1000 + i), 1000 + i);
    // Returns how many folders were deleted. For "held, 6 reports", 6 are kept, so 6 - 6 = 0 are
    // deleted.
    const size_t deleted = manager.collectExistingReports(c.keeping);
    drain();
    EXPECT_EQ(manager.unsentReportsCount(), c.kept);
    EXPECT_EQ(deleted, static_cast<size_t>(c.reports) - c.kept);
    const std::vector<std::string> left = names(fileManager->activePath());
    ASSERT_EQ(left.size(), c.kept);
    // Names are r1000 upward with four digits, so sorted order is age order. The first name left
    // is the oldest kept: with 6 reports and 6 kept, that is r1000.
    EXPECT_EQ(left.front(), "r" + std::to_string(1000 + c.reports - static_cast<int>(c.kept))) << "the oldest went first";
  }
}

// At exactly the limit, nothing is pruned.
TEST_F(ExistingReportManagerTest, ExactlyFourReportsAreAllKept) {
  for (int i = 0; i < 4; ++i) makeReport("r" + std::to_string(i), 1000 + i);
  manager.collectExistingReports();
  drain();
  EXPECT_EQ(manager.unsentReportsCount(), 4u);
  EXPECT_EQ(names(fileManager->activePath()).size(), 4u);
}

// Same date: the folder named later in order, "b", is treated as newer.
TEST_F(ExistingReportManagerTest, EqualDatesAreOrderedByFolderNameAndNothingKeptMeansNoNewest) {
  makeReport("b", 1000);
  makeReport("a", 1000);
  manager.collectExistingReports();
  // Read without drain: the newest report is known as soon as collection returns.
  EXPECT_EQ(manager.newestUnsentReport()->identifier(), "b");

  // A second manager over a folder emptied of both reports finds no count and no newest report.
  CRExistingReportManager empty{fileManager, uploader, workQueue, platform::DispatchQueue::makeSerial("s"), nullptr,
                                onDemand};
  std::filesystem::remove_all(fileManager->activePath() + "/a");
  std::filesystem::remove_all(fileManager->activePath() + "/b");
  empty.collectExistingReports();
  EXPECT_EQ(empty.unsentReportsCount(), 0u);
  EXPECT_EQ(empty.newestUnsentReport(), nullptr);
}

// A diagnostic waiting in the MetricKit folder belongs to the newest report, which it makes a
// crash (and so an event, kept), when the settings collect MetricKit data.
TEST_F(ExistingReportManagerTest, AMetricKitFileMakesTheNewestReportACrash) {
  struct Case {
    const char* name;
    bool collected;
    bool diagnostic;
  } cases[] = {{"collected, with a diagnostic", true, true},
               {"collected, no diagnostic", true, false},
               {"not collected, with a diagnostic", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left in both folders.
    std::filesystem::remove_all(fileManager->rootPath());
    std::filesystem::remove_all(fileManager->metricKitDiagnosticsPath());
    fileManager->createReportDirectories();
    // The settings document alone switches MetricKit collection on or off.
    auto settings = CRSettingsWithDocument(
        fileManager, std::string(R"({"features":{"collect_metric_kit":)") + (c.collected ? "true" : "false") + "}}");
    ASSERT_EQ(settings->metricKitCollectionEnabled(), c.collected);
    if (c.diagnostic) {
      std::filesystem::create_directories(fileManager->metricKitDiagnosticsPath());
      // Joined without a separator, as at the diagnostic file written in the MetricKit test.
      std::ofstream(fileManager->metricKitDiagnosticsPath() + "diagnostic.json") << "{}";
    }
    makeReport("older", 1000);
    // The newest report has no crash record of its own, so only a diagnostic can make it a crash.
    makeReport("newest", 2000, false);

    CRExistingReportManager withSettings{fileManager, uploader, workQueue, platform::DispatchQueue::makeSerial("s"),
                                         settings,    onDemand};
    withSettings.collectExistingReports();
    drain();
    const bool madeACrash = c.collected && c.diagnostic;
    ASSERT_TRUE(withSettings.newestUnsentReport());
    EXPECT_EQ(withSettings.newestUnsentReport()->identifier(), madeACrash ? "newest" : "older");
    EXPECT_TRUE(withSettings.newestUnsentReport()->isCrash());
    // Without a diagnostic applied, "newest" is not a crash and is dropped, leaving "older" alone.
    EXPECT_EQ(withSettings.unsentReportsCount(), madeACrash ? 2u : 1u);
    EXPECT_EQ(std::filesystem::exists(fileManager->activePath() + "/newest/metric_kit_fatal.crrecord"), madeACrash);
    EXPECT_FALSE(std::filesystem::exists(fileManager->activePath() + "/older/metric_kit_fatal.crrecord"));
  }
}

// One report in each of the three folders, plus an empty folder under processing. Three events are
// sent and every folder is emptied.
TEST_F(ExistingReportManagerTest, SendingCarriesActiveProcessingAndPreparedReportsAndDeletesThem) {
  makeReport("active1", 1000);
  makeReport("processing1", 900, true, fileManager->processingPath());
  makeReport("prepared1", 800, true, fileManager->preparedPath());
  std::filesystem::create_directories(fileManager->processingPath() + "/broken");
  manager.collectExistingReports();
  // A non-urgent send runs on the work queue, so drain comes before the checks.
  manager.sendUnsentReportsWithToken(token, false);
  drain();
  EXPECT_EQ(transport->events.size(), 3u);
  EXPECT_TRUE(names(fileManager->activePath()).empty());
  EXPECT_TRUE(names(fileManager->processingPath()).empty());
  EXPECT_TRUE(names(fileManager->preparedPath()).empty());
}

// A report whose metadata record is damaged (garbage, or a folder in its place) but whose
// crash record is whole is sent, with what can be read, under its folder's name; the damage
// is logged. A folder with neither is still removed.
TEST_F(ExistingReportManagerTest, DamagedMetadataIsSentUnderTheFoldersName) {
  std::mutex logMutex;
  std::string log;
  UTLLoggerSetMaximumLevel(UTLLoggerLevel::Info);
  UTLLoggerSetSink([&](UTLLoggerLevel, const std::string& line) {
    std::lock_guard lock(logMutex);
    log += line + "\n";
  });
  // Metadata overwritten with a control byte and text that is not a record.
  const std::string garbage = makeReport("garbage", 0);
  std::ofstream(garbage + "/metadata.crrecord", std::ios::trunc) << "\x01{not a record\n";
  const std::string folder = makeReport("folder", 0);
  std::filesystem::remove(folder + "/metadata.crrecord");
  // A folder stands where the metadata file should be.
  std::filesystem::create_directories(folder + "/metadata.crrecord/inner");
  const std::string processing = makeReport("processing", 0, true, fileManager->processingPath());
  // A report under processing that has no metadata file at all.
  std::filesystem::remove(processing + "/metadata.crrecord");
  std::filesystem::create_directories(fileManager->activePath() + "/nothing");

  manager.collectExistingReports();
  // Only the two active folders holding a crash record are counted: "nothing" is not, and
  // processing reports are not part of this count.
  EXPECT_EQ(manager.unsentReportsCount(), 2u);
  manager.sendUnsentReportsWithToken(token, false);
  drain();
  UTLLoggerFlush();
  UTLLoggerSetSink(nullptr);

  ASSERT_EQ(transport->events.size(), 3u);
  for (const auto& event : transport->events) {
    // Missing bytes decode as an empty vector, which fails the decode and the assertion.
    const auto decoded = CRDecodeReport(event->serializedDataObjectBytes().value_or(std::vector<uint8_t>{}));
    ASSERT_TRUE(decoded);
    const bool carriesTheCrash = std::any_of(decoded->files.begin(), decoded->files.end(), [](const auto& file) {
      return file.name == "signal.crrecord" &&
             std::string(file.contents.begin(), file.contents.end()).find("\"number\":11") != std::string::npos;
    });
    EXPECT_TRUE(carriesTheCrash);
  }
  for (const char* name : {"garbage", "folder", "processing"}) {
    // Each damaged report must be packaged under its folder name and have its unreadable metadata
    // logged.
    EXPECT_NE(log.find(std::string("Packaged report with id '") + name + "'"), std::string::npos) << name << log;
    EXPECT_NE(log.find(std::string("/") + name + "/metadata.crrecord gives none"), std::string::npos)
        << name << log;
  }
  EXPECT_TRUE(names(fileManager->activePath()).empty());
  EXPECT_TRUE(names(fileManager->processingPath()).empty());
  EXPECT_TRUE(names(fileManager->preparedPath()).empty());
}

// An urgent send uploads on the caller's thread. A call with a null token goes through the queue,
// where the uploader refuses it.
TEST_F(ExistingReportManagerTest, UrgentSendRunsOnTheCallersThreadAndANullTokenFallsBackToTheQueue) {
  makeReport("crash", 1000);
  manager.collectExistingReports();
  // With the queue suspended, the event can only arrive if the urgent send bypasses the queue.
  workQueue->setSuspended(true);  // nothing queued may run: the urgent send must not wait for it
  manager.sendUnsentReportsWithToken(token, true);
  EXPECT_EQ(transport->events.size(), 1u);
  workQueue->setSuspended(false);
  drain();

  makeReport("later", 2000);
  // Null token: the report is refused and its folder stays on disk.
  manager.processExistingActiveReportPath(fileManager->activePath() + "/later", nullptr, true);
  drain();
  EXPECT_EQ(transport->events.size(), 1u);  // the uploader refused it without a token
  EXPECT_EQ(names(fileManager->activePath()), std::vector<std::string>{"later"});
}

// Deleting removes active and prepared reports without sending any.
TEST_F(ExistingReportManagerTest, DeletingRemovesEveryKnownFolder) {
  makeReport("active1", 1000);
  makeReport("prepared1", 800, true, fileManager->preparedPath());
  manager.collectExistingReports();
  manager.deleteUnsentReports();
  drain();
  EXPECT_TRUE(names(fileManager->activePath()).empty());
  EXPECT_TRUE(names(fileManager->preparedPath()).empty());
  EXPECT_TRUE(transport->events.empty());
}

}  // namespace
