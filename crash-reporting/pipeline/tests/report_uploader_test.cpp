/*
 * Tests how the report uploader takes a report folder from the active path through processing into
 * prepared, encodes it and hands it to the transport. The prepared copy is removed only once the
 * transport confirms it was written without error. FakeTransport answers on a serial queue of its
 * own after a set delay, or never, and signals a semaphore afterwards, so tests can wait for a
 * non-urgent answer. An urgent send, chosen by the third argument of prepareAndSubmitReport,
 * blocks until the answer arrives or the urgent wait timeout ends; SetUp sets that timeout to 5
 * seconds.
 */
#include "crash-reporting/pipeline/report_uploader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "crash-reporting/pipeline/report_adapter.h"
#include "crash-reporting/reports/app_state.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/internal_report.h"
#include "crash-reporting/settings/install_identifier_model.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/testing/environment.h"

namespace {

using namespace std::chrono_literals;

// Answers each event on a queue of its own, as the transport does, or not at all.
class FakeTransport : public CREventSending {
 public:
  // Written confirms the write; WrittenWithError confirms it but passes an error; NotWritten
  // reports a failure; Silent never calls the completion.
  enum class Answer { Written, WrittenWithError, NotWritten, Silent };
  // An urgent send returns as soon as the completion has run, while the block that ran it may
  // still be signalling: the fake outlives that block.
  ~FakeTransport() override { queue_->sync([] {}); }

  Answer answer = Answer::Written;
  // Time before the answer is queued to run; zero answers as soon as the queue runs the block.
  platform::Duration delay = 0ms;
  std::atomic<int> sent{0};
  std::atomic<bool> answered{false};
  // Kept so tests can decode the payload; written on the caller's thread inside sendDataEvent.
  std::shared_ptr<ETEvent> lastEvent;
  platform::DispatchSemaphore completed{0};  // signalled once a completion has run

  std::shared_ptr<ETEvent> eventForTransport() override { return ETEvent::initWithMappingID("1206", 1002); }
  void sendDataEvent(const std::shared_ptr<ETEvent>& event, ETStoreCompletion onComplete) override {
    lastEvent = event;
    ++sent;
    // Counted but never completed, so an urgent send waits out its timeout.
    if (answer == Answer::Silent) return;
    // Captures this and a copy of the completion; the destructor's sync keeps `this` valid while
    // the block runs.
    queue_->asyncAfter(delay, [this, onComplete] {
      answered = true;
      if (answer == Answer::Written) onComplete(true, std::nullopt);
      if (answer == Answer::WrittenWithError) onComplete(true, platform::Error("domain", 1));
      if (answer == Answer::NotWritten) onComplete(false, std::nullopt);
      // Signalled after the completion returns, so a wait on it ends only after the uploader has
      // handled the answer.
      completed.signal();
    });
  }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::makeSerial("fake-transport");
};

class ReportUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed install ID lets tests check installation_uuid in the decoded report, and the
    // 5-second timeout bounds how long an urgent send can block.
    fileManager->createReportDirectories();
    installModel->setInstallID("INSTALL-UUID");
    uploader.setUrgentWaitTimeout(5s);
  }
  // Creates a folder in the active path with a metadata record and a signal-11 record, and returns
  // a report over it; calling it again with the same name rewrites the same folder.
  std::shared_ptr<CRInternalReport> makeReport(const std::string& name = "report1") {
    const std::string folder = fileManager->activePath() + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/metadata.crrecord") << R"({"identity":{"session_id":")" << name << "\"}}\n";
    std::ofstream(folder + "/signal.crrecord") << R"({"signal":{"number":11}})" << "\n";
    return std::make_shared<CRInternalReport>(folder, name);
  }
  // Returns only the file names, so tests compare against bare names such as "report1".
  std::vector<std::string> contents(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fileManager->contentsOfDirectory(path)) {
      names.push_back(std::filesystem::path(entry).filename().string());
    }
    return names;
  }

  platform::testing::Environment environment_;
  std::shared_ptr<CRFileManager> fileManager = std::make_shared<CRFileManager>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<CRInstallIdentifierModel> installModel = std::make_shared<CRInstallIdentifierModel>(nullptr);
  // The app ID given here is the one the tests expect back as mp_app_id.
  CRReportUploader uploader{platform::OperationQueue::make("work"), fileManager, transport, installModel, "1:1:ios:1"};
  // A valid token; passing nullptr instead stops the send, as one test shows.
  CRDataCollectionTokenRef token = CRDataCollectionToken::validToken();
};

TEST_F(ReportUploaderTest, UrgentSendReturnsAfterTheTransportAnsweredAndTheFolderIsGone) {
  // With a 100ms delay, `answered` is already true when the call returns only if the urgent send
  // waited for the answer.
  transport->delay = 100ms;
  uploader.prepareAndSubmitReport(makeReport(), token, true, true);
  EXPECT_TRUE(transport->answered);
  EXPECT_TRUE(contents(fileManager->activePath()).empty());
  EXPECT_TRUE(contents(fileManager->processingPath()).empty());
  EXPECT_TRUE(contents(fileManager->preparedPath()).empty());
  ASSERT_TRUE(transport->lastEvent);
  EXPECT_EQ(transport->lastEvent->qosTier(), 4);
  // Decodes the serialized payload back into its fields to check what was packed.
  const auto report = CRDecodeReport(*transport->lastEvent->serializedDataObjectBytes());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->mp_app_id, "1:1:ios:1");
  EXPECT_EQ(report->installation_uuid, "INSTALL-UUID");
  // Urgent: no installation ID was asked for.
  EXPECT_EQ(report->telemetry_installation_id, std::optional<std::string>(""));
  // Both records are packed, with the metadata record first.
  ASSERT_EQ(report->files.size(), 2u);
  EXPECT_EQ(report->files[0].name, "metadata.crrecord");
}

