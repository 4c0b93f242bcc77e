// The program's stop when its store cannot save: the changes go to the recovery journal, nothing
// writes them into the store after that (not even the save at exit), and the next start puts
// them back once, wherever it is started from.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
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
#include "platform/foundation/text.h"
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

  // `variables` with the user's state folder, where a stop keeps its journal first, in the
  // test's own folders: the runtime folder's (so that what a test expects there is there), or a
  // folder of its own.
  Variables withStateFolder(Variables variables) const {
    std::optional<std::string> state = (directory_.path() / "state").string();
    for (const auto& [name, value] : variables) {
      if (name == "XDG_STATE_HOME") return variables;
      if (name == "XDG_RUNTIME_DIR" && value) state = value;
    }
    variables.emplace_back("XDG_STATE_HOME", state);
    return variables;
  }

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
      if (inChild_ && !inChild_()) _exit(7);
      for (const auto& [name, value] : withStateFolder(variables)) {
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
    Program next(data_, {}, Program::Output::Read, {.environment = withStateFolder(variables)});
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
  // in the journal, 4 when they are saved, the body's own status when not 0. What it said on
  // standard error is in runSaid().
  enum class TakeUp { AsTheProgram, Failing };
  int run(const Variables& variables, const std::function<int(platform::ModelContext&)>& body,
          bool simulatedFullDisk = false, TakeUp takeUp = TakeUp::AsTheProgram) {
    const fs::path said = directory_.path() / "run-stderr";
    const pid_t child = ::fork();
    if (child == 0) {
      const int errors = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (errors < 0 || ::dup2(errors, 2) < 0) _exit(2);
      if (inChild_ && !inChild_()) _exit(7);
      for (const auto& [name, value] : withStateFolder(variables)) {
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
        const std::vector<fs::path> root = platform::recoveryJournalRoots();
        platform::replayRecoveryJournal(store_, BrivelModelContainer::schema(), root);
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

  std::string runSaid() const { return contents(directory_.path() / "run-stderr"); }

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

  // Run first in each child of stop() and run(); false ends the child.
  std::function<bool()> inChild_;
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

// In this process and those it starts, `place` (a shared folder of the system's, /var/tmp) is
// an empty disk of its own holding a file `planted` (the name a journal's folder would take),
// through mounts no other process sees. False where mounts of its own cannot be made.
bool plantInPrivateMounts(const fs::path& place, const std::string& planted) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("brivel-test", place.c_str(), "tmpfs", 0, "size=1m") == 0 &&
         static_cast<bool>(std::ofstream(place / planted) << "not a folder");
}

// Whether this process may make mounts of its own (in a child, which then ends).
bool privateMountsCanBeMade() {
  const pid_t child = ::fork();
  if (child == 0) _exit(plantInPrivateMounts("/var/tmp", "probe") ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private runtime folder of the test's, where the journals go.
fs::path privateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// A page's text with the quotes the page escapes read back.
std::string unescaped(std::string html) {
  for (size_t at = html.find("&quot;"); at != std::string::npos; at = html.find("&quot;", at + 1)) html.replace(at, 6, "\"");
  return html;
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
    // X, which the first run deleted and the second renamed, is left out and named, not put back.
    EXPECT_EQ(bills, (std::vector<std::string>{"Y2 7"}));
    EXPECT_NE(unescaped(page).find("were left out, because other changes kept with them deleted what they belong to: "
                                   "bill \"X2\""),
              std::string::npos)
        << page;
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
  // A file where the journal's folder goes, in every place one may go (the state, runtime and
  // temporary folders here, /var/tmp for this test's processes alone): it cannot be kept.
  std::ofstream(runtime / recoveryName_) << "not a folder";
  if (!privateMountsCanBeMade()) GTEST_SKIP() << "no mounts of its own can be made here";
  inChild_ = [this] { return plantInPrivateMounts("/var/tmp", recoveryName_); };
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", runtime.string()}};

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

// Without a runtime folder and with a TMPDIR naming a missing folder, the journal goes to the
// user's state folder (made when missing), the stop says so, and a start from another working
// directory finds it.
TEST_F(StopTest, WithTmpdirMissingTheJournalIsKeptInTheStateFolderAndAStartFromElsewhereFindsIt) {
  const fs::path root = directory_.path() / "home" / ".local" / "state" / recoveryName_;
  const Variables variables = {{"XDG_RUNTIME_DIR", std::nullopt},
                               {"XDG_STATE_HOME", std::nullopt},
                               {"HOME", (directory_.path() / "home").string()},
                               {"TMPDIR", (directory_.path() / "missing").string()}};
  fs::create_directories(directory_.path() / "home");
  const fs::path elsewhere = directory_.path() / "elsewhere";
  fs::create_directory(elsewhere);

  const std::string said = stopThatCannotSave(variables, elsewhere);
  EXPECT_NE(said.find("They were kept in " + root.string() + "/store-"), std::string::npos) << said;
  EXPECT_NE(said.find(" instead, and Brivel puts them back when it next starts"), std::string::npos) << said;
  EXPECT_EQ(fs::status(root.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(elsewhere / recoveryName_));

  // From this test's working directory, not the stop's.
  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"Rent", "Water"}));
  EXPECT_TRUE(fs::is_empty(root));
}

// The usual answer to a full disk is to free space and restart the computer, which empties the
// folders in memory (the runtime and temporary folders): a change kept at a stop on a full disk
// is kept where a restart keeps it, the user's state folder, and comes back after the restart.
TEST_F(StopTest, ChangesKeptAtAFullDiskStopComeBackAfterARestartEmptiesTheFoldersInMemory) {
  platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 16);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  platform::testing::SmallDisk memory(platform::testing::SmallDisk::Kind::Tmpfs, 16);
  if (memory.skipReason()) GTEST_SKIP() << *memory.skipReason();
  data_ = disk.path() / "data";
  store_ = data_ / "Brivel.store";
  fs::create_directories(data_);
  const fs::path runtime = privateFolder(memory.path() / "run"), temporary = privateFolder(memory.path() / "tmp");
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()},
                               {"TMPDIR", temporary.string()},
                               {"XDG_STATE_HOME", (directory_.path() / "state").string()}};
  ASSERT_EQ(run(variables, household), 4);
  ASSERT_EQ(run(variables,
                [&disk](platform::ModelContext& context) {
                  disk.fill();
                  return adding("A0")(context);
                }),
            0);
  EXPECT_NE(runSaid().find("They were kept in " + (directory_.path() / "state" / recoveryName_).string()),
            std::string::npos)
      << runSaid();
  // The restart: the folders in memory are gone, the space freed.
  for (const fs::path& folder : {runtime, temporary}) fs::remove_all(folder);
  privateFolder(runtime);
  privateFolder(temporary);
  disk.makeRoom();
  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "Rent"}));
}

