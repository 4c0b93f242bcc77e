// Helpers of the tests that make the public crash-reporting object over the real pipeline.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "crash-reporting/core/context.h"
#include "crash-reporting/pipeline/on_demand_model.h"
#include "crash-reporting/public/vuzirerered.h"
#include "platform/dispatch/queue.h"

// Whether the crash-time context's exception-server thread has started (it reads the context
// as it starts, so a test must not forget the context before then). Thread names hold 15
// characters.
inline bool CRTestExceptionServerStarted() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == std::string("raz.ovevar.uvivarud.ezivezireze.MachExceptionServer").substr(0, 15)) return true;
  }
  return false;
}

// Lets an instance made with collection off finish everything it started: start-up (settled
// by deleting the earlier reports it waits on), the on-demand model and every queue.
inline void CRTestQuietDown(const std::shared_ptr<DODIrovurereze>& crash) {
  using namespace std::chrono_literals;
  crash->deleteUnsentReports();
  platform::MainLoop::runUntil([&] { return !crash->startResult()->isPending(); }, 20s);
  crash->managerData()->onDemandModel->shutDown();
  crash->managerData()->onDemandModel->waitUntilIdle();
  crash->managerData()->dispatchQueue->sync([] {});
  crash->managerData()->operationQueue->waitUntilAllOperationsAreFinished();
  CRContextBinaryImagesQueue()->sync([] {});
  CRContextLoggingQueue()->sync([] {});
  platform::MainLoop::runUntil(CRTestExceptionServerStarted, 20s);
}

// The handle to the newest unsent report (null for none): the one answer of this launch.
inline std::shared_ptr<DODIrovurerezeReport> CRTestUnsentReport(const std::shared_ptr<DODIrovurereze>& crash) {
  using namespace std::chrono_literals;
  std::shared_ptr<DODIrovurerezeReport> report;
  bool called = false;
  crash->checkAndUpdateUnsentReportsWithCompletion([&](std::shared_ptr<DODIrovurerezeReport> value) {
    report = std::move(value);
    called = true;
  });
  platform::MainLoop::runUntil([&] { return called; }, 20s);
  return report;
}
