// The program's stop when its store cannot save: the changes go to the recovery journal, nothing
// writes them into the store after that (not even the save at exit), and the next start puts
// them back once, wherever it is started from.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Brivel/app/data_folder.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/brivel_model_container.h"
#include "Brivel/model/profile_entity.h"
#include "platform/data/recovery_journal.h"
#include "platform/data/tests/failing_disk.h"
#include "platform/data/tests/small_disk.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/paths.h"
#include "platform/testing/temp_directory.h"
#include "program.h"
#include "sdk-core/testing/endpoints_file.h"
#include "sdk-core/testing/rest_peer.h"
#include "stored_bills.h"
#include "transport/upload/testing/log_collector.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using app::Program;
using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data_); }

  // The names of the bills in the store, sorted.
  std::vector<std::string> billNames() { return app::storedBillNames(store_); }

  struct Stop {
    std::string said;  // on standard error
    bool saved = false;  // what saveAtStop answered
  };

  // What a run whose stop cannot save leaves, run in a child process with `variables` and from
  // `workingDirectory`: "Rent" saved, then "Water" added and the stop's saves failing where
  // `fails` says (every one by default), and saves going through again as the process exits
  // (space was freed).
  Stop stop(const Variables& variables, const fs::path& workingDirectory,
            std::function<bool(platform::SaveStep)> fails = [](platform::SaveStep) { return true; }) {
    const fs::path said = directory_.path() / "stop-stderr";
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      const int errors = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (errors < 0 || ::dup2(errors, 2) < 0 || ::chdir(workingDirectory.c_str()) != 0) _exit(2);
      for (const auto& [name, value] : variables) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
      }
      platform::FileLocations::setDataDirectory(data_);
      auto container = BrivelModelContainer::sharedContainer();
      if (!container) _exit(3);
      platform::ModelContext& context = container->mainContext();
      auto profile = std::make_shared<ProfileEntity>();
      profile->setName("Household");
      context.insert(profile);
      context.insert(BillEntity::make({.name = "Rent", .cost = 900, .profile = profile}));
      if (!context.save().ok()) _exit(4);
      context.insert(BillEntity::make({.name = "Water", .cost = 40, .profile = profile}));
      context.setSaveFaultInjection(fails);
      const bool saved = app::saveAtStop(*container, std::chrono::seconds(0));
      context.setSaveFaultInjection({});
      // exit, not _exit: what the program runs at its exit runs.
      std::exit(saved ? 5 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 5))
        << status << ": " << contents(said);
    return {contents(said), WIFEXITED(status) && WEXITSTATUS(status) == 5};
  }

  // The first page of the program started on the data folder with `variables`, once it has
  // stopped cleanly (empty when it showed none).
  std::string pageOfAStart(const Variables& variables) {
    Program next(data_, {}, Program::Output::Read, {.environment = variables});
    const std::optional<std::string> page = next.page();
    EXPECT_TRUE(page) << next.errors();
    std::string err;
    EXPECT_EQ(next.stop(err), 0) << err;
    return page.value_or(std::string());
  }

  // A run of the program's start and stop in a child with `variables`: the store opened as the
  // program opens it (a kept journal put back or taken up), `body`, then the stop's save, kept
  // in the recovery journal when it fails; saves fail as on a full disk under SQLite where
  // `simulatedFullDisk` says. Answers the child's exit status: 0 when the stop kept the changes
  // in the journal, 4 when they are saved, the body's own status when not 0.
  enum class TakeUp { AsTheProgram, Failing };
  int run(const Variables& variables, const std::function<int(platform::ModelContext&)>& body,
          bool simulatedFullDisk = false, TakeUp takeUp = TakeUp::AsTheProgram) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (const auto& [name, value] : variables) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
      }
      // SQLite read the temporary folder from the environment when this process started it;
      // a program started with these variables would use theirs.
      if (const char* temporary = std::getenv("SQLITE_TMPDIR")) sqlite3_temp_directory = sqlite3_mprintf("%s", temporary);
      std::optional<platform::testing::FailingDisk> disk;
      if (simulatedFullDisk) disk.emplace(fs::canonical(data_)).failWith(ENOSPC);
      platform::FileLocations::setDataDirectory(data_);
      std::shared_ptr<platform::ModelContainer> container;
      if (takeUp == TakeUp::AsTheProgram) {
        container = app::openStoreAtStart();
      } else {
        // openStoreAtStart's steps, with the take-up of a kept journal failing.
        const fs::path root = platform::recoveryJournalRoot();
        platform::replayRecoveryJournal(store_, root);
        container = BrivelModelContainer::sharedContainer();
        if (container) container->setLoadFaultInjection([] { return true; });
        if (container) platform::takeUpRecoveryJournal(*container, root);
      }
      if (!container) _exit(3);
      const int status = body(container->mainContext());
      if (status != 0) _exit(status);
      _exit(app::saveAtStop(*container, std::chrono::seconds(0)) ? 4 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A first run's body: the profile "Household" with the bill "Rent".
  static int household(platform::ModelContext& context) {
    auto profile = std::make_shared<ProfileEntity>();
    profile->setName("Household");
    context.insert(profile);
    context.insert(BillEntity::make({.name = "Rent", .cost = 900, .profile = profile}));
    return 0;
  }
  // A run's body that adds the bill `name` to the profile.
  static std::function<int(platform::ModelContext&)> adding(std::string name) {
    return [name](platform::ModelContext& context) {
      context.insert(
          BillEntity::make({.name = name, .cost = 500, .profile = context.fetch<ProfileEntity>().front()}));
      return 0;
    };
  }

  std::string stopThatCannotSave(const Variables& variables, const fs::path& workingDirectory) {
    Stop stopped = stop(variables, workingDirectory);
    EXPECT_FALSE(stopped.saved) << stopped.said;
    return stopped.said;
  }

  platform::testing::TempDirectory directory_{"brivel-stop"};
  // The data folder and its store (a test may put them on a disk of its own).
  fs::path data_ = directory_.path() / "data";
  fs::path store_ = data_ / "Brivel.store";
  const std::string recoveryName_ = "brivel-recovery-" + std::to_string(::geteuid());
};