// An analytics component hears of each crash report sent, with the time of the crash; a
// report without a crash record is not told.
TEST_F(ReportUploaderTest, ACrashReportSentIsToldToTheAnalyticsComponent) {
  // Records each event as "origin name timestamp fatal", using -1 where a parameter gives no
  // integer; the mutex guards the list between the uploader's calls and the test's read.
  class RecordingAnalytics : public CRAnalyticsInterop {
   public:
    void registerAnalyticsListener(CRAnalyticsManager*, const std::string&) override {}
    void logEvent(const std::string& origin, const std::string& name,
                  const platform::PlistValue::Dictionary& parameters) override {
      std::lock_guard lock(mutex);
      events.push_back(origin + " " + name + " " + std::to_string(parameters.at("timestamp").toInt64().value_or(-1)) +
                       " " + std::to_string(parameters.at("fatal").toInt64().value_or(-1)));
    }
    std::mutex mutex;
    std::vector<std::string> events;
  };
  auto analytics = std::make_shared<RecordingAnalytics>();
  CRReportUploader told(platform::OperationQueue::make("work"), fileManager, transport, installModel, "1:1:ios:1",
                        analytics);
  told.setUrgentWaitTimeout(5s);
  auto crash = makeReport("crashed");
  // Overwrites the signal record with a time of 1700000000 seconds; the expected timestamp
  // 1700000000000 is that value times 1000, with fatal 1.
  std::ofstream(crash->path() + "/signal.crrecord") << R"({"signal":{"number":11,"time":1700000000}})" << "\n";
  told.prepareAndSubmitReport(crash, token, true, true);
  auto nonFatal = makeReport("non-fatal");
  // With the signal record removed and only an errors record left, this report has no crash
  // record, so the expected list holds a single event.
  std::filesystem::remove(nonFatal->path() + "/signal.crrecord");
  std::ofstream(nonFatal->path() + "/errors_a.crrecord") << "{}\n";
  told.prepareAndSubmitReport(nonFatal, token, true, true);
  EXPECT_EQ(transport->sent, 2);
  std::lock_guard lock(analytics->mutex);
  EXPECT_EQ(analytics->events, (std::vector<std::string>{"clx _ae 1700000000000 1"}));
}