// Where no disk kept by a restart has room (the data folder, the state folder and /var/tmp all
// on the full disk), the journal goes to the runtime folder in memory, and the stop says plainly
// that the changes last only until the computer restarts and what to do before that.
TEST_F(StopTest, AJournalOnlyAFolderInMemoryCouldTakeIsSaidToLastUntilARestart) {
  platform::testing::SmallDisk disk(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 16);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  platform::testing::SmallDisk memory(platform::testing::SmallDisk::Kind::Tmpfs, 16);
  if (memory.skipReason()) GTEST_SKIP() << *memory.skipReason();
  if (!privateMountsCanBeMade()) GTEST_SKIP() << "no mounts of its own can be made here";
  data_ = disk.path() / "data";
  store_ = data_ / "Brivel.store";
  fs::create_directories(data_);
  const fs::path runtime = privateFolder(memory.path() / "run");
  const Variables variables = {{"XDG_RUNTIME_DIR", runtime.string()},
                               {"TMPDIR", runtime.string()},
                               {"XDG_STATE_HOME", (disk.path() / "state").string()}};
  ASSERT_EQ(run(variables, household), 4);
  // /var/tmp, for the stop alone, a folder on the full disk.
  const fs::path varTmp = disk.path() / "var-tmp";
  fs::create_directories(varTmp);
  inChild_ = [&varTmp] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(varTmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) == 0;
  };
  ASSERT_EQ(run(variables,
                [&disk](platform::ModelContext& context) {
                  disk.fill();
                  return adding("A0")(context);
                }),
            0);
  inChild_ = {};
  const std::string said = runSaid();
  EXPECT_NE(said.find("They were kept in " + (runtime / recoveryName_).string()), std::string::npos) << said;
  EXPECT_NE(said.find("a folder in the computer's memory: they last only until the computer restarts. Before you "
                      "restart or shut down the computer, free some space on a disk and start Brivel again"),
            std::string::npos)
      << said;
  disk.makeRoom();
  EXPECT_NE(pageOfAStart(variables).find("Brivel put back the changes"), std::string::npos);
  EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "Rent"}));
}

