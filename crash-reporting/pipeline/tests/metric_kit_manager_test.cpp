/*
 * Tests the component that turns MetricKit diagnostic payloads into report records. A crash
 * diagnostic becomes a two-line metric_kit_fatal record in the folder the newest callback names,
 * or in "current" when it names none. Hangs, CPU exceptions and disk-write exceptions become
 * metric_kit_nonfatal lines in "current". crash() and payloadWith() build diagnostics that share
 * the kTree stack and a fixed one-hour window, and lines() reads a record back one JSON object per
 * line. Other tests cover delivery through the shared metric manager, and the promise that waits
 * for MetricKit data after a previous crash, timed by a virtual clock.
 */
#include "crash-reporting/pipeline/metric_kit_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/pipeline/report_adapter.h"
#include "crash-reporting/reports/file_manager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/testing/environment.h"

namespace {

using platform::MXDiagnosticPayload;

// Root frame 100 with two sub-frames: only the first one's chain (200, 300) is kept.
constexpr const char* kTree = R"({"callStackPerThread": true, "callStacks": [
  {"threadAttributed": false, "callStackRootFrames": [{"address": 7}]},
  {"threadAttributed": true, "callStackRootFrames": [
    {"address": 100, "offsetIntoBinaryTextSegment": 10, "sampleCount": 1, "binaryUUID": "U", "binaryName": "app",
     "subFrames": [{"address": 200, "subFrames": [{"address": 300}]}, {"address": 999}]}]}]})";

// A crash diagnostic over kTree with fixed metadata and version. When type and code are absent,
// the name comes from the signal alone, as CrashNames checks.
platform::MXCrashDiagnostic crash(std::optional<int> type, std::optional<long long> code, int signal) {
  platform::MXCrashDiagnostic diagnostic;
  diagnostic.callStackTree.json = kTree;
  diagnostic.metaData.json = R"({"osVersion": "x"})";
  diagnostic.applicationVersion = "1.0";
  diagnostic.exceptionType = type;
  diagnostic.exceptionCode = code;
  diagnostic.signal = signal;
  return diagnostic;
}

// Hang i lasts 2.5 + i seconds, so two hangs last 2.5 and 3.5.
std::shared_ptr<MXDiagnosticPayload> payloadWith(std::vector<platform::MXCrashDiagnostic> crashes, int hangs) {
  auto payload = std::make_shared<MXDiagnosticPayload>();
  payload->crashDiagnostics = std::move(crashes);
  for (int i = 0; i < hangs; ++i) {
    platform::MXHangDiagnostic hang;
    hang.hangDuration = 2.5 + i;
    payload->hangDiagnostics.push_back(hang);
  }
  // Records store whole seconds: 1'700'000'000'900 ms becomes time 1'700'000'000, and one hour
  // later gives end_time 1'700'003'600.
  payload->timeStampBegin = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'900));
  payload->timeStampEnd = payload->timeStampBegin + std::chrono::hours(1);
  return payload;
}

class MetricKitManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileManager->createReportDirectories();
    // "current" is the launch given to makeManager; "older" stands for an unsent report the newest
    // callback may name.
    std::filesystem::create_directories(fileManager->activePath() + "/current");
    std::filesystem::create_directories(fileManager->activePath() + "/older");
  }
  // The callback reads the newest member each time it runs, so a test may reassign newest after
  // the manager exists.
  std::shared_ptr<CRMetricKitManager> makeManager() {
    return std::make_shared<CRMetricKitManager>(fileManager, "current", platform::DispatchQueue::makeSerial("mk"),
                                                [this] { return newest(); });
  }
  std::vector<nlohmann::json> lines(const std::string& folder, const char* name) {
    return CRReportAdapter::dictionariesFromEachLineOfFile(fileManager->activePath() + "/" + folder + "/" + name);
  }

  platform::testing::Environment environment_;
  std::shared_ptr<CRFileManager> fileManager = std::make_shared<CRFileManager>();
  // By default there is no unsent report, so crashes go to "current".
  std::function<std::optional<std::string>()> newest = [] { return std::nullopt; };
};

