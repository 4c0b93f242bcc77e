// The real program under caps on its address space (ulimit -v) from 100 MB up, on a fresh data
// folder and on one holding 1,000 bills, driven with the posts its page makes: every run serves
// its page or exits 1 with one line saying why; an action that memory runs short for is refused
// or answered with a reason the page shows, and the program goes on or stops in order with its
// line; every bill answered as saved is in the store afterwards; never a signal. A sanitizer's
// shadow memory is beyond any such cap, and its allocator ends the process itself when memory
// runs out: this runs in the plain tree only (label `crash`).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/temp_directory.h"
#include "page_driver.h"
#include "program.h"
#include "stored_bills.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::Program;
using nlohmann::json;

// The last line the program wrote to standard error, but for the SDK's line at its start.
std::vector<std::string> toldLines(const std::string& errors) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(start, end - start);
    if (!line.empty() && !line.starts_with("brivel: telemetry SDK configured")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class MemoryLimitsTest : public ::testing::TestWithParam<int> {
 protected:
  // A cap in MB under which the program serves and does everything it is asked.
  static constexpr int kRoomyCap = 400;

  // A data folder of 1,000 bills in one picked profile, as the benchmarks' fixture makes it.
  static void SetUpTestSuite() {
    seeded_ = new platform::testing::TempDirectory("brivel-memory-seed");
    const std::string command = std::string(BRIVEL_PAGE_FIXTURE) + " --bills 1000 --data-dir " + seeded_->path().string();
    ASSERT_EQ(std::system(command.c_str()), 0) << "the data folder could not be seeded";
  }
  static void TearDownTestSuite() {
    delete seeded_;
    seeded_ = nullptr;
  }

  // Runs the program on `data` under the cap; when it serves, adds bills through the page for
  // `rounds` rounds; then stops it. Checks the run as said above.
  void run(const fs::path& data, int rounds) {
    const rlim_t cap = rlim_t(GetParam()) * 1000 * 1024;
    Program program(data, {}, Program::Output::Read, {.limits = {{RLIMIT_AS, cap}}});
    std::set<std::string> saved;
    bool served = !program.address().empty();
    if (served) {
      Page page(program);
      for (int round = 0; page.opened() && round < rounds; ++round) {
        const std::string name = "Memo " + std::to_string(round);
        page.post("addBill");
        page.post("billName", "set", name);
        page.post("billCost", "set", "12.50");
        if (page.post("saveBill") == 200) saved.insert(name);
        page.post("close", "tap", {}, /*last=*/true);
      }
    }
    const std::optional<int> status = program.signalAndWait(SIGTERM, 60s);
    ASSERT_TRUE(status) << "it neither served its page nor ended: " << program.errors();
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ": " << program.errors();
    const std::vector<std::string> told = toldLines(program.errors());
    if (!served) {
      EXPECT_EQ(WEXITSTATUS(*status), 1) << program.errors();
      ASSERT_EQ(told.size(), 1u) << "one line says why it did not start: " << program.errors();
      EXPECT_TRUE(told.back().starts_with("brivel: ")) << told.back();
      EXPECT_NE(told.back().find("memory ran out"), std::string::npos) << told.back();
    } else if (WEXITSTATUS(*status) != 0) {
      EXPECT_EQ(WEXITSTATUS(*status), 1) << program.errors();
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back().rfind("brivel: memory ran out, so it stops", 0), 0u) << program.errors();
    }
    if (GetParam() >= kRoomyCap) {
      EXPECT_TRUE(served) << program.errors();
      EXPECT_EQ(saved.size(), static_cast<size_t>(rounds)) << "with room to spare every bill is saved";
    }
    if (saved.empty()) return;
    const std::vector<std::string> stored = app::storedBillNames(data / "Brivel.store");
    for (const std::string& name : saved) {
      EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), name)) << name << " was answered as saved";
    }
  }

  static platform::testing::TempDirectory* seeded_;
};

platform::testing::TempDirectory* MemoryLimitsTest::seeded_ = nullptr;

TEST_P(MemoryLimitsTest, ServesOrSaysWhyAndLosesNothing) {
  {
    SCOPED_TRACE("a fresh data folder");
    platform::testing::TempDirectory fresh("brivel-memory-fresh");
    run(fresh.path(), 0);
  }
  SCOPED_TRACE("1,000 bills");
  platform::testing::TempDirectory bills("brivel-memory-bills");
  fs::copy(seeded_->path(), bills.path(), fs::copy_options::recursive);
  run(bills.path(), 12);
}

// In MB (1,000 KiB, as ulimit -v counts): where no thread can start, where the start runs short
// at various steps, where actions do, and where everything fits.
INSTANTIATE_TEST_SUITE_P(AddressSpace, MemoryLimitsTest,
                         ::testing::Values(100, 120, 130, 140, 150, 160, 180, 200, 250, 300, 360, 400, 2000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "MB"; });

}  // namespace
}  // namespace brivel
