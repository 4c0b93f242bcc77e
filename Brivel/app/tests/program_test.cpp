// The brivel program itself, started as a child process over a data folder with damaged files:
// it keeps running, tells the user on the page and on stderr what it set aside or refused, and
// loses nothing silently. Also: the page is shown only through the printed address.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"
#include "Brivel/model/profile_entity.h"
#include "platform/data/tests/small_disk.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/tests/binary_plist_fixture.h"
#include "platform/foundation/tests/flock_failure.h"
#include "platform/net/testing/loopback_server.h"
#include "platform/testing/temp_directory.h"
#include "page_driver.h"
#include "program.h"
#include "stored_bills.h"
#include "sdk-core/testing/endpoints_file.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::binaryDictionary;
using app::Program;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An endpoints file that sends the SDK's installations, settings and uploads to `baseURL`.
void writeEndpoints(const fs::path& path, const std::string& baseURL) {
  writeEndpointsFile(path, baseURL, baseURL, {1001, 1002});
}

// A loopback server that answers every settings request with `document` (404 otherwise).
void serveSettings(platform::LoopbackServer& server, std::shared_ptr<const std::string> document) {
  server.setFallback([document](const platform::RecordedRequest& request) {
    if (request.method != "GET" || !request.path.ends_with("/settings")) return platform::LoopbackResponse{.status = 404};
    return platform::LoopbackResponse{.body = *document, .contentType = "application/json"};
  });
}

// A start where flock fails as `failure` says (platform/foundation/tests/flock_failure.h):
// "byte-range" as where it is emulated with byte-range locks (NFS), "no-locks" everywhere.
app::ProgramLaunch withFlockFailure(const std::string& failure) {
  app::ProgramLaunch launch;
  for (auto& [name, value] : platform::testing::flockFailureEnvironment(BRIVEL_FLOCK_FAILURE_LIBRARY, failure)) {
    launch.environment.emplace_back(std::move(name), std::move(value));
  }
  return launch;
}

// Leaves in `store` what a run that saved the bill "Rent" of the profile "Household" leaves,
// written by a child process so that this one keeps no store open. The child stops without
// closing the store, as a kill would: the save is still in the store's journal. With
// `picked`, the profile is the one picked last (so the first page lists its bills).
void seedOneBill(const fs::path& store, bool picked = false) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto container = BrivelModelContainer::makeContainer(store);
    if (!container) _exit(2);
    auto profile = std::make_shared<ProfileEntity>();
    profile->setName("Household");
    container->mainContext().insert(profile);
    container->mainContext().insert(BillEntity::make({.name = "Rent", .cost = 900, .profile = profile}));
    if (picked) {
      std::ofstream(store.parent_path() / "Preferences" / "standard.plist", std::ios::binary)
          << binaryDictionary("lastPickedUserID", profile->id().uuidString());
    }
    _exit(container->mainContext().save().ok() ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store could not be seeded";
}

// Leaves the data folder `data` on `disk` as a run of the program leaves it over a store holding
// the bill Rent of the picked profile (a clean stop), then mounts the disk read-only.
void leaveOneBillThenMountReadOnly(platform::testing::SmallDisk& disk, const fs::path& data,
                                   const Program::Launch& launch = {}) {
  fs::create_directories(data / "Preferences");
  seedOneBill(data / "Brivel.store", /*picked=*/true);
  {
    Program program(data, {}, Program::Output::Read, launch);
    ASSERT_TRUE(program.page());
    std::string stderrText;
    ASSERT_EQ(program.stop(stderrText), 0) << stderrText;
  }
  ASSERT_TRUE(disk.remount(/*readOnly=*/true));
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "Preferences"); }
  platform::testing::TempDirectory directory_{"brivel-program"};
  const fs::path& dir_ = directory_.path();
};

TEST_F(ProgramTest, TakesTheSdksLaunchSwitchesAndItsLoggerObeysThem) {
  {
    Program program(dir_, {"-TELDebugEnabled", "-TELLoggerForceSTDERR"});
    ASSERT_NE(program.address().find("http://127.0.0.1:"), std::string::npos) << "the program did not start";
    std::string err;
    EXPECT_EQ(program.stop(err), 0) << err;
    EXPECT_NE(err.find("[I-COR000001] Configuring the default app."), std::string::npos) << err;
    EXPECT_EQ(err.find("I-COR000036"), std::string::npos) << "the launch line carries no made-up message code";
    EXPECT_NE(err.find("brivel: telemetry SDK configured"), std::string::npos) << err;
  }
  Program program(dir_, {"-TELDebugDisabled", "-TELLoggerForceSTDERR"});
  ASSERT_NE(program.address().find("http://127.0.0.1:"), std::string::npos) << "the program did not start";
  std::string err;
  EXPECT_EQ(program.stop(err), 0) << err;
  EXPECT_EQ(err.find("Configuring the default app."), std::string::npos) << err;
}

