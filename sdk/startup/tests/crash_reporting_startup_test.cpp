// Crash reporting made at configure: this launch's report folder in the data folder, and the
// session producer's subscriber, whose session ID goes into the report's metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crash-reporting/core/context.h"
#include "crash-reporting/public/vuzirerered.h"
#include "crash-reporting/reports/file_manager.h"
#include "crash-reporting/reports/launch_marker.h"
#include "platform/foundation/paths.h"
#include "platform/net/testing/loopback_server.h"
#include "platform/reachability/reachability.h"
#include "sdk-core/core/endpoints.h"
#include "sdk/startup/startup.h"
#include "sdk/startup/tests/launch_test_support.h"
#include "transport/sessions/session_generator.h"
#include "transport/events/application.h"
#include "transport/events/registrar.h"
#include "transport/sessions/sessions.h"
#include "transport/upload/coordinator.h"
#include "transport/upload/testing/log_collector.h"

namespace {

using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CrashReportingStartupTest : public LaunchTest {
 protected:
  void configureWithNoHosts() {
    // Nothing answers: the settings download and the installations fail, and the launch goes on.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(platform::LoopbackServer::unusedPort());
    TELEndpoints::setCrashReportingSettingsBaseURL(nowhere);
    TELEndpoints::setInstallationsBaseURL(nowhere);
    writePlist(root_ / "Brivel" / "TelemetryService-Info.plist", optionsDictionary());
    TELOptions::resetDefaultOptions();
  }
};

TEST_F(CrashReportingStartupTest, ConfigureMakesThisLaunchsReportFolderAndSubscribesToSessions) {
  useBundle("Brivel", {{"CFBundleIdentifier", "ruv.vantoru.Duvenmark"}});
  configureWithNoHosts();
  ASSERT_TRUE(TELConfigureSDKAtLaunch().ok());

  auto crash = DODIrovurereze::vuzirerered();
  ASSERT_TRUE(crash);
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !crash->startResult()->isPending(); }, 20s));
  ASSERT_TRUE(crash->startResult()->value().get<bool>());
  EXPECT_TRUE(*crash->startResult()->value().get<bool>());

  const std::string executionID = crash->managerData()->executionIDModel->executionID();
  const auto folder = platform::FileLocations::cachesDirectory() / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark" /
                      "v5" / "reports" / "active" / executionID;
  EXPECT_EQ(crash->fileManager()->activePath() + "/" + executionID, folder.string());
  for (const char* file : {"metadata.crrecord", "binary_images.crrecord", "sdk.log"}) {
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return std::filesystem::is_regular_file(folder / file); }, 20s))
        << file;
  }

  // The producer waits for subscriber 1, which is crash reporting; its session's ID is
  // written into the report's metadata.
  EXPECT_EQ(TELSessionsDependencies::dependencies(), std::set<int64_t>{1});
  EXPECT_EQ(crash->sessionsSubscriberName(), 1);
  auto sessions = TELComponentType<Sessions>::instanceForProtocol(TELSessionsProviderProtocol(),
                                                                  TELApp::defaultApp()->container());
  ASSERT_TRUE(sessions);
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return sessions->sessionGenerator()->thisSession().has_value(); }, 20s));
  const std::string sessionID = sessions->sessionGenerator()->thisSession()->sessionId;
  ASSERT_FALSE(sessionID.empty());
  ASSERT_TRUE(platform::MainLoop::runUntil(
      [&] { return contents(folder / "metadata.crrecord").find(sessionID) != std::string::npos; }, 20s))
      << contents(folder / "metadata.crrecord");
  EXPECT_NE(contents(folder / "metadata.crrecord").find("app_quality_session_id"), std::string::npos);
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// With collection on, an on-demand exception is its own report, packed and uploaded at once
// (not at the next launch) to the crash-report collector, and its folder goes once written.
TEST_F(CrashReportingStartupTest, AnOnDemandExceptionIsUploadedAtOnceWithCollectionOn) {
  LoopbackLogCollector collector;
  TELEndpoints::setUploadBaseURL(1002, collector.baseURL());
  configureWithNoHosts();
  ASSERT_TRUE(TELConfigureSDKAtLaunch().ok());
  auto crash = DODIrovurereze::vuzirerered();
  ASSERT_TRUE(crash);
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !crash->startResult()->isPending(); }, 20s));
  ASSERT_TRUE(crash->startResult()->value().get<bool>() && *crash->startResult()->value().get<bool>());

  TELExceptionModel model("Overdue", "bill 7");
  model.stackTrace = {TELStackFrame("BillCard::render", "bill_card.cpp", 42)};
  crash->recordOnDemandExceptionModel(model);

  // The crash-report target asks for its upload as the event is stored; the shared uploader
  // follows this machine's network, so a coordinator on a reachable one of its own asks too.
  auto coordinator = ETUploadCoordinator::make(ETRegistrar::sharedInstance(),
                                               ETReachability::make(std::make_shared<platform::FakeReachability>(2)),
                                               ETApplication::sharedApplication());
  auto nextAsk = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::MainLoop::runUntil(
      [&] {
        if (std::chrono::steady_clock::now() >= nextAsk) {
          coordinator->forceUploadForTarget(1002);
          nextAsk += 200ms;
        }
        return collector.uploadCount() > 0;
      },
      20s));

  std::vector<CollectedEvent> reports;
  for (const auto& upload : collector.uploads()) {
    ASSERT_TRUE(upload.requests);
    for (const auto& request : *upload.requests) {
      if (request.logSource == 1206) reports.insert(reports.end(), request.events.begin(), request.events.end());
    }
  }
  ASSERT_EQ(reports.size(), 1u);
  const auto& payload = reports[0].payload;
  EXPECT_TRUE(contains(payload, "custom_exception_a.crrecord"));
  EXPECT_TRUE(contains(payload, "4f766572647565")) << "the exception's name, as the record writes it";
  EXPECT_TRUE(contains(payload, "62696c6c2037")) << "its reason";
  EXPECT_TRUE(contains(payload, kValidAppID));

  // Sent, the report is gone from disk; this launch's own folder stays.
  const std::string executionID = crash->managerData()->executionIDModel->executionID();
  const auto files = crash->fileManager();
  EXPECT_TRUE(platform::MainLoop::runUntil(
      [&] {
        return files->activePathContents() == std::vector<std::string>{files->activePath() + "/" + executionID} &&
               files->processingPathContents().empty() && files->preparedPathContents().empty();
      },
      20s));
}

TEST_F(CrashReportingStartupTest, OnlyOneInstanceIsMadeInAProcess) {
  configureWithNoHosts();
  ASSERT_TRUE(TELConfigureSDKAtLaunch().ok());
  ASSERT_TRUE(DODIrovurereze::vuzirerered());
  auto second = DODIrovurereze::make(TELApp::defaultApp(), {}, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(second);
  ASSERT_TRUE(platform::MainLoop::runUntil(
      [&] { return !DODIrovurereze::vuzirerered()->startResult()->isPending(); }, 20s));
}

}  // namespace