// A data folder moved to another disk (copied there and deleted, as mv does across disks) keeps
// its kept changes: they follow the identity the folder keeps inside it. A new folder made where
// the old one was (ext4 may give it the old one's inode) is another folder: its start neither
// takes them nor sets them aside, and names them.
TEST_F(StopTest, KeptChangesFollowTheirFolderToAnotherDiskAndNeverGoToANewFolderInItsPlace) {
  platform::testing::SmallDisk first(platform::testing::SmallDisk::Kind::Ext4With4KiBBlocks, 16);
  if (first.skipReason()) GTEST_SKIP() << *first.skipReason();
  platform::testing::SmallDisk second(platform::testing::SmallDisk::Kind::Tmpfs, 16);
  if (second.skipReason()) GTEST_SKIP() << *second.skipReason();
  const fs::path original = first.path() / "data";
  data_ = original;
  store_ = data_ / "Brivel.store";
  fs::create_directories(data_);
  const Variables variables = {{"XDG_STATE_HOME", (directory_.path() / "state").string()}};
  ASSERT_EQ(run(variables, household), 4);
  ASSERT_EQ(run(variables, adding("A0"), /*simulatedFullDisk=*/true), 0);

  const fs::path moved = second.path() / "data";
  ASSERT_EQ(std::system(("cp -a '" + original.string() + "' '" + moved.string() + "'").c_str()), 0);
  fs::remove_all(original);
  fs::create_directories(original);
  const std::string newPage = pageOfAStart(variables);
  EXPECT_EQ(newPage.find("Brivel put back"), std::string::npos) << newPage;
  EXPECT_NE(newPage.find("did not put them back here: they were kept for a data folder that was at " +
                         original.string()),
            std::string::npos)
      << newPage;
  EXPECT_EQ(billNames(), std::vector<std::string>());

  data_ = moved;
  store_ = moved / "Brivel.store";
  const std::string page = pageOfAStart(variables);
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "Rent"}));
  EXPECT_TRUE(fs::is_empty(directory_.path() / "state" / recoveryName_));
}

// A data folder copied with cp -a (a backup made before freeing space, say) carries the folder's
// identity along, but not what a stop of the original kept: whichever is started first, the copy
// neither takes those changes nor sets them aside (it names them, for the original), even once it
// has changes of its own; the original takes them back.
TEST_F(StopTest, KeptChangesGoBackToTheFolderTheyWereKeptFromAndNeverToACopyOfItInEitherOrder) {
  const Variables variables = {{"XDG_STATE_HOME", (directory_.path() / "state").string()}};
  const fs::path original = data_, copy = directory_.path() / "copy";
  auto on = [&](const fs::path& folder) {
    data_ = folder;
    store_ = folder / "Brivel.store";
  };
  for (const bool copyFirst : {true, false}) {
    SCOPED_TRACE(copyFirst ? "the copy started first" : "the original started first");
    on(original);
    fs::remove_all(original);
    fs::remove_all(copy);
    fs::create_directories(original);
    ASSERT_EQ(run(variables, household), 4);
    ASSERT_EQ(run(variables, adding("A0"), /*simulatedFullDisk=*/true), 0);
    ASSERT_EQ(std::system(("cp -a '" + original.string() + "' '" + copy.string() + "'").c_str()), 0);
    const fs::path journals = directory_.path() / "state" / recoveryName_;

    if (copyFirst) {
      // The copy changed: a run of its own saves C1 into it.
      on(copy);
      ASSERT_EQ(run(variables, adding("C1")), 4) << runSaid();
      EXPECT_NE(runSaid().find("did not put them back here: this data folder is a copy of " + original.string()),
                std::string::npos)
          << runSaid();
      const std::string page = unescaped(pageOfAStart(variables));
      EXPECT_EQ(page.find("Brivel put back"), std::string::npos) << page;
      EXPECT_NE(page.find("did not put them back here: this data folder is a copy of " + original.string()),
                std::string::npos)
          << page;
      EXPECT_EQ(billNames(), (std::vector<std::string>{"C1", "Rent"}));
      EXPECT_FALSE(fs::is_empty(journals)) << "the original's kept changes are gone";
    }
    on(original);
    const std::string page = pageOfAStart(variables);
    EXPECT_NE(page.find("Brivel put back the changes that could not be saved when it last stopped"), std::string::npos)
        << page;
    EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "Rent"}));
    EXPECT_TRUE(fs::is_empty(journals));
    if (!copyFirst) {
      on(copy);
      ASSERT_EQ(run(variables, adding("C1")), 4) << runSaid();
      const std::string copyPage = pageOfAStart(variables);
      EXPECT_EQ(copyPage.find("could not be saved"), std::string::npos) << copyPage;
      EXPECT_EQ(billNames(), (std::vector<std::string>{"C1", "Rent"}));
    }
  }
  on(original);
}