TEST_F(ProgramTest, SetsUpCrashReportingAtLaunchQuietlyWithTheShippedEndpoints) {
  Program program(dir_, {"-TELSessionsDebugEvents"});
  ASSERT_NE(program.address().find("http://127.0.0.1:"), std::string::npos) << "the program did not start";
  std::string err;
  EXPECT_EQ(program.stop(err), 0) << err;
  // Crash reporting is subscribed to sessions, so the launch's session is taken, and hosts that
  // cannot be reached bring no errors to the console.
  EXPECT_EQ(err.find("did not have any dependent SDKs"), std::string::npos) << err;
  EXPECT_EQ(err.find("rror"), std::string::npos) << err;
  // This launch's report folder, with its metadata, binary images and internal log.
  const fs::path active = dir_ / "Caches" / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark" / "v5" / "reports" / "active";
  ASSERT_TRUE(fs::is_directory(active));
  std::vector<fs::path> folders(fs::directory_iterator(active), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  for (const char* file : {"metadata.crrecord", "binary_images.crrecord", "sdk.log"}) {
    EXPECT_TRUE(fs::is_regular_file(folders[0] / file)) << file;
  }
}

TEST_F(ProgramTest, WithoutTheSdksOptionsFileItSaysWhyAndEndsWithCodeOne) {
  // The program alone in a folder (a hard link, so that it finds its resources there): the SDK's
  // options file is not beside it.
  const fs::path alone = fs::path(BRIVEL_PROGRAM).parent_path() / ("alone-" + std::to_string(getpid()));
  fs::remove_all(alone);
  fs::create_directories(alone);
  fs::create_hard_link(BRIVEL_PROGRAM, alone / "brivel");
  const std::string command = (alone / "brivel").string() + " --data-dir " + dir_.string() + " --port 0 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  fs::remove_all(alone);
  ASSERT_TRUE(WIFEXITED(status)) << "it must end, not abort: " << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("brivel: the telemetry SDK cannot be configured: "), std::string::npos) << output;
  EXPECT_NE(output.find("TelemetryService-Info.plist"), std::string::npos) << output;
}

TEST_F(ProgramTest, DamagedFilesNeverStopItAndAreTold) {
  const fs::path standard = dir_ / "Preferences" / "standard.plist";
  const std::string good = binaryDictionary("lastPickedUserID", "0F6B4E1C-7A1D-4F3C-9B0E-2D7C1A5E8F90");
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: a folder in the file's place
  } cases[] = {
      {"a folder", std::nullopt},
      {"truncated", good.substr(0, good.size() - 12)},
      {"garbage", "bplist00 this is no property list \xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(standard);
    fs::remove_all(standard.string() + ".unreadable");
    if (c.bytes) {
      std::ofstream(standard, std::ios::binary) << *c.bytes;
    } else {
      fs::create_directories(standard / "inside");
    }
    Program program(dir_);
    ASSERT_NE(program.address().find("?secret="), std::string::npos) << "the program is not running";
    const std::string told = "set aside as " + standard.string() + ".unreadable";
    auto page = program.page();
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(told), std::string::npos) << "the page says what was set aside";
    std::string stderrText;
    EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
    EXPECT_NE(stderrText.find(told), std::string::npos) << stderrText;
    // Nothing is lost: the damaged file is kept as it was.
    if (c.bytes) {
      EXPECT_EQ(contents(standard.string() + ".unreadable"), *c.bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(standard.string() + ".unreadable/inside"));
    }
  }
}

// An empty store file and a damaged keychain are told like the other damaged files, and kept.
TEST_F(ProgramTest, AnEmptyStoreAndADamagedKeychainAreToldOnThePage) {
  std::ofstream(dir_ / "Brivel.store");
  std::ofstream(dir_ / "keychain.plist", std::ios::binary) << "bplist00 not a keychain \xff";
  Program program(dir_);
  auto page = program.page();
  ASSERT_TRUE(page) << "the program runs";
  const std::string store = "The empty file was set aside as " + (dir_ / "Brivel.store.empty").string();
  const std::string keychain = "set aside as " + (dir_ / "keychain.plist.corrupt").string();
  EXPECT_NE(page->find(store), std::string::npos) << *page;
  EXPECT_NE(page->find(keychain), std::string::npos) << *page;
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_NE(stderrText.find(store), std::string::npos) << stderrText;
  EXPECT_TRUE(fs::exists(dir_ / "Brivel.store.empty"));
  EXPECT_EQ(contents(dir_ / "keychain.plist.corrupt"), "bplist00 not a keychain \xff");
}

TEST_F(ProgramTest, TextThatIsNotUtf8IsReadAndWrittenBackReadable) {
  const fs::path standard = dir_ / "Preferences" / "standard.plist";
  std::ofstream(standard, std::ios::binary) << binaryDictionary("note", "caf\xE9");
  Program program(dir_);
  ASSERT_TRUE(program.page());
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  auto value = platform::decodePlist(contents(standard));
  ASSERT_TRUE(value) << "the settings file is still readable";
  ASSERT_NE(value->find("note"), nullptr);
  EXPECT_EQ(*value->find("note")->asString(), "caf\xEF\xBF\xBD");
  EXPECT_FALSE(fs::exists(standard.string() + ".unreadable"));
}