// An urgent send (the start-up queue's) waits while the work queue prepares and sends another
// report, and then goes: two reports are never moved and packed side by side.
TEST_F(ReportUploaderTest, AnUrgentSendWaitsForTheWorkQueuesPreparation) {
  // Holds the first send until the test sets the promise and completes every later send at once.
  class HeldTransport : public CREventSending {
   public:
    std::shared_ptr<ETEvent> eventForTransport() override { return ETEvent::initWithMappingID("1206", 1002); }
    void sendDataEvent(const std::shared_ptr<ETEvent>&, ETStoreCompletion onComplete) override {
      if (++entered == 1) released.wait();  // the first send is held until the test lets it go
      onComplete(true, std::nullopt);
    }
    std::atomic<int> entered{0};
    std::shared_future<void> released;
  };
  auto held = std::make_shared<HeldTransport>();
  std::promise<void> release;
  held->released = release.get_future().share();
  auto queue = platform::OperationQueue::make("work");
  // One operation at a time, so the queued report alone occupies the work queue.
  queue->setMaxConcurrentOperationCount(1);
  CRReportUploader shared(queue, fileManager, held, installModel, "1:1:ios:1");
  shared.setUrgentWaitTimeout(5s);
  auto queued = makeReport("queued");
  auto urgent = makeReport("urgent");

  // The non-urgent report is prepared and sent from the work queue, where it blocks inside the
  // transport.
  queue->addOperation([&] { shared.prepareAndSubmitReport(queued, token, false, true); });
  while (held->entered == 0) std::this_thread::sleep_for(1ms);
  // A thread of its own plays the start-up queue, since the urgent call blocks.
  std::thread startUpQueue([&] { shared.prepareAndSubmitReport(urgent, token, true, true); });
  // Gives the urgent send 200ms to run ahead if it would; meanwhile its folder must not move and
  // no second send may begin.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(held->entered, 1) << "the urgent report was sent beside the queue's";
  EXPECT_TRUE(std::filesystem::exists(fileManager->activePath() + "/urgent")) << "the urgent report was moved";
  // Releasing the first send lets the queued report finish, and then the urgent one goes.
  release.set_value();
  startUpQueue.join();
  queue->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(held->entered, 2);
  EXPECT_TRUE(contents(fileManager->activePath()).empty());
  EXPECT_TRUE(contents(fileManager->preparedPath()).empty());
}

TEST_F(ReportUploaderTest, AnUnwrittenOrUnansweredEventLeavesTheFolderInPrepared) {
  // Runs each failing answer in turn; after each one the report must be left in prepared.
  for (auto answer : {FakeTransport::Answer::NotWritten, FakeTransport::Answer::WrittenWithError,
                      FakeTransport::Answer::Silent}) {
    transport->answer = answer;
    transport->answered = false;
    // Shortened so the Silent case, which never answers, returns after 200ms.
    uploader.setUrgentWaitTimeout(200ms);
    uploader.prepareAndSubmitReport(makeReport(), token, true, true);
    if (answer != FakeTransport::Answer::Silent) {
      // For answers that do arrive, waits until the completion has run, so the check below sees
      // the uploader's final step.
      ASSERT_TRUE(transport->completed.wait(10s));
    }
    // The same name is reused each time, and prepared still holds exactly one copy of it.
    EXPECT_EQ(contents(fileManager->preparedPath()), std::vector<std::string>{"report1"});
  }
  // The stale prepared copy was replaced each time, never duplicated; a later upload sends it.
  transport->answer = FakeTransport::Answer::Written;
  transport->answered = false;
  // The third argument is false here, so the call does not wait and the test waits on the
  // semaphore instead.
  uploader.uploadPackagedReportAtPath(fileManager->preparedPath() + "/report1", token, false);
  ASSERT_TRUE(transport->completed.wait(10s));
  EXPECT_TRUE(contents(fileManager->preparedPath()).empty());
}

TEST_F(ReportUploaderTest, FailedMoveOrMissingTokenSendsNothing) {
  // Replaces the processing folder with a regular file, so moving a report into it fails.
  std::filesystem::remove_all(fileManager->processingPath());
  std::ofstream(fileManager->processingPath()) << "not a folder";
  uploader.prepareAndSubmitReport(makeReport(), token, false, true);
  // The second report has a valid path but a null token.
  uploader.prepareAndSubmitReport(makeReport("report2"), nullptr, true, true);
  EXPECT_EQ(transport->sent, 0);
  // Neither report left the active path.
  EXPECT_EQ(contents(fileManager->activePath()).size(), 2u);
}

TEST_F(ReportUploaderTest, AFailedEncodingSendsNothingAndKeepsTheFolder) {
  // Makes encoding fail; by then the folder has already moved to prepared, where it stays with
  // nothing sent.
  CRReportAdapter::setEncodingFailsForTesting(true);
  uploader.prepareAndSubmitReport(makeReport(), token, true, false);
  EXPECT_EQ(transport->sent, 0);
  EXPECT_EQ(contents(fileManager->preparedPath()), std::vector<std::string>{"report1"});
}

}  // namespace
