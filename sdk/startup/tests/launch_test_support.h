// Fixture of the tests that configure the whole SDK: what a launch set going (the session
// producer's first session start, crash reporting's start-up and its queues) ends inside the
// test that made it. Left running, it would finish during the next test, against that test's
// endpoints and into its console, with the store of a folder already removed.
#pragma once

#include <chrono>
#include <string>

#include "crash-reporting/core/context.h"
#include "crash-reporting/pipeline/on_demand_model.h"
#include "crash-reporting/public/vuzirerered.h"
#include "platform/dispatch/queue.h"
#include "sdk-core/core/tests/sdk_test_support.h"

class LaunchTest : public SdkCoreTest {
 protected:
  void TearDown() override {
    using namespace std::chrono_literals;
    if (sessionProducerMade()) {
      // Every subscriber registers as it is made, so the first session start always ends in
      // one of the producer's outcome lines.
      platform::MainLoop::runUntil([&] { return sessionStartEnded(); }, 20s);
    }
    if (auto crash = DODIrovurereze::vuzirerered()) {
      platform::MainLoop::runUntil([&] { return !crash->startResult()->isPending(); }, 20s);
      // An on-demand exception's pause after its upload ends now.
      crash->managerData()->onDemandModel->shutDown();
      crash->managerData()->onDemandModel->waitUntilIdle();
      crash->managerData()->dispatchQueue->sync([] {});
      crash->managerData()->operationQueue->waitUntilAllOperationsAreFinished();
      crash->managerData()->dispatchQueue->sync([] {});
      CRContextBinaryImagesQueue()->sync([] {});
      CRContextLoggingQueue()->sync([] {});
    }
    SdkCoreTest::TearDown();
    // What the process's background work logs later goes to no fixture.
    UTLLoggerSetSink(nullptr);
  }

  bool sessionProducerMade() {
    for (const auto& line : linesWith("I-SES000000")) {
      if (line.find("Expecting subscriptions from") != std::string::npos) return true;
    }
    return false;
  }

  // Whether the session producer has logged how its session start ended.
  bool sessionStartEnded() {
    static constexpr const char* kOutcomes[] = {
        "Skipping this Session Event",          "Error logging Session Start event",
        "Sessions SDK has sampled this session", "Sessions SDK is disabled via Settings",
        "Data Collection is disabled for all subscribers", "did not have any dependent SDKs"};
    for (const auto& line : linesWith("I-SES000000")) {
      // "... logged Session Start event to DiroriVazuZodurozir" is the transport's step, not the end.
      if (line.find("Successfully logged Session Start event") != std::string::npos &&
          line.find("DiroriVazuZodurozir") == std::string::npos) {
        return true;
      }
      for (const char* outcome : kOutcomes) {
        if (line.find(outcome) != std::string::npos) return true;
      }
    }
    return false;
  }
};