TEST_F(ProgramTest, AStoreWhoseJournalLostSavesIsRefusedWithItsReasonAndLeftAsItWas) {
  const fs::path store = dir_ / "Brivel.store";
  seedOneBill(store);
  const fs::path wal = store.string() + "-wal";
  const std::string journal = contents(wal);
  ASSERT_GT(journal.size(), 200u);
  fs::resize_file(wal, journal.size() - 100);
  const std::string before = contents(store) + contents(wal) + contents(store.string() + "-shm");

  Program program(dir_);
  auto page = program.page();
  ASSERT_TRUE(page) << "the program runs and shows why";
  EXPECT_NE(page->find("was not opened because its journal"), std::string::npos) << *page;
  EXPECT_EQ(page->find("reinstall"), std::string::npos);
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_NE(stderrText.find("was not opened because its journal"), std::string::npos) << stderrText;
  EXPECT_EQ(contents(store) + contents(wal) + contents(store.string() + "-shm"), before);
}

// The sqlite3 tool with a store open, having read it: it holds the store's lock until it ends,
// which closing its input makes it do.
class Sqlite3Tool {
 public:
  explicit Sqlite3Tool(const fs::path& store) : store_(store) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(input[0], 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("sqlite3", "sqlite3", store.c_str(), nullptr);
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    const std::string query = "SELECT count(*) FROM BillEntity;\n";
    if (write(input_, query.data(), query.size()) != static_cast<ssize_t>(query.size())) {
    }
  }
  ~Sqlite3Tool() { end(); }

  pid_t pid() const { return pid_; }
  // Waits until it holds the store's lock (this process holds none there); false once it ended
  // or after 60 s.
  bool holdsTheStore() const {
    for (int attempt = 0; attempt < 3000 && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; ++attempt) {
      const int fd = open(store_.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0x40000000;
      lock.l_len = 512;
      const bool held = fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == pid_;
      if (fd >= 0) close(fd);
      if (held) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void end() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path store_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Another program that has the store open (the sqlite3 tool, once it has read it) kept every
// start waiting and then had it say "database is locked": the page says at once which program
// has Brivel.store open and to close it, and the start after it was closed shows the bills.
TEST_F(ProgramTest, AStoreThatAnotherProgramHasOpenIsToldWithThatProgramsName) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "the sqlite3 tool is missing";
  const fs::path store = dir_ / "Brivel.store";
  seedOneBill(store, /*picked=*/true);
  Sqlite3Tool tool(store);
  ASSERT_TRUE(tool.holdsTheStore());
  {
    Program program(dir_);
    auto page = program.page();
    ASSERT_TRUE(page) << "the program runs and shows why";
    const std::string told = "another program (sqlite3, process " + std::to_string(tool.pid()) +
                             ") has Brivel.store open: close that program.";
    EXPECT_NE(page->find(told), std::string::npos) << *page;
    std::string stderrText;
    EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
    EXPECT_NE(stderrText.find(told), std::string::npos) << stderrText;
  }
  tool.end();
  Program program(dir_);
  auto page = program.page();
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Rent"), std::string::npos) << *page;
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
}

// On a disk mounted read-only (the system does so with a disk that reported errors) a store that
// the last run closed cleanly was refused as "read-only": its bills are shown, and the page says
// that saving is off.
TEST_F(ProgramTest, OnADiskMountedReadOnlyTheBillsAreShownWithSavingOff) {
  platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 32);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  const fs::path data = disk.path() / "data";
  ASSERT_NO_FATAL_FAILURE(leaveOneBillThenMountReadOnly(disk, data));
  Program program(data);
  auto page = program.page();
  ASSERT_TRUE(page) << "the program runs";
  EXPECT_NE(page->find("Rent"), std::string::npos) << *page;
  const std::string told = "Saving is off: the disk holding " + data.string() + " is read-only";
  EXPECT_NE(page->find(told), std::string::npos) << *page;
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_NE(stderrText.find(told), std::string::npos) << stderrText;
}

// On a read-only disk an add through the page is refused at once in the words of the notice that
// saving is off: the page never shows the bill, nothing is tried again or said to be kept, and
// the stop neither waits for saves nor keeps anything elsewhere.
TEST_F(ProgramTest, OnADiskMountedReadOnlyAnAddThroughThePageIsRefusedAtOnceAndSaid) {
  platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 32);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  const fs::path data = disk.path() / "data";
  const fs::path state = dir_ / "state";
  const Program::Launch launch{.environment = {{"XDG_STATE_HOME", state.string()}}};
  ASSERT_NO_FATAL_FAILURE(leaveOneBillThenMountReadOnly(disk, data, launch));
  Program program(data, {}, Program::Output::Read, launch);
  Page page(program, "read-only-test");
  ASSERT_TRUE(page.opened()) << program.errors();
  const std::string told = "Saving is off: the disk holding " + data.string() + " is read-only";
  std::vector<std::string> refusals;
  std::string statuses;
  for (const auto& [id, event, value] : std::vector<std::tuple<std::string, const char*, std::optional<std::string>>>{
           {"addBill", "tap", std::nullopt},
           {"billName", "set", "Memo"},
           {"billCost", "set", "12.50"},
           {"saveBill", "tap", std::nullopt}}) {
    std::string error;
    const int status = page.post(id, event, value, false, &error);
    statuses += id + " " + std::to_string(status) + "; ";
    if (status >= 500) refusals.push_back(error);
  }
  ASSERT_FALSE(refusals.empty()) << "the add was answered as saved: " << statuses << page.html();
  for (const std::string& refusal : refusals) EXPECT_NE(refusal.find(told), std::string::npos) << refusal;
  page.post("close", "tap", {}, /*last=*/true);
  EXPECT_EQ(page.html().find("Memo"), std::string::npos) << page.html();
  EXPECT_NE(page.html().find("Rent"), std::string::npos) << page.html();
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_EQ(stderrText.find("not saved yet"), std::string::npos) << stderrText;
  EXPECT_EQ(stderrText.find("were kept in"), std::string::npos) << stderrText;
  EXPECT_FALSE(fs::exists(state)) << "something was kept elsewhere";
  EXPECT_EQ(app::storedBillNames(data / "Brivel.store"), std::vector<std::string>{"Rent"});
}

// On a read-only disk every change through the page is refused in the words of the notice that
// saving is off, however many came before it: a refused delete, an edit, a rename and an add,
// in several orders, each sequence in a run of its own: the screens go on holding objects the
// store knows after a refusal, so a later change cannot be answered as saved, shown, and lost.
// After each refusal the page shows the bill as stored, and so does a reload; after the stop the
// store holds what it held.
TEST_F(ProgramTest, OnADiskMountedReadOnlyNoChangeThroughThePageIsEverAnsweredAsSaved) {
  platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 32);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  const fs::path data = disk.path() / "data";
  ASSERT_NO_FATAL_FAILURE(leaveOneBillThenMountReadOnly(disk, data));
  const std::string told = "Saving is off: the disk holding " + data.string() + " is read-only";
  // What no list may show once a change is refused (the seeded bill is Rent at $900.00).
  const std::vector<std::string> unsaved{"777.00", "888.00", "Renamed", "Memo"};