// Kept in the journal, the changes are not saved again at exit: the next start then finds the
// store as the journal was made over, puts them back and says so; nothing is set aside and
// the bill is there once.
TEST_F(StopTest, ChangesKeptAtAStopAreNotSavedAtExitAndComeBackOnceAtTheNextStart) {
  const fs::path runtime = directory_.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}};

  const std::string said = stopThatCannotSave(variables, directory_.path());
  EXPECT_NE(said.find("They were kept in " + (runtime / recoveryName_).string() + "/store-"), std::string::npos)
      << said;
  EXPECT_EQ(billNames(), std::vector<std::string>{"Rent"}) << "saved behind the journal's back at exit";

  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("not put back"), std::string::npos) << page;
  EXPECT_TRUE(fs::is_empty(runtime / recoveryName_)) << "a journal or a copy set aside is left";
  EXPECT_EQ(billNames(), (std::vector<std::string>{"Rent", "Water"}));
}

// Two runs in a row on a full disk, each stop keeping its changes: the second start cannot put
// the first one's back, shows them, and its stop keeps them with its own; once there is room the
// program's start puts back both, and says so.
TEST_F(StopTest, TwoStopsInARowOnAFullDiskBothComeBackOnceThereIsRoom) {
  const fs::path runtime = directory_.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}};
  ASSERT_EQ(run(variables,
                [](platform::ModelContext& context) {
                  auto profile = std::make_shared<ProfileEntity>();
                  profile->setName("Household");
                  context.insert(profile);
                  context.insert(BillEntity::make({.name = "Rent", .cost = 900, .profile = profile}));
                  return context.save().ok() ? 0 : 5;
                }),
            4);
  for (const char* bill : {"A0", "B0"}) {
    SCOPED_TRACE(bill);
    EXPECT_EQ(run(variables,
                  [bill](platform::ModelContext& context) {
                    // The second run sees what the first one kept.
                    const size_t kept = std::string(bill) == "B0" ? 2 : 1;
                    if (context.fetch<BillEntity>().size() != kept) return 6;
                    context.insert(BillEntity::make(
                        {.name = bill, .cost = 500, .profile = context.fetch<ProfileEntity>().front()}));
                    return 0;
                  },
                  /*simulatedFullDisk=*/true),
              0);
  }

  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "B0", "Rent"}));
  EXPECT_TRUE(fs::is_empty(runtime / recoveryName_)) << "a journal or a copy set aside is left";
}