// The crash is written to "older", which the callback names. Of the two hangs, only the first is
// written, in "current".
TEST_F(MetricKitManagerTest, CrashGoesToTheNewestUnsentReportAndHangsToThisLaunch) {
  newest = [] { return std::string("older"); };
  auto manager = makeManager();
  EXPECT_TRUE(manager->processMetricKitPayload(*payloadWith({crash(1, 1, 11)}, 2), false));

  const auto fatal = lines("older", "metric_kit_fatal.crrecord");
  // The fatal record is two lines: the crash description, then its threads.
  ASSERT_EQ(fatal.size(), 2u);
  const auto& record = fatal[0]["metric_kit_fatal"];
  EXPECT_EQ(record["name"], "EXC_BAD_ACCESS");
  EXPECT_EQ(record["code_name"], "KERN_INVALID_ADDRESS");
  EXPECT_EQ(record["time"], 1'700'000'000);
  EXPECT_EQ(record["end_time"], 1'700'003'600);
  EXPECT_EQ(record["termination_reason"], "");
  EXPECT_EQ(record["metadata"]["osVersion"], "x");
  // The attributed thread keeps root 100 and the first sub-frame chain 200, 300; the sibling 999
  // is dropped.
  EXPECT_EQ(fatal[1]["threads"][1]["stacktrace"], nlohmann::json::parse("[100, 200, 300]"));
  EXPECT_EQ(fatal[1]["threads"][1]["crashed"], true);
  EXPECT_EQ(fatal[1]["threads"][0]["registers"], nlohmann::json::object());

  const auto nonfatal = lines("current", "metric_kit_nonfatal.crrecord");
  ASSERT_EQ(nonfatal.size(), 1u);  // only the first hang
  EXPECT_EQ(nonfatal[0]["exception"]["name"], "hang_event");
  EXPECT_EQ(nonfatal[0]["exception"]["type"], "metrickit_nonfatal");
  EXPECT_EQ(nonfatal[0]["exception"]["hang_duration"], 2.5);
  EXPECT_FALSE(std::filesystem::exists(fileManager->activePath() + "/current/metric_kit_fatal.crrecord"));
}

// A type and code give exception and code names; without them the signal decides, and signal 9
// gives UNKNOWN with an empty code name.
TEST_F(MetricKitManagerTest, CrashNames) {
  struct Case {
    std::optional<int> type;
    std::optional<long long> code;
    int signal;
    const char* name;
    const char* codeName;
  };
  const std::vector<Case> cases = {{1, 1, 11, "EXC_BAD_ACCESS", "KERN_INVALID_ADDRESS"},
                                   {std::nullopt, std::nullopt, 6, "SIGABRT", "ABORT"},
                                   {std::nullopt, std::nullopt, 9, "UNKNOWN", ""}};
  for (const auto& c : cases) {
    // Removed first so each case reads only its own record.
    std::filesystem::remove(fileManager->activePath() + "/current/metric_kit_fatal.crrecord");
    auto manager = makeManager();
    EXPECT_TRUE(manager->processMetricKitPayload(*payloadWith({crash(c.type, c.code, c.signal)}, 0), false));
    const auto fatal = lines("current", "metric_kit_fatal.crrecord");
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(fatal[0]["metric_kit_fatal"]["name"], c.name) << c.signal;
    EXPECT_EQ(fatal[0]["metric_kit_fatal"]["code_name"], c.codeName) << c.signal;
  }
}

// The first hang, CPU exception and disk-write exception, in that order, each with its own
// measures, in this launch's non-fatal record; no fatal record without a crash.
TEST_F(MetricKitManagerTest, CPUAndDiskWriteExceptionsAreNonfatalRecordsAfterTheHang) {
  newest = [] { return std::string("older"); };
  auto payload = payloadWith({}, 1);
  // Two CPU exceptions; only the first, with 12.5 seconds, is written.
  for (double cpuTime : {12.5, 99.0}) {
    platform::MXCPUExceptionDiagnostic cpu;
    cpu.callStackTree.json = kTree;
    cpu.metaData.json = R"({"osVersion": "cpu"})";
    cpu.applicationVersion = "2.0";
    cpu.totalCPUTime = cpuTime;
    cpu.totalSampledTime = 180.25;
    payload->cpuExceptionDiagnostics.push_back(cpu);
  }
  // Two disk-write exceptions; only the first, 2147483648.0, is written.
  for (double writes : {2147483648.0, 1.0}) {
    platform::MXDiskWriteExceptionDiagnostic disk;
    disk.callStackTree.json = kTree;
    disk.metaData.json = R"({"osVersion": "disk"})";
    disk.applicationVersion = "3.0";
    disk.totalWritesCaused = writes;
    payload->diskWriteExceptionDiagnostics.push_back(disk);
  }
  auto manager = makeManager();
  EXPECT_TRUE(manager->processMetricKitPayload(*payload, false));

  const auto nonfatal = lines("current", "metric_kit_nonfatal.crrecord");
  // One line each, in the order hang, CPU, disk.
  ASSERT_EQ(nonfatal.size(), 3u);
  EXPECT_EQ(nonfatal[0]["exception"]["name"], "hang_event");
  // What every non-fatal record carries, from its own diagnostic and the payload's times.
  const auto expectRecord = [](const nlohmann::json& exception, const char* name, const char* os,
                               const char* version) {
    EXPECT_EQ(exception["type"], "metrickit_nonfatal");
    EXPECT_EQ(exception["name"], name);
    EXPECT_EQ(exception["time"], 1'700'000'000);
    EXPECT_EQ(exception["end_time"], 1'700'003'600);
    EXPECT_EQ(exception["metadata"]["osVersion"], os);
    EXPECT_EQ(exception["app_version"], version);
    EXPECT_EQ(exception["threads"][1]["stacktrace"], nlohmann::json::parse("[100, 200, 300]"));
  };
  const auto& cpu = nonfatal[1]["exception"];
  expectRecord(cpu, "cpu_exception_event", "cpu", "2.0");
  EXPECT_EQ(cpu["total_cpu_time"], 12.5);
  EXPECT_EQ(cpu["total_sampled_time"], 180.25);
  // Each record carries only its own kind's measure.
  EXPECT_FALSE(cpu.contains("total_writes_caused"));
  const auto& disk = nonfatal[2]["exception"];
  expectRecord(disk, "disk_write_exception_event", "disk", "3.0");
  EXPECT_EQ(disk["total_writes_caused"], 2147483648.0);
  EXPECT_FALSE(disk.contains("total_cpu_time"));
  for (const char* folder : {"current", "older"}) {
    EXPECT_FALSE(std::filesystem::exists(fileManager->activePath() + "/" + folder + "/metric_kit_fatal.crrecord"))
        << folder;
  }

  // A disk-write exception alone is a payload worth writing.
  std::filesystem::remove(fileManager->activePath() + "/current/metric_kit_nonfatal.crrecord");
  // No crash, no hang and no times, only one disk-write exception.
  MXDiagnosticPayload diskOnly;
  diskOnly.diskWriteExceptionDiagnostics.push_back(payload->diskWriteExceptionDiagnostics.back());
  EXPECT_TRUE(makeManager()->processMetricKitPayload(diskOnly, false));
  const auto alone = lines("current", "metric_kit_nonfatal.crrecord");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]["exception"]["name"], "disk_write_exception_event");
  EXPECT_EQ(alone[0]["exception"]["total_writes_caused"], 1.0);
}

TEST_F(MetricKitManagerTest, OneDeliveryWritesOneCrashButEveryPayloadsNonfatals) {
  auto manager = makeManager();
  manager->registerMetricKitManager();
  // An empty payload writes nothing and returns false.
  EXPECT_FALSE(manager->processMetricKitPayload(MXDiagnosticPayload{}, false));  // nothing counted
  // One delivery of three payloads, one of them null. Only the first payload's crash is written,
  // while the third payload's hang still reaches the non-fatal record.
  platform::MXMetricManager::sharedManager().deliver({payloadWith({crash(1, 1, 11)}, 0), nullptr,
                                                      payloadWith({crash(std::nullopt, std::nullopt, 6)}, 1)});
  const auto fatal = lines("current", "metric_kit_fatal.crrecord");
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_EQ(fatal[0]["metric_kit_fatal"]["name"], "EXC_BAD_ACCESS");
  EXPECT_EQ(lines("current", "metric_kit_nonfatal.crrecord").size(), 1u);
}

TEST_F(MetricKitManagerTest, AFailedCrashWriteDoesNotSkipTheNextPayloadsCrash) {
  // The first payload's crash belongs in a folder whose record cannot be opened.
  std::filesystem::create_directories(fileManager->activePath() + "/older/metric_kit_fatal.crrecord");
  int calls = 0;
  // Names "older" only on the first call, so the second payload's crash goes to "current".
  newest = [&calls]() -> std::optional<std::string> {
    if (calls++ == 0) return std::string("older");
    return std::nullopt;
  };
  auto manager = makeManager();
  manager->didReceiveDiagnosticPayloads({payloadWith({crash(1, 1, 11)}, 0),
                                         payloadWith({crash(std::nullopt, std::nullopt, 6)}, 0)});
  const auto fatal = lines("current", "metric_kit_fatal.crrecord");
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_EQ(fatal[0]["metric_kit_fatal"]["name"], "SIGABRT");
}

// With no mark of a previous crash, there is nothing to wait for.
TEST_F(MetricKitManagerTest, PromiseIsFulfilledAtOnceWithoutAPreviousCrash) {
  auto manager = makeManager();
  manager->registerMetricKitManager();
  EXPECT_TRUE(manager->waitForMetricKitDataAvailable()->isFulfilled());
}

TEST_F(MetricKitManagerTest, AfterACrashWithDiagnosticsWaitingThePromiseIsFulfilledAfterThreeSeconds) {
  // A previous-crash mark plus a waiting diagnostic make the promise wait for MetricKit data.
  fileManager->createFileAtPath(fileManager->rootPath() + "/previously-crashed");
  std::filesystem::create_directories(fileManager->metricKitDiagnosticsPath());
  fileManager->createFileAtPath(fileManager->metricKitDiagnosticsPath() + "diag");
  platform::VirtualClock clock;
  auto waiting = makeManager();
  waiting->registerMetricKitManager();
  EXPECT_TRUE(waiting->waitForMetricKitDataAvailable()->isPending());
  // At 2999 ms the wait has not ended; the next millisecond reaches three seconds.
  clock.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(waiting->waitForMetricKitDataAvailable()->isPending());
  clock.advance(std::chrono::milliseconds(1));
  // Runs the main loop so the timer can fulfil the promise, giving up after five seconds.
  platform::MainLoop::runUntil([&] { return waiting->waitForMetricKitDataAvailable()->isFulfilled(); },
                               std::chrono::seconds(5));
  EXPECT_TRUE(waiting->waitForMetricKitDataAvailable()->isFulfilled());
}

// An empty root-frame list still gives one thread with a single zero-address frame. Unparsable or
// empty JSON gives no tree.
TEST(CallStackTreeTest, EmptyRootFramesGiveOneZeroFrameAndBadJSONGivesNoTree) {
  platform::MXCallStackTree tree{R"({"callStacks": [{"callStackRootFrames": []}]})"};
  const auto parsed = CRCallStackTree::initWithMXCallStackTree(tree);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->threads.size(), 1u);
  ASSERT_EQ(parsed->threads[0].frames.size(), 1u);
  EXPECT_EQ(parsed->threads[0].frames[0].address, 0);
  EXPECT_FALSE(CRCallStackTree::initWithMXCallStackTree({"{"}).has_value());
  EXPECT_FALSE(CRCallStackTree::initWithMXCallStackTree({""}).has_value());
  // The first non-fatal thread's pc is kTree's first root frame address, 100.
  EXPECT_EQ(CRMetricKitManager::convertThreadsToArrayForNonfatal({kTree})[0]["pc"], 100);
}

}  // namespace