  struct Step {
    std::string id;
    const char* event = "tap";
    std::optional<std::string> value{};
    bool saves = false;  // the step asks for a save: it must be refused
  };
  const Step openRent{"billRow"}, update{"updateBill", "tap", std::nullopt, true};
  const auto set = [](const char* id, const char* value) { return Step{id, "set", std::string(value)}; };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool sheet;  // ends on a sheet (closed by its close button) rather than a pushed screen
  } sequences[] = {
      {"a refused delete, then a cost edit",
       {{"deleteBill"}, {"confirmDelete", "tap", std::nullopt, true}, openRent, set("billCost", "777"), update},
       false},
      {"a rename", {openRent, set("billName", "Renamed"), update}, false},
      {"a cost, then a rename", {openRent, set("billCost", "777"), update, set("billName", "Renamed"), update}, false},
      {"two costs", {openRent, set("billCost", "777"), update, set("billCost", "888"), update}, false},
      {"an add, twice",
       {{"addBill"}, set("billName", "Memo"), set("billCost", "12.50"), {"saveBill", "tap", std::nullopt, true},
        set("billName", "Memo 2"), {"saveBill", "tap", std::nullopt, true}},
       true},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    Program program(data);
    Page page(program, "read-only-sequences");
    ASSERT_TRUE(page.opened()) << program.errors();
    ASSERT_NE(page.html().find("Rent"), std::string::npos) << page.text();
    // A step the page does not offer (a row gone) ends the sequence: what follows cannot be done.
    bool offered = true;
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.id + (step.value ? " " + *step.value : std::string()));
      std::string error;
      const int status = page.post(step.id, step.event, step.value, false, &error);
      if (!step.saves) {
        offered = status == 200;
        if (!offered) {
          ADD_FAILURE() << "answered " << status << " on the page " << page.text();
          break;
        }
        continue;
      }
      EXPECT_GE(status, 500) << "the change was answered as saved: " << page.text();
      EXPECT_NE(error.find(told), std::string::npos) << error;
      EXPECT_EQ(page.html().find(">Saved<"), std::string::npos) << "the page says it was saved: " << page.text();
    }
    if (offered) EXPECT_EQ(sequence.sheet ? page.post("close", "tap", {}, /*last=*/true) : page.back(), 200);
    // The list as the page shows it, and as a reload shows it: the bill as stored.
    const std::string reloaded = program.page().value_or("");
    for (const auto& [shown, how] : {std::pair{&page.html(), "as shown"}, std::pair{&reloaded, "reloaded"}}) {
      SCOPED_TRACE(how);
      EXPECT_NE(shown->find(">Rent<"), std::string::npos) << page.text();
      EXPECT_NE(shown->find("900.00<"), std::string::npos) << page.text();
      for (const std::string& text : unsaved) EXPECT_EQ(shown->find(text), std::string::npos) << text;
    }
    std::string stderrText;
    EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
    EXPECT_EQ(stderrText.find("not saved yet"), std::string::npos) << stderrText;
    EXPECT_EQ(app::storedBills(data / "Brivel.store"), std::vector<std::string>{"Rent 900.00"});
  }
}

// The store opens before the SDK starts, so that on a nearly full disk the store's journal takes
// the blocks it needs before crash reporting's start-up writes take the last free ones: the
// store's word on a file it refuses comes before the SDK's line on its configuration.
TEST_F(ProgramTest, TheStoreOpensBeforeTheSdkStarts) {
  std::ofstream(dir_ / "Brivel.store", std::ios::binary) << std::string(4096, 'x');
  Program program(dir_);
  ASSERT_TRUE(program.page());
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  const size_t refused = stderrText.find("The file is not a store");
  const size_t configured = stderrText.find("telemetry SDK configured");
  ASSERT_NE(refused, std::string::npos) << stderrText;
  ASSERT_NE(configured, std::string::npos) << stderrText;
  EXPECT_LT(refused, configured) << stderrText;
}