// A data folder whose identity file was removed (a clean-up, a sync tool that copies only the
// store) or damaged still gets back what its stops kept, by its path: shown while the disk is
// still full, put back once there is room; and it keeps the identity those changes were kept
// under again.
TEST_F(StopTest, KeptChangesComeBackToAFolderWhoseIdentityFileWasRemovedOrDamaged) {
  const Variables variables = {{"XDG_STATE_HOME", (directory_.path() / "state").string()}};
  const fs::path identity = store_.string() + ".identity";
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "damaged");
    fs::remove_all(data_);
    fs::create_directories(data_);
    ASSERT_EQ(run(variables, household), 4);
    ASSERT_EQ(run(variables, adding("A0"), /*simulatedFullDisk=*/true), 0);
    const std::string kept = contents(identity);
    ASSERT_EQ(kept.size(), 33u);
    if (removed) {
      fs::remove(identity);
    } else {
      std::ofstream(identity, std::ios::trunc) << "oops\n";
    }
    // The disk still full: the start shows A0, and its stop keeps B0 with it.
    ASSERT_EQ(run(variables,
                  [](platform::ModelContext& context) {
                    if (context.fetch<BillEntity>().size() != 2) return 6;
                    return adding("B0")(context);
                  },
                  /*simulatedFullDisk=*/true),
              0)
        << runSaid();
    EXPECT_EQ(contents(identity), kept);
    if (removed) fs::remove(identity);
    const std::string page = pageOfAStart(variables);
    EXPECT_NE(page.find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
        << page;
    EXPECT_EQ(billNames(), (std::vector<std::string>{"A0", "B0", "Rent"}));
    EXPECT_EQ(contents(identity), kept);
    EXPECT_TRUE(fs::is_empty(directory_.path() / "state" / recoveryName_));
  }
}

// The first run on a full disk adds the bill V5 to the profile Away and renames its bill Phone;
// the second, which cannot show that, deletes Away. Once there is room, both runs' changes are
// put back, and what the first did under Away is not dropped unsaid: each bill is named on the
// page as the user knows it and written down in a file of the data folder, kept after the
// journals go.
TEST_F(StopTest, BillsKeptUnderAProfileALaterRunDeletedAreNamedAndWrittenDownNeverDroppedUnsaid) {
  const Variables variables = {{"XDG_STATE_HOME", (directory_.path() / "state").string()}};
  auto profile = [](platform::ModelContext& context, const std::string& name) -> std::shared_ptr<ProfileEntity> {
    for (const auto& each : context.fetch<ProfileEntity>()) {
      if (each->name() == name) return each;
    }
    return nullptr;
  };
  ASSERT_EQ(run(variables,
                [](platform::ModelContext& context) {
                  household(context);
                  auto away = std::make_shared<ProfileEntity>();
                  away->setName("Away");
                  context.insert(away);
                  context.insert(BillEntity::make({.name = "Phone", .cost = 30, .profile = away}));
                  return 0;
                }),
            4);
  ASSERT_EQ(run(variables,
                [&](platform::ModelContext& context) {
                  auto away = profile(context, "Away");
                  if (!away) return 6;
                  context.insert(BillEntity::make({.name = "V5", .cost = 500, .profile = away}));
                  for (const auto& bill : context.fetch<BillEntity>()) {
                    if (bill->name() == "Phone") bill->setName("Phone 2");
                  }
                  return 0;
                },
                /*simulatedFullDisk=*/true),
            0);
  ASSERT_EQ(run(variables,
                [&](platform::ModelContext& context) {
                  if (!told("They are not shown here")) return 6;
                  context.deleteModel(profile(context, "Away"));
                  context.insert(BillEntity::make({.name = "Water", .cost = 40, .profile = profile(context, "Household")}));
                  return 0;
                },
                /*simulatedFullDisk=*/true, TakeUp::Failing),
            0)
      << runSaid();

  const std::string page = unescaped(pageOfAStart(variables));
  EXPECT_NE(page.find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
      << page;
  EXPECT_EQ(billNames(), (std::vector<std::string>{"Rent", "Water"}));
  const fs::path writtenDown = data_ / "Brivel-changes-left-out.txt";
  const std::string v5 = "bill \"V5\", " + platform::formatCurrency(500) + ", monthly, in profile \"Away\"";
  const std::string phone = "bill \"Phone 2\", " + platform::formatCurrency(30) + ", monthly, in profile \"Away\"";
  for (const std::string& left : {v5, phone}) {
    EXPECT_NE(page.find(left), std::string::npos) << left << " in " << page;
  }
  EXPECT_NE(page.find("They are written down in " + writtenDown.string()), std::string::npos) << page;
  const std::string file = contents(writtenDown);
  EXPECT_NE(file.find("- " + v5 + ": left out because profile \"Away\" was deleted by changes kept at another stop.\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("- " + phone + ": left out because it was deleted by changes kept at another stop.\n"),
            std::string::npos)
      << file;
  EXPECT_TRUE(fs::is_empty(directory_.path() / "state" / recoveryName_)) << "a journal is left";
  // The next start finds the file as it was.
  pageOfAStart(variables);
  EXPECT_EQ(contents(writtenDown), file);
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