// A private runtime folder of the test's, where the journals go.
fs::path privateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// Whether a data notice holds `text`.
bool told(const std::string& text) {
  for (const platform::DataNotice& notice : platform::DataNotices::shared().all()) {
    if (notice.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Adds `count` copies of the store's bill with the lowest key, numbered after it, straight in
// SQL (a large store in a moment).
void addCopiesOfTheFirstBill(const fs::path& store, int count) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  std::vector<std::string> columns;
  sqlite3_stmt* info = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA table_info(\"BillEntity\")", -1, &info, nullptr);
  while (sqlite3_step(info) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    if (name != "pk") columns.push_back("\"" + name + "\"");
  }
  sqlite3_finalize(info);
  std::string list;
  for (const std::string& column : columns) list += ", " + column;
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
      ") INSERT INTO \"BillEntity\" (pk" + list + ") SELECT (SELECT max(pk) FROM \"BillEntity\") + i" + list +
      " FROM n, (SELECT * FROM \"BillEntity\" ORDER BY pk LIMIT 1)";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// A large store on a full disk that also holds the temporary folder (one disk for the data and
// /var/tmp, the usual computer): two runs in a row keep their changes at their stops, the
// second start shows the first one's (its comparison of the kept copy with the store needs no
// temporary file), and once there is room every bill is back.
TEST_F(StopTest, ALargeStoresKeptChangesComeBackWhenTheTemporaryFolderIsOnTheFullDisk) {
  for (const int bills : {20000, 50000}) {
    SCOPED_TRACE(std::to_string(bills) + " bills");
    platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Tmpfs, 64);
    if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
    data_ = disk.path() / "data";
    store_ = data_ / "Brivel.store";
    const fs::path temporary = disk.path() / "tmp";
    fs::create_directories(data_);
    fs::create_directories(temporary);
    const fs::path runtime = privateFolder(directory_.path() / ("runtime-" + std::to_string(bills)));
    const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()},
                                 {"TMPDIR", temporary.string()},
                                 {"SQLITE_TMPDIR", temporary.string()}};
    ASSERT_EQ(run(variables, household), 4);
    addCopiesOfTheFirstBill(store_, bills - 1);
    disk.fill();
    for (const char* bill : {"A0", "B0"}) {
      SCOPED_TRACE(bill);
      EXPECT_EQ(run(variables,
                    [bill, bills](platform::ModelContext& context) {
                      const bool second = std::string(bill) == "B0";
                      if (context.fetch<BillEntity>().size() != static_cast<size_t>(bills) + (second ? 1 : 0)) return 6;
                      if (second && !told("They are shown here with the rest")) return 7;
                      context.insert(BillEntity::make(
                          {.name = bill, .cost = 500, .profile = context.fetch<ProfileEntity>().front()}));
                      return 0;
                    }),
                0);
    }
    disk.makeRoom();
    EXPECT_EQ(run(variables,
                  [bills](platform::ModelContext& context) {
                    if (!told("Brivel put back the changes that could not be saved at its last 2 stops")) return 6;
                    std::vector<std::string> added;
                    for (const auto& bill : context.fetch<BillEntity>()) {
                      if (bill->name() != "Rent") added.push_back(bill->name());
                    }
                    std::sort(added.begin(), added.end());
                    if (added != std::vector<std::string>{"A0", "B0"}) return 7;
                    return context.fetch<BillEntity>().size() == static_cast<size_t>(bills) + 2 ? 0 : 8;
                  }),
              4);
    EXPECT_TRUE(fs::is_empty(runtime / recoveryName_)) << "a journal or a copy set aside is left";
  }
}