// Without a runtime folder of its own the recovery journal sits in a temporary folder shared
// with other users: a name made there first by another is not read, and the page says so.
TEST_F(ProgramTest, ARecoveryFolderPlantedByAnotherIsNotReadAndThePageSaysSo) {
  const fs::path runtime = dir_.parent_path() / (dir_.filename().string() + "-runtime");
  const fs::path elsewhere = runtime / "elsewhere";
  const fs::path root = runtime / ("brivel-recovery-" + std::to_string(::geteuid()));
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Program program(dir_);
  before ? ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");

  auto page = program.page();
  ASSERT_TRUE(page) << "the program runs";
  const std::string told = "Brivel did not look for changes kept when it last stopped: " + root.string() +
                           " is not a private folder of this user";
  EXPECT_NE(page->find(told), std::string::npos) << *page;
  std::string err;
  EXPECT_EQ(program.stop(err), 0) << err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(root));
  fs::remove_all(runtime);
}

// A download file that a run which ended without its stop left (a crash) goes at the next start,
// whether or not that run downloads anything; one of a program still running stays.
TEST_F(ProgramTest, TheStartRemovesTheDownloadFilesACrashLeft) {
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const fs::path caches = dir_ / "Caches";
  fs::create_directories(caches);
  const std::string left = "brivel-download-" + std::to_string(ended) + "-Ab12Cd";
  const std::string running = "brivel-download-" + std::to_string(::getpid()) + "-Ef34Gh";
  std::ofstream(caches / left) << "part of a reply";
  std::ofstream(caches / running) << "";

  Program program(dir_);
  ASSERT_TRUE(program.page()) << program.errors();
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_FALSE(fs::exists(caches / left));
  EXPECT_TRUE(fs::exists(caches / running));
}

// Two programs on one folder would number rows twice over: the second refuses, says which
// process has the folder and where its page is, and changes nothing there.
TEST_F(ProgramTest, ASecondStartOnTheSameDataFolderRefusesAndTouchesNothing) {
  Program first(dir_);
  ASSERT_NE(first.address().find("http://127.0.0.1:"), std::string::npos) << "the program did not start";
  // What a second start could change: the holder's lock file, and which files are there.
  auto snapshot = [&] {
    std::string all = contents(dir_ / "brivel.lock") + "\n";
    for (const auto& entry : fs::directory_iterator(dir_)) all += entry.path().filename().string() + "\n";
    return all;
  };
  // The first one's own start-up writes settle first.
  std::string before = snapshot();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(1s);
    std::string now = snapshot();
    if (now == before) break;
    before = std::move(now);
  }

  Program second(dir_);
  std::string secondErr;
  EXPECT_EQ(second.stop(secondErr), 1) << secondErr;
  EXPECT_TRUE(second.address().empty());
  EXPECT_NE(secondErr.find("Brivel is already running with this data folder (process " +
                           std::to_string(first.pid()) + ")."),
            std::string::npos)
      << secondErr;
  EXPECT_NE(secondErr.find(first.address()), std::string::npos) << secondErr;
  EXPECT_EQ(snapshot(), before) << "the second start changed the folder";

  // Once the first has ended, the folder is free again.
  std::string firstErr;
  EXPECT_EQ(first.stop(firstErr), 0) << firstErr;
  Program third(dir_);
  EXPECT_NE(third.address().find("http://127.0.0.1:"), std::string::npos);
}

// The lock file only says who holds the folder: deleting it while the program runs lets no
// second program in.
TEST_F(ProgramTest, DeletingTheLockFileWhileItRunsLetsNoSecondStartIn) {
  Program first(dir_);
  ASSERT_NE(first.address().find("http://127.0.0.1:"), std::string::npos) << "the program did not start";
  ASSERT_TRUE(fs::remove(dir_ / "brivel.lock"));

  Program second(dir_);
  std::string secondErr;
  EXPECT_EQ(second.stop(secondErr), 1) << secondErr;
  EXPECT_TRUE(second.address().empty());
  EXPECT_NE(secondErr.find("Brivel is already running with this data folder"), std::string::npos) << secondErr;

  ASSERT_TRUE(first.page()) << "the first one still serves its page";
  std::string firstErr;
  EXPECT_EQ(first.stop(firstErr), 0) << firstErr;
}

// The page's address with its secret opens the page: it must not outlive the program in the
// data folder, which backups and syncs copy.
TEST_F(ProgramTest, AfterACleanEndNoFileInTheDataFolderHoldsThePagesSecret) {
  Program program(dir_);
  ASSERT_TRUE(program.page());
  ASSERT_FALSE(program.secret().empty());
  std::string err;
  EXPECT_EQ(program.stop(err), 0) << err;
  EXPECT_FALSE(fs::exists(dir_ / "brivel.lock"));
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(contents(entry.path()).find(program.secret()), std::string::npos) << entry.path();
    }
  }
}

