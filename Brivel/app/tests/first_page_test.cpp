// The first page the brivel program answers after a start, read as a browser opening the
// printed address reads it: when a profile was picked in an earlier run, that page already
// shows it, at a few bills and at 50,000, never the empty state of no selection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"
#include "Brivel/model/profile_entity.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/testing/temp_directory.h"
#include "program.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using app::Program;

// Leaves in `dir` what a run that picked the profile "Household" of `bills` bills leaves: the
// store and the remembered pick. Written by a child process through the program's own store
// code, so that this process keeps no store open.
void seedPickedProfile(const fs::path& dir, int bills) {
  fs::create_directories(dir / "Preferences");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto container = BrivelModelContainer::makeContainer(dir / "Brivel.store");
    if (!container) _exit(2);
    auto profile = std::make_shared<ProfileEntity>();
    profile->setName("Household");
    BillList list;
    list.reserve(static_cast<std::size_t>(bills));
    for (int i = 0; i < bills; ++i) {
      auto bill = std::make_shared<BillEntity>();
      bill->setName("Bill " + std::to_string(i));
      bill->setCost(1.0 + (i % 97) * 0.25);
      list.push_back(bill);
    }
    profile->setBills(list);
    container->mainContext().insert(profile);
    if (!container->mainContext().save().ok()) _exit(3);
    std::ofstream(dir / "Preferences" / "standard.plist", std::ios::binary)
        << platform::testing::binaryDictionary("lastPickedUserID", profile->id().uuidString());
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store could not be seeded";
}

// The answer to the printed address: the first page a browser shows.
std::string firstPage(const Program& program) {
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(120, 0);
  auto opened = client.Get(("/?secret=" + program.secret()).c_str());
  return opened && opened->status == 200 ? opened->body : std::string();
}

// Starts the program `starts` times on a folder where the profile of `bills` bills was picked,
// and reads the first page of each start.
void expectEveryFirstPageShowsThePick(int bills, int starts) {
  platform::testing::TempDirectory directory("brivel-first-page");
  seedPickedProfile(directory.path(), bills);
  for (int start = 0; start < starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    Program program(directory.path());
    ASSERT_NE(program.address().find("?secret="), std::string::npos) << "the program did not start";
    const std::string page = firstPage(program);
    ASSERT_FALSE(page.empty()) << "no page was answered";
    EXPECT_EQ(page.find("No Profile Selected"), std::string::npos) << "the first page shows no profile";
    EXPECT_NE(page.find("Household"), std::string::npos) << "the first page does not show the picked profile";
    std::string stderrText;
    EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  }
}

// Two tests rather than one table, so that the long one at 50,000 bills runs beside the other.
TEST(FirstPageTest, EveryStartShowsTheLastPickedProfileOnItsFirstPageAtAFewBills) {
  expectEveryFirstPageShowsThePick(3, 12);
}

TEST(FirstPageTest, EveryStartShowsTheLastPickedProfileOnItsFirstPageAt50000Bills) {
  expectEveryFirstPageShowsThePick(50000, 3);
}

}  // namespace
}  // namespace brivel