// A take-up that fails, for whatever reason, leaves the journal as it is and says plainly that
// its changes are not shown; that run saves nothing into the store but keeps each save in a
// journal of its own, and once there is room every change of both runs is back: the second
// run's renames added to the first run's new cost and deletion, not written over them, whether
// the second run stopped or was killed after its saves.
TEST_F(StopTest, ATakeUpThatFailsKeepsBothRunsChangesWithoutRevertingAnyAndLosesNoneToAKill) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the second run killed" : "the second run stopped");
    fs::remove_all(data_);
    fs::create_directories(data_);
    const fs::path runtime = privateFolder(directory_.path() / (killed ? "runtime-killed" : "runtime"));
    const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}};
    auto bill = [](platform::ModelContext& context, const std::string& name) -> std::shared_ptr<BillEntity> {
      for (const auto& each : context.fetch<BillEntity>()) {
        if (each->name() == name) return each;
      }
      return nullptr;
    };
    ASSERT_EQ(run(variables,
                  [](platform::ModelContext& context) {
                    auto profile = std::make_shared<ProfileEntity>();
                    profile->setName("Household");
                    context.insert(profile);
                    context.insert(BillEntity::make({.name = "X", .cost = 10, .profile = profile}));
                    context.insert(BillEntity::make({.name = "Y", .cost = 5, .profile = profile}));
                    return 0;
                  }),
              4);
    // The first run, on a full disk: Y costs 7 and X goes; its stop keeps both.
    ASSERT_EQ(run(variables,
                  [&](platform::ModelContext& context) {
                    bill(context, "Y")->setCost(7);
                    context.deleteModel(bill(context, "X"));
                    return 0;
                  },
                  /*simulatedFullDisk=*/true),
              0);
    const fs::path journal = platform::recoveryJournalFolder(runtime / recoveryName_, store_);
    const std::string kept = contents(journal / "changes.store");

    // The second cannot show them: it renames Y and X (which it still sees), each save kept.
    const int second = run(
        variables,
        [&](platform::ModelContext& context) {
          if (!told("They are not shown here. Your changes are saved in " + journal.string() + "-2")) return 6;
          if (bill(context, "Y")->cost() != 5 || !bill(context, "X")) return 7;
          bill(context, "Y")->setName("Y2");
          if (!context.save().ok()) return 8;
          bill(context, "X")->setName("X2");
          if (!context.save().ok()) return 9;
          if (killed) ::raise(SIGKILL);
          return 0;
        },
        /*simulatedFullDisk=*/true, TakeUp::Failing);
    // Its stop says where the changes are: not in the store, so not "saved".
    ASSERT_EQ(second, killed ? 128 + SIGKILL : 0);
    EXPECT_EQ(billNames(), (std::vector<std::string>{"X", "Y"}));
    EXPECT_TRUE(contents(journal / "changes.store") == kept) << "the first run's journal was written over";

    const std::string page = pageOfAStart(variables);
    EXPECT_NE(page.find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
        << page;
    auto container = BrivelModelContainer::makeContainer(store_);
    ASSERT_TRUE(container);
    std::vector<std::string> bills;
    for (const auto& each : container->mainContext().fetch<BillEntity>()) {
      bills.push_back(each->name() + " " + std::to_string(static_cast<int>(each->cost())));
    }
    std::sort(bills.begin(), bills.end());
    EXPECT_EQ(bills, (std::vector<std::string>{"X2 10", "Y2 7"}));
    container.reset();
    EXPECT_TRUE(fs::is_empty(runtime / recoveryName_)) << "a journal or a copy set aside is left";
  }
}

// The journal is the data folder's, however it is reached: a stop through a link to it and a
// start through the folder itself find the same journal.
TEST_F(StopTest, AStartThroughTheFolderFindsWhatAStopThroughALinkToItKept) {
  const fs::path runtime = privateFolder(directory_.path() / "runtime");
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}};
  const fs::path real = data_;
  const fs::path link = directory_.path() / "link";
  fs::create_directory_symlink(real, link);
  data_ = link;
  store_ = link / "Brivel.store";
  ASSERT_EQ(run(variables, household), 4);
  ASSERT_EQ(run(variables, adding("A0"), /*simulatedFullDisk=*/true), 0);
  data_ = real;
  store_ = real / "Brivel.store";
  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("not put back"), std::string::npos) << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "Rent"}));
}