// A lock file left by a program that was killed names a process that has ended: a start
// refused while the folder's holder has not yet said who it is never tells that one's page.
TEST_F(ProgramTest, ALockFileLeftByAKilledProgramIsNeverTold) {
  std::string killedAddress;
  pid_t killedPid = -1;
  {
    Program killed(dir_);
    ASSERT_TRUE(killed.page());
    killedAddress = killed.address();
    killedPid = killed.pid();
    ASSERT_TRUE(killed.signalAndWait(SIGKILL, 10s));
  }
  ASSERT_NE(contents(dir_ / "brivel.lock").find(killedAddress), std::string::npos) << "what a kill leaves";

  // By now another program may have the killed one's process ID: a live process of this
  // user's that holds nothing of the folder (made before the locks below, so that it shares
  // none of their descriptors).
  int wait[2];
  ASSERT_EQ(::pipe2(wait, O_CLOEXEC), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    char byte;
    ::close(wait[1]);
    (void)!::read(wait[0], &byte, 1);
    _exit(0);
  }
  ::close(wait[0]);
  const std::string left = contents(dir_ / "brivel.lock");
  std::string reused = left;
  reused.replace(reused.find("pid ") + 4, std::to_string(killedPid).size(), std::to_string(other));

  // Held as a program holds it between taking the lock and writing who it is (the lock file
  // is locked too, as a program that locked the file instead of the folder would).
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int file = ::open((dir_ / "brivel.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::flock(file, LOCK_EX | LOCK_NB), 0);
  for (const auto& [name, text, pid] : {std::tuple{"its process has ended", left, killedPid},
                                        std::tuple{"its process ID is another live process's", reused, other}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir_ / "brivel.lock", std::ios::binary | std::ios::trunc) << text;
    Program refused(dir_);
    std::string err;
    EXPECT_EQ(refused.stop(err), 1) << err;
    EXPECT_NE(err.find("Brivel is already running with this data folder (process unknown)."), std::string::npos)
        << err;
    EXPECT_EQ(err.find(killedAddress), std::string::npos) << err;
    EXPECT_EQ(err.find("(process " + std::to_string(pid) + ")"), std::string::npos) << err;
  }
  ::close(file);
  ::close(folder);
  ::close(wait[1]);
  ::waitpid(other, nullptr, 0);
}

// The lock file holds the page's address with its secret: however the folder was moved while
// the program ran (the folder or one above it renamed), a clean end removes it where it is now.
TEST_F(ProgramTest, AfterTheFolderOrAParentIsRenamedWhileItRunsACleanEndLeavesNoSecret) {
  const fs::path parent = dir_ / "parent";
  const fs::path data = parent / "data";
  struct Move {
    const char* name;
    fs::path from, to;
  };
  for (const Move& move : {Move{"the data folder renamed", data, parent / "data-moved"},
                           Move{"a parent renamed", parent, dir_ / "parent-moved"}}) {
    SCOPED_TRACE(move.name);
    fs::remove_all(parent);
    fs::remove_all(dir_ / "parent-moved");
    fs::create_directories(data);
    Program program(data);
    ASSERT_TRUE(program.page()) << program.errors();
    fs::rename(move.from, move.to);
    const fs::path now = move.to / fs::relative(data, move.from);
    ASSERT_NE(contents(now / "brivel.lock").find(program.secret()), std::string::npos);

    std::string err;
    EXPECT_NE(program.stop(err), -1) << err;
    EXPECT_FALSE(fs::exists(now / "brivel.lock"));
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(contents(entry.path()).find(program.secret()), std::string::npos) << entry.path();
      }
    }
  }
}

// Where the data folder cannot be flocked (flock emulated with byte-range locks needs a
// descriptor open for writing, which a folder never is), the lock file, open for writing, holds
// it: a second start is refused and names the first, and the first's data stays whole.
TEST_F(ProgramTest, WhereTheFolderCannotBeFlockedTheLockFileKeepsASecondStartOut) {
  seedOneBill(dir_ / "Brivel.store");
  Program first(dir_, {}, Program::Output::Read, withFlockFailure("byte-range"));
  ASSERT_NE(first.address().find("http://127.0.0.1:"), std::string::npos) << first.errors();

  Program second(dir_, {}, Program::Output::Read, withFlockFailure("byte-range"));
  std::string secondErr;
  EXPECT_EQ(second.stop(secondErr), 1) << secondErr;
  EXPECT_TRUE(second.address().empty());
  EXPECT_NE(secondErr.find("Brivel is already running with this data folder (process " +
                           std::to_string(first.pid()) + "). Its page: " + first.address()),
            std::string::npos)
      << secondErr;

  ASSERT_TRUE(first.page()) << "the first one still serves its page";
  std::string firstErr;
  EXPECT_EQ(first.stop(firstErr), 0) << firstErr;
  EXPECT_EQ(app::storedBillNames(dir_ / "Brivel.store"), std::vector<std::string>{"Rent"});
  EXPECT_FALSE(fs::exists(dir_ / "brivel.lock"));

  // Free again once the first has ended.
  Program third(dir_, {}, Program::Output::Read, withFlockFailure("byte-range"));
  EXPECT_NE(third.address().find("http://127.0.0.1:"), std::string::npos) << third.errors();
}

