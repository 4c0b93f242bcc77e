// A launch that really crashes, and the launches after it, over one data folder: the next
// launch says the previous execution crashed and finds the crash in its unsent report; the
// one after it, once the marker is gone, says no more. Unsanitized tree only (`ctest -L crash`).
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "crash-reporting/core/context.h"
#include "crash-reporting/pipeline/data_collection_arbiter.h"
#include "crash-reporting/public/tests/public_test_support.h"
#include "crash-reporting/public/vuzirerered.h"
#include "crash-reporting/reports/file_manager.h"
#include "platform/dispatch/queue.h"
#include "sdk-core/core/tests/sdk_test_support.h"

namespace {

using namespace std::chrono_literals;

int* volatile gNowhere = nullptr;

class PreviousCrashTest : public SdkCoreTest {
 protected:
  void TearDown() override {
    if (crash_) CRTestQuietDown(crash_);
    crash_.reset();
    SdkCoreTest::TearDown();
    UTLLoggerSetSink(nullptr);
  }

  // One launch of the program: the default app configured, crash reporting made with
  // collection off (earlier reports wait for the app) and no settings download, its crash-time
  // context and handlers set up in this launch's report folder.
  std::shared_ptr<DODIrovurereze> launch() {
    useBundle("Brivel", {{"CFBundleIdentifier", "ruv.vantoru.Duvenmark"}});
    TELApp::configureWithOptions(validOptions());
    CRReportManager::Hooks hooks;
    hooks.downloadSettings = [](const CRDataCollectionTokenRef&) {};
    auto crash = DODIrovurereze::make(TELApp::defaultApp(), {{CRDataCollectionInfoPlistKey, false}}, nullptr, nullptr,
                                      nullptr, nullptr, hooks);
    if (crash) platform::MainLoop::runUntil([] { return CRContextIsReady(); }, 20s);
    return crash;
  }

  // The launch after: the process state put back as a fresh process has it, the files kept.
  std::shared_ptr<DODIrovurereze> relaunch() {
    if (crash_) CRTestQuietDown(crash_);
    crash_.reset();
    SdkCoreTest::relaunch();
    crash_ = launch();
    return crash_;
  }

  std::shared_ptr<DODIrovurereze> crash_;
};

TEST_F(PreviousCrashTest, TheLaunchAfterARealCrashSaysSoAndTheOneAfterThatDoesNot) {
  // Fork without exec: the child shares this test's data folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        auto crash = launch();
        if (!crash || !CRContextIsReady()) _exit(90);
        *gNowhere = 1;
        _exit(91);
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  auto crash = relaunch();
  ASSERT_TRUE(crash);
  EXPECT_TRUE(crash->didCrashDuringPreviousExecution());
  auto report = CRTestUnsentReport(crash);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->hasCrash());

  // The marker goes in the background; the launch after that crashed nowhere.
  const auto marker = std::filesystem::path(crash->fileManager()->rootPath()) / "previously-crashed";
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return !std::filesystem::exists(marker); }, 20s));
  crash = relaunch();
  ASSERT_TRUE(crash);
  EXPECT_FALSE(crash->didCrashDuringPreviousExecution());
}

}  // namespace