// When the journal cannot be written either, what the stop says is what happens: a last save
// that goes through is said as saved and the bill is in the store; one that fails is said as
// lost, and the save at exit (which would go through) does not put the bill in behind it.
TEST_F(StopTest, WhenTheJournalFailsTooTheStopSaysWhatHappensToTheChanges) {
  const fs::path runtime = directory_.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // A file where the journal's folder goes: the journal cannot be kept there.
  std::ofstream(runtime / recoveryName_) << "not a folder";
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}};

  struct Case {
    const char* name;
    int savesFailing;  // at the stop, before the store takes them again
    bool saved;
    std::vector<std::string> bills;
  };
  for (const Case& each : {Case{"the last save goes through", 1, true, {"Rent", "Water"}},
                           Case{"every save at the stop fails", 1000, false, {"Rent"}}}) {
    SCOPED_TRACE(each.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    int failing = each.savesFailing;
    const Stop stopped = stop(variables, directory_.path(), [&failing](platform::SaveStep step) {
      return step == platform::SaveStep::BeginTransaction && failing-- > 0;
    });
    EXPECT_EQ(stopped.saved, each.saved) << stopped.said;
    EXPECT_EQ(stopped.said.find("are lost") != std::string::npos, !each.saved) << stopped.said;
    if (each.saved) {
      EXPECT_NE(stopped.said.find("your changes are saved now"), std::string::npos) << stopped.said;
    }
    EXPECT_EQ(billNames(), each.bills) << stopped.said;
  }
  EXPECT_EQ(contents(runtime / recoveryName_), "not a folder");
}

// A TMPDIR that names a missing folder gives no temporary folder: the journal goes to /tmp, the
// stop says so, and a start from another working directory finds it.
TEST_F(StopTest, WithTmpdirMissingTheJournalIsKeptInTmpAndAStartFromElsewhereFindsIt) {
  const fs::path root = fs::path("/tmp") / recoveryName_;
  std::error_code error;
  const bool rootWasThere = fs::exists(fs::symlink_status(root, error));
  if (rootWasThere) {
    struct stat seen {};
    if (::lstat(root.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() ||
        (seen.st_mode & 07777) != 0700) {
      GTEST_SKIP() << root << " is there but is not this user's private folder";
    }
  }
  const Variables variables = {{"XDG_RUNTIME_DIR", std::nullopt},
                               {"TMPDIR", (directory_.path() / "missing").string()}};
  const fs::path elsewhere = directory_.path() / "elsewhere";
  fs::create_directory(elsewhere);

  const std::string said = stopThatCannotSave(variables, elsewhere);
  EXPECT_NE(said.find("They were kept in " + platform::recoveryJournalFolder(root, store_).string() + " instead"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(elsewhere / recoveryName_));

  // From this test's working directory, not the stop's.
  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"Rent", "Water"}));

  fs::remove_all(platform::recoveryJournalFolder(root, store_), error);
  if (!rootWasThere) fs::remove(root, error);  // only when empty
}

// A stop that comes while an upload is being built ends cleanly, again and again: the SDK's
// background work is over before the program's statics go (the sanitizer build tells a use of
// one after it went).
TEST_F(StopTest, AStopWhileAnUploadIsBuiltEndsCleanlyEveryTime) {
  ScriptedRestPeer peer;
  peer.route("POST", "/v1/projects/*/installations/",
             ScriptedRestPeer::json(200, {{"refreshToken", "refresh-1"},
                                          {"authToken", {{"token", "auth-1"}, {"expiresIn", "604800s"}}}}));
  peer.route("GET", "/spi/v2/platforms/*/mp/*/settings",
             ScriptedRestPeer::json(200, {{"cache_duration", 3600}, {"features", {{"collect_reports", true}}}}));
  LoopbackLogCollector collector;
  const fs::path endpoints = directory_.path() / "endpoints.plist";
  writeEndpointsFile(endpoints, peer.baseURL(), collector.baseURL(), {1000, 1001, 1002, 1003});
  // Each start logs its session's first event, and uploads it: every other stop comes as the
  // event is stored (its upload about to be built), the others as soon as the collector has a
  // post (the next targets' uploads under way).
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    const size_t posted = collector.uploads().size();
    Program launch(data_, {"--sdk-endpoints", endpoints.string(), "-TELDebugEnabled", "-TELLoggerForceSTDERR"});
    ASSERT_TRUE(launch.page()) << launch.errors();
    ASSERT_TRUE(launch.waitForErrors("Successfully logged Session Start event", std::chrono::seconds(30)))
        << launch.errors();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run % 2 == 1 && collector.uploads().size() == posted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string errors;
    EXPECT_EQ(launch.stop(errors), 0) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  }
  EXPECT_FALSE(collector.uploads().empty()) << "no upload was built at all";
}

}  // namespace
}  // namespace brivel