// Running unlocked would let a second program in: where no lock can be taken at all, the
// program says why and does not start, touching nothing.
TEST_F(ProgramTest, WhereNoLockCanBeTakenItDoesNotStartAndSaysWhy) {
  Program program(dir_, {}, Program::Output::Read, withFlockFailure("no-locks"));
  std::string err;
  EXPECT_EQ(program.stop(err), 1) << err;
  EXPECT_TRUE(program.address().empty());
  EXPECT_NE(err.find("brivel: The data folder cannot be locked for this program. Locking the folder failed: "
                     "No locks available (" +
                     dir_.string() + ")."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Brivel does not start without the lock"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "Brivel.store"));
}

TEST_F(ProgramTest, ThePageWithoutTheSecretShowsHowToOpenBrivelAndTheDataIsPrivate) {
  // Left by a write that a kill interrupted in an earlier run.
  const fs::path stale = dir_ / "Preferences" / ".standard.plist.tmp-Xy12Zq";
  std::ofstream(stale) << "half a file";
  Program program(dir_);
  EXPECT_FALSE(fs::exists(stale)) << "swept at start";
  ASSERT_NE(program.address().find("?secret="), std::string::npos);
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(30, 0);
  auto bare = client.Get("/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  EXPECT_NE(bare->body.find("Open Brivel from its address"), std::string::npos);
  EXPECT_EQ(bare->body.find("brivel-token"), std::string::npos);
  ASSERT_TRUE(program.page());
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "Brivel.store").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Checkpointed at exit: the journal holds nothing.
  EXPECT_FALSE(fs::exists(dir_ / "Brivel.store-wal") && fs::file_size(dir_ / "Brivel.store-wal") > 0);
}

// The shipped program (its file and resources) and a data folder for `user`, in a folder
// others may enter, which a private temporary folder (one made by mktemp -d, say) would keep
// them out of: then it goes in /tmp.
struct ShippedForAnotherUser {
  explicit ShippedForAnotherUser(std::pair<uid_t, gid_t> user)
      : root("brivel-other-user", othersMayEnter(fs::temp_directory_path()) ? fs::temp_directory_path() : fs::path("/tmp")) {
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(shipped);
    for (const auto& entry : fs::directory_iterator(fs::path(BRIVEL_PROGRAM).parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name == "brivel" || name == "web" || entry.path().extension() == ".plist") {
        fs::copy(entry.path(), shipped / name, fs::copy_options::recursive);
      }
    }
    fs::permissions(shipped, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(data / "Preferences");
    chowned = chown(data.c_str(), user.first, user.second) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      chowned = chown(entry.path().c_str(), user.first, user.second) == 0 && chowned;
    }
  }

  static bool othersMayEnter(fs::path folder) {
    for (folder = fs::absolute(folder);; folder = folder.parent_path()) {
      std::error_code error;
      const fs::perms perms = fs::status(folder, error).permissions();
      if (error || (perms & fs::perms::others_exec) == fs::perms::none) return false;
      if (folder == folder.root_path()) return true;
    }
  }

  platform::testing::TempDirectory root;
  const fs::path shipped = root.path() / "shipped";
  const fs::path data = root.path() / "data";
  bool chowned = false;
};

// A program whose file others may run but not read (mode 0711, run by another user) cannot
// read its own executable, so crash reporting cannot tell which build runs. With settings an
// earlier launch cached it still starts and serves its page; crash reporting stays off and
// says why.
TEST_F(ProgramTest, AnExecuteOnlyProgramRunByAnotherUserStartsOverCachedSettings) {
  if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::pair<uid_t, gid_t> user{nobody->pw_uid, nobody->pw_gid};

  // The shipped program: its file and resources in a folder others may enter, which a private
  // temporary folder (one made by mktemp -d, say) would keep them out of: then it goes in /tmp.
  ShippedForAnotherUser root(user);
  ASSERT_TRUE(root.chowned);
  const fs::path& shipped = root.shipped;
  const fs::path& data = root.data;

  platform::LoopbackServer server;
  serveSettings(server,
                std::make_shared<const std::string>(R"({"cache_duration": 86400, "features": {"collect_reports": true}})"));
  const fs::path endpoints = root.root.path() / "endpoints.plist";
  writeEndpoints(endpoints, server.baseURL());
  fs::permissions(endpoints, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::vector<std::string> arguments{"--sdk-endpoints", endpoints.string(), "-TELLoggerForceSTDERR"};
  const Program::Launch launch{.program = (shipped / "brivel").string(), .user = user};
  const fs::path settings = data / "Caches" / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark" / "v5" / "settings";

  {
    // The earlier launch, of a program the user may still read: it fetches and caches settings.
    Program earlier(data, arguments, Program::Output::Read, launch);
    ASSERT_NE(earlier.address().find("?secret="), std::string::npos) << earlier.errors();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(settings / "cache-key.json") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::string stderrText;
    EXPECT_EQ(earlier.stop(stderrText), 0) << stderrText;
    ASSERT_TRUE(fs::exists(settings / "settings.json")) << stderrText;
    ASSERT_TRUE(fs::exists(settings / "cache-key.json")) << stderrText;
  }
  const size_t fetches = server.requestCount();

  fs::permissions(shipped / "brivel", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Program program(data, arguments, Program::Output::Read, launch);
  ASSERT_NE(program.address().find("?secret="), std::string::npos) << "the program did not start: " << program.errors();
  EXPECT_TRUE(program.page());
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_NE(stderrText.find("could not be read to identify this build"), std::string::npos) << stderrText;
  EXPECT_NE(stderrText.find("Crash reporting could not be initialized"), std::string::npos) << stderrText;
  // The cached settings are kept for a launch that can use them; nothing was fetched.
  EXPECT_TRUE(fs::exists(settings / "settings.json"));
  size_t settingsFetches = 0;
  for (const auto& request : server.requests()) settingsFetches += request.path.ends_with("/settings");
  EXPECT_EQ(settingsFetches, 1u) << fetches << " requests before the second launch";
}

// A settings reply far larger than any settings document (8 MB from a loopback server, eight
// times the most a document may have) is refused as it arrives, so nothing of it is saved for
// the next start to read; a document that large saved by an earlier version is set aside unread
// at the next start.
TEST_F(ProgramTest, ASettingsReplyFarPastTheLimitIsRefusedAndNeverReadAtStart) {
  platform::LoopbackServer server;
  const auto huge = std::make_shared<const std::string>("{" + std::string(8'000'000, ' ') + "}");
  serveSettings(server, huge);
  const fs::path endpoints = dir_ / "endpoints.plist";
  writeEndpoints(endpoints, server.baseURL());
  const std::vector<std::string> arguments{"--sdk-endpoints", endpoints.string(), "-TELLoggerForceSTDERR"};
  const fs::path settings = dir_ / "Caches" / "vid.orozevoziri.zove" / "ruv.vantoru.Duvenmark" / "v5" / "settings";
  const auto largestFileIn = [](const fs::path& folder) {
    uintmax_t largest = 0;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return largest;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) largest = std::max<uintmax_t>(largest, entry.file_size());
    }
    return largest;
  };

  {
    Program program(dir_, arguments);
    ASSERT_TRUE(program.page());
    EXPECT_TRUE(program.waitForErrors("Failed to download settings.", 60s)) << program.errors();
    std::string stderrText;
    EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  }
  EXPECT_FALSE(fs::exists(settings / "settings.json"));
  EXPECT_LE(largestFileIn(dir_ / "Caches"), 1024u * 1024u) << "a part of the reply was kept";

  // What a version without the limit saved: set aside whole, never parsed.
  fs::create_directories(settings);
  std::ofstream(settings / "settings.json", std::ios::binary) << *huge;
  Program program(dir_, arguments);
  ASSERT_TRUE(program.page());
  EXPECT_TRUE(program.waitForErrors("set aside as", 60s)) << program.errors();
  std::string stderrText;
  EXPECT_EQ(program.stop(stderrText), 0) << stderrText;
  EXPECT_FALSE(fs::exists(settings / "settings.json"));
  EXPECT_EQ(fs::file_size(settings / "settings.json.too-large"), huge->size());
}

// Under a limit on its tasks (threads count) or on its address space the program serves its
// page, or says in one line that a thread it needs cannot be started and exits 1; it never
// aborts. The task limit holds for a user of the test's choosing with no other processes (root
// is not held to it); the address-space limit is beyond a sanitizer's shadow memory.
TEST(ProgramLimitsTest, ServesItsPageOrSaysWhyUnderLimitsOnThreadsAndAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  struct Case {
    const char* name;
    int resource;
    rlim_t limit;
    bool mustServe;
  };
  const Case cases[] = {
      {"2 GB of address space", RLIMIT_AS, rlim_t{2'000'000} * 1024, true},
      {"1 task", RLIMIT_NPROC, 1, false},
      {"4 tasks", RLIMIT_NPROC, 4, false},
      {"8 tasks", RLIMIT_NPROC, 8, false},
      {"16 tasks", RLIMIT_NPROC, 16, true},
  };
  // A user no other process runs as, so that the task count is the program's alone.
  const uid_t id = 61000 + static_cast<uid_t>(getpid() % 3000);
  const std::pair<uid_t, gid_t> user{id, id};
  for (const Case& limited : cases) {
    SCOPED_TRACE(limited.name);
    if (limited.resource == RLIMIT_AS && kSanitized) continue;
    if (limited.resource == RLIMIT_NPROC && geteuid() != 0) continue;
    ShippedForAnotherUser root(user);
    ASSERT_TRUE(root.chowned);
    app::ProgramLaunch launch{.program = (root.shipped / "brivel").string(), .limits = {{limited.resource, limited.limit}}};
    if (limited.resource == RLIMIT_NPROC) {
      launch.user = user;
      // A leak check at the end needs a task of its own, which the limit may not leave.
      launch.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    }
    Program program(root.data, {}, Program::Output::Read, launch);
    if (!program.address().empty()) {
      EXPECT_TRUE(program.page()) << "the address was printed but the page is not served: " << program.errors();
      continue;  // the program is killed as it goes
    }
    EXPECT_FALSE(limited.mustServe) << "it should have started: " << program.errors();
    const std::optional<int> status = program.signalAndWait(0, 60s);
    ASSERT_TRUE(status) << "it neither served its page nor ended: " << program.errors();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status << ": " << program.errors();
    std::string told = program.errors();
    while (!told.empty() && told.back() == '\n') told.pop_back();
    const std::string lastLine = told.substr(told.rfind('\n') + 1);
    EXPECT_TRUE(lastLine.starts_with("brivel: ")) << told;
    EXPECT_NE(lastLine.find("thread"), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace brivel
