// Changes a stop cannot save are kept in the recovery journal and put back at the next start;
// a store that changed since is left alone, and a replay that fails is told and kept.
#include "platform/data/recovery_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/tests/failing_disk.h"
#include "platform/data/tests/other_program.h"
#include "platform/data/tests/test_schema.h"
#include "platform/data/tests/unclean_stop.h"
#include "platform/foundation/data_notices.h"
#include "platform/testing/temp_directory.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Another program reading the store file `file` with SQLite's own file layer, in a transaction it
// keeps open.
OtherProgram readerOf(const fs::path& file) {
  return OtherProgram([&] {
    sqlite3* db = nullptr;
    return sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK &&
           sqlite3_exec(db, "BEGIN; SELECT count(*) FROM Book;", nullptr, nullptr, nullptr) == SQLITE_OK;
  });
}

class RecoveryJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataNotices::shared().reset();
    fs::create_directories(root_.parent_path());
  }
  void TearDown() override { DataNotices::shared().reset(); }

  std::shared_ptr<ModelContainer> open() {
    ModelConfiguration configuration;
    configuration.url = store_;
    configuration.autosaveEnabled = false;
    auto opened = ModelContainer::open(librarySchema(), configuration);
    EXPECT_TRUE(opened.ok()) << opened.error().localizedDescription();
    return opened.ok() ? *opened : nullptr;
  }
  std::vector<std::string> bookTitles() {
    auto container = open();
    std::vector<std::string> result;
    for (const auto& book : container->mainContext().fetch<Book>()) result.push_back(book->title());
    std::sort(result.begin(), result.end());
    return result;
  }
  // No store, no journal, no notice: as before a first start. Answers the data folder.
  fs::path startAfresh() {
    DataNotices::shared().reset();
    fs::remove_all(store_.parent_path());
    fs::remove_all(root_);
    fs::create_directories(store_.parent_path());
    return fs::canonical(store_.parent_path());
  }
  std::string notice() {
    auto all = DataNotices::shared().all();
    return all.empty() ? std::string() : all.front().text;
  }
  // A kept copy that another program reads through SQLite while two starts run (the body of the
  // tests below); `keysSaid`: whether its journal says which keys the copy uses (one of an
  // earlier version does not).
  void keptCopyHeldByAnotherProgram(bool keysSaid = true);
  // A library with "Saved" in the store, then "Unsaved" added and "Saved" renamed, with the
  // save failing: what a stop on a full disk holds. Answers the journal's folder.
  fs::path stopWithoutSaving() {
    auto container = open();
    auto library = std::make_shared<Library>();
    container->mainContext().insert(library);
    auto saved = makeBook("Saved");
    saved->setLibrary(library);
    EXPECT_TRUE(container->mainContext().save().ok());
    makeBook("Unsaved")->setLibrary(library);
    saved->setTitle("Renamed");
    container->mainContext().setSaveFaultInjection([](SaveStep) { return true; });
    EXPECT_FALSE(container->mainContext().save().ok());
    auto kept = writeRecoveryJournal(*container, root_);
    EXPECT_TRUE(kept.ok()) << kept.error().localizedDescription();
    return kept.ok() ? *kept : fs::path();
  }

  TempDirectory directory_;
  const fs::path store_ = directory_.path() / "data" / "Library.store";
  fs::path root_ = directory_.path() / "runtime" / "brivel-recovery";
};

TEST_F(RecoveryJournalTest, UnsavedChangesComeBackAtTheNextStartAndTheUserIsTold) {
  const fs::path folder = stopWithoutSaving();
  EXPECT_EQ(folder, recoveryJournalFolder(root_, store_));
  EXPECT_EQ(bookTitles(), std::vector<std::string>{"Saved"}) << "the store is left as it was";
  EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);

  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
  EXPECT_NE(notice().find("Brivel put back the changes that could not be saved"), std::string::npos) << notice();
  EXPECT_FALSE(fs::exists(folder));

  // Once put back, a start finds nothing more.
  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_TRUE(notice().empty());
}

TEST_F(RecoveryJournalTest, AStoreThatChangedSinceIsLeftAloneAndTheJournalKept) {
  const fs::path folder = stopWithoutSaving();
  {
    auto container = open();
    makeBook("Later")->setLibrary(container->mainContext().fetch<Library>().front());
    ASSERT_TRUE(container->mainContext().save().ok());
  }
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Later", "Saved"}));
  EXPECT_NE(notice().find("the store has changed since, so they were not put back"), std::string::npos) << notice();
  EXPECT_TRUE(fs::exists(folder.string() + ".not-applied/changes.store"));
}

TEST_F(RecoveryJournalTest, ACopyDamagedSinceIsNotPutBackAndIsKept) {
  const fs::path folder = stopWithoutSaving();
  const fs::path changes = folder / "changes.store";
  {
    // The disk lost a page of the copy (one past its header page).
    std::fstream file(changes, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    const std::string zeros(4096, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), std::vector<std::string>{"Saved"}) << "the store is left as it was";
  EXPECT_NE(notice().find("the kept copy is damaged, so they were not put back"), std::string::npos) << notice();
  EXPECT_TRUE(fs::exists(folder.string() + ".not-applied/changes.store"));
}

TEST_F(RecoveryJournalTest, AReplayThatFailsIsToldAndTriedAgainLater) {
  const fs::path folder = stopWithoutSaving();
  fs::rename(store_, store_.string() + ".away");
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_NE(notice().find("Brivel could not yet put back"), std::string::npos) << notice();
  EXPECT_TRUE(fs::exists(folder / "changes.store"));

  fs::rename(store_.string() + ".away", store_);
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
}

// A start whose store's log lost saves (the disk cut its last page) neither reads the store to
// put a journal back nor lets SQLite fold what is left into the store file: every file stays as
// it was for the open to refuse and say why, and the journal waits.
TEST_F(RecoveryJournalTest, AStoreWhoseLogLostSavesIsLeftAsItWasAndItsJournalKept) {
  for (const bool withJournal : {false, true}) {
    SCOPED_TRACE(withJournal ? "with a journal" : "without one");
    startAfresh();
    const fs::path folder = withJournal ? stopWithoutSaving() : fs::path();
    saveAndStopUncleanly(store_, 3);
    const fs::path wal = store_.string() + "-wal";
    fs::resize_file(wal, fs::file_size(wal) - 100);
    const std::string before = contents(store_) + contents(wal) + contents(store_.string() + "-shm");

    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_EQ(contents(store_) + contents(wal) + contents(store_.string() + "-shm"), before);
    if (withJournal) {
      EXPECT_TRUE(fs::exists(folder / "changes.store"));
      EXPECT_NE(notice().find("Brivel could not yet put back"), std::string::npos) << notice();
    }
    auto opened = openStore(store_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, static_cast<long>(ModelStoreError::DamagedJournal));
  }
}

// The roots are absolute folders, those a restart keeps first (the user's state folder, made
// when missing, then /var/tmp), then those often in memory, so that a start from another
// working directory finds what a stop kept wherever it went.
TEST_F(RecoveryJournalTest, TheRootsAreTheStateFolderAndVarTmpFirstThenTheFoldersInMemory) {
  if (!fs::is_directory("/var/tmp")) GTEST_SKIP() << "no /var/tmp here";
  const char* names[] = {"XDG_STATE_HOME", "HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  const std::string name = "brivel-recovery-" + std::to_string(::geteuid());
  const fs::path d = directory_.path(), missing = d / "missing", varTmp = fs::path("/var/tmp") / name;
  fs::create_directories(d / "run");
  fs::create_directories(d / "tmp");
  struct Case {
    const char* name;
    std::optional<std::string> state, home, runtime, tmpdir;
    std::vector<fs::path> roots;
  };
  const std::vector<Case> cases = {
      {"every place there", (d / "state").string(), d.string(), (d / "run").string(), (d / "tmp").string(),
       {d / "state" / name, varTmp, d / "run" / name, d / "tmp" / name}},
      {"no state folder named: the home folder's", std::nullopt, d.string(), (d / "run").string(), "/tmp",
       {d / ".local/state" / name, varTmp, d / "run" / name, fs::path("/tmp") / name}},
      {"a missing runtime folder", (d / "state").string(), d.string(), missing.string(), (d / "tmp").string(),
       {d / "state" / name, varTmp, d / "tmp" / name}},
      {"relative places, and a TMPDIR naming a missing folder", "state", "home", "run", missing.string(),
       {varTmp, fs::path("/tmp") / name}},
  };
  const fs::path workingDirectory = fs::current_path();
  fs::current_path(d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string>* values[] = {&c.state, &c.home, &c.runtime, &c.tmpdir};
    for (size_t i = 0; i < 4; ++i) *values[i] ? ::setenv(names[i], (*values[i])->c_str(), 1) : ::unsetenv(names[i]);
    EXPECT_EQ(recoveryJournalRoots(), c.roots);
  }
  fs::current_path(workingDirectory);
  for (size_t i = 0; i < 4; ++i) saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

// Kept, the changes are the journal's alone: no later save of the container writes them (the
// save at exit would make the next start find a store changed since and set them aside).
TEST_F(RecoveryJournalTest, OnceKeptTheChangesAreNoLongerSavedByTheContainer) {
  auto container = open();
  auto library = std::make_shared<Library>();
  container->mainContext().insert(library);
  ASSERT_TRUE(container->mainContext().save().ok());
  makeBook("Unsaved")->setLibrary(library);
  container->mainContext().setSaveFaultInjection([](SaveStep) { return true; });
  ASSERT_FALSE(container->mainContext().save().ok());
  ASSERT_TRUE(writeRecoveryJournal(*container, root_).ok());

  container->mainContext().setSaveFaultInjection({});
  EXPECT_FALSE(container->mainContext().hasChanges());
  EXPECT_TRUE(container->mainContext().save().ok());
  container.reset();
  EXPECT_TRUE(bookTitles().empty()) << "saved behind the journal's back";
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), std::vector<std::string>{"Unsaved"});
}

// A start that put the changes back and ended before it removed the journal: the next start
// finds them in the store already, drops the journal and says nothing.
TEST_F(RecoveryJournalTest, AJournalThatIsInTheStoreAlreadyIsDroppedWithoutAWord) {
  const fs::path folder = stopWithoutSaving();
  const fs::path copy = directory_.path() / "journal-copy";
  fs::copy(folder, copy, fs::copy_options::recursive);
  replayRecoveryJournal(store_, librarySchema(), root_);
  ASSERT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
  fs::rename(copy, folder);

  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_TRUE(notice().empty()) << notice();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(folder.string() + ".not-applied"));
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
}

// In a temporary folder shared with other users, the name may be theirs before the program
// needs it: nothing is written there, nothing there is changed, and the error says why.
TEST_F(RecoveryJournalTest, ARootOrFolderMadeByAnotherIsRefusedAndLeftAsItWas) {
  const fs::path elsewhere = directory_.path() / "elsewhere";
  const fs::path folder = recoveryJournalFolder(root_, store_);
  struct Planted {
    const char* name;
    std::function<void()> plant;
    const char* reason;
    bool needsRoot = false;
  };
  const std::vector<Planted> cases = {
      {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, root_); }, "it is a link"},
      {"the store's folder as a link",
       [&] {
         fs::create_directory(root_);
         fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(elsewhere, folder);
       },
       "it is a link"},
      {"a folder of another user",
       [&] {
         fs::create_directory(root_);
         fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
         ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user", true},
      {"a folder others may write in",
       [&] {
         fs::create_directory(root_);
         fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
       },
       "others may use it (its mode is 0777, not 0700)"},
      {"a file", [&] { std::ofstream(root_) << "a file where the folder should be"; }, "it is not a folder"},
  };
  auto container = open();
  container->mainContext().insert(std::make_shared<Library>());
  for (const Planted& planted : cases) {
    SCOPED_TRACE(planted.name);
    if (planted.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(root_);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    planted.plant();
    const auto before = fs::symlink_status(root_);

    auto kept = writeRecoveryJournal(*container, root_);
    ASSERT_FALSE(kept.ok());
    const std::string said = kept.error().localizedDescription();
    EXPECT_NE(said.find(" is not a private folder of this user's: " + std::string(planted.reason)), std::string::npos)
        << said;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written where the link points";
    EXPECT_EQ(fs::status(elsewhere).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const auto after = fs::symlink_status(root_);
    EXPECT_EQ(after.type(), before.type());
    EXPECT_EQ(after.permissions(), before.permissions());
    if (fs::is_directory(fs::symlink_status(root_)) && !fs::is_symlink(folder)) {
      EXPECT_TRUE(fs::is_empty(root_));
    }
  }
}

// A journal in a folder another user could have put there is never read back into the store.
TEST_F(RecoveryJournalTest, AJournalInAFolderThatIsNotPrivateIsNotPutBack) {
  const fs::path folder = stopWithoutSaving();
  const fs::path moved = directory_.path() / "moved";
  struct Exposed {
    const char* name;
    std::function<void()> expose;
    std::function<void()> undo;
  };
  const std::vector<Exposed> cases = {
      {"root open to others", [&] { fs::permissions(root_, fs::perms::all, fs::perm_options::replace); },
       [&] { fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace); }},
      {"root a link to the journal",
       [&] {
         fs::rename(root_, moved);
         fs::create_directory_symlink(moved, root_);
       },
       [&] {
         fs::remove(root_);
         fs::rename(moved, root_);
       }},
      {"the store's folder open to others",
       [&] { fs::permissions(folder, fs::perms::all, fs::perm_options::replace); },
       [&] { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace); }},
  };
  for (const Exposed& exposed : cases) {
    SCOPED_TRACE(exposed.name);
    DataNotices::shared().reset();
    exposed.expose();
    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_EQ(bookTitles(), std::vector<std::string>{"Saved"}) << "the store is left as it was";
    EXPECT_NE(notice().find("Brivel did not look for changes kept when it last stopped: "), std::string::npos)
        << notice();
    EXPECT_NE(notice().find("is not a private folder of this user's"), std::string::npos) << notice();
    exposed.undo();
    EXPECT_TRUE(fs::exists(folder / "changes.store"));
  }
  // Private again, it is put back.
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
}

// Stops in a row on a full disk, each start finding the last one's journal and unable to put it
// back: each run sees and edits what the earlier ones kept, and once there is room every run's
// changes are in the store, new objects with keys of their own, and the user is told.
TEST_F(RecoveryJournalTest, StopsInARowOnAFullDiskAllComeBackOnceThereIsRoom) {
  std::shared_ptr<ModelContainer> container;  // in the children
  for (const int runs : {2, 3}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    const fs::path data = startAfresh();
    ASSERT_EQ(inChild([&] {
                container = open();
                auto library = std::make_shared<Library>();
                library->setName("Home");
                container->mainContext().insert(library);
                makeBook("Saved")->setLibrary(library);
                return container->mainContext().save().ok() ? 0 : 1;
              }),
              0);
    for (int run = 1; run <= runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const int status = inChild([&] {
        FailingDisk disk(data);
        disk.failWith(ENOSPC);
        replayRecoveryJournal(store_, librarySchema(), root_);
        if (run > 1 && notice().find("Brivel could not yet put back") == std::string::npos) return 10;
        container = open();
        if (!container) return 11;
        takeUpRecoveryJournal(*container, root_);
        ModelContext& context = container->mainContext();
        // What the earlier runs kept is there to see and change.
        std::vector<std::string> expected = run > 2 ? std::vector<std::string>() : std::vector<std::string>{"Saved"};
        for (int earlier = 1; earlier < run; ++earlier) expected.push_back("R" + std::to_string(earlier));
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> seen;
        for (const auto& book : context.fetch<Book>()) seen.push_back(book->title());
        std::sort(seen.begin(), seen.end());
        auto library = context.fetch<Library>().front();
        if (seen != expected || library->name() != (run == 1 ? "Home" : "Home " + std::to_string(run - 1))) return 12;
        library->setName("Home " + std::to_string(run));
        for (const auto& book : context.fetch<Book>()) {
          if (book->title() == "R" + std::to_string(run - 1)) book->setPrice(run);
          if (book->title() == "Saved" && run == 2) context.deleteModel(book);
        }
        makeBook("R" + std::to_string(run))->setLibrary(library);
        if (context.save().ok()) return 13;  // the disk is full
        return writeRecoveryJournal(*container, root_).ok() ? 0 : 14;
      });
      ASSERT_EQ(status, 0);
    }

    // Room again.
    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_NE(notice().find("Brivel put back the changes that could not be saved at its last " +
                            std::to_string(runs) + " stops"),
              std::string::npos)
        << notice();
    EXPECT_FALSE(fs::exists(recoveryJournalFolder(root_, store_)));
    std::vector<std::string> expected;
    for (int run = 1; run <= runs; ++run) expected.push_back("R" + std::to_string(run));
    EXPECT_EQ(bookTitles(), expected);
    container = open();
    EXPECT_EQ(container->mainContext().fetch<Library>().front()->name(), "Home " + std::to_string(runs));
    for (const auto& book : container->mainContext().fetch<Book>()) {
      const int run = std::stoi(book->title().substr(1));
      EXPECT_EQ(book->price(), run == runs ? 1.0 : run + 1) << book->title();
    }
    container.reset();
  }
}

// A run that saves once there is room puts what it took up into the store with its own
// changes, drops the journal and says so; a journal a run did not take up is never moved or
// written over at its stop: the run's changes go beside it, and what cannot be put back is
// named at every start until it is removed.
TEST_F(RecoveryJournalTest, AJournalTakenUpGoesOnTheFirstSaveAndOneNotTakenUpIsNeverWrittenOver) {
  const fs::path folder = stopWithoutSaving();
  {
    auto container = open();
    takeUpRecoveryJournal(*container, root_);
    EXPECT_NE(notice().find("Brivel could not yet put back"), std::string::npos) << notice();
    makeBook("Later")->setLibrary(container->mainContext().fetch<Library>().front());
    ASSERT_TRUE(container->mainContext().save().ok());
    EXPECT_NE(notice().find("Brivel put back the changes that could not be saved when it last stopped"),
              std::string::npos)
        << notice();
    EXPECT_FALSE(fs::exists(folder));
  }
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Later", "Renamed", "Unsaved"}));

  stopWithoutSaving();  // another journal, over the store as it is now
  const std::string journal = contents(folder / "changes.store");
  {
    auto container = open();
    makeBook("Other")->setLibrary(container->mainContext().fetch<Library>().front());
    auto kept = writeRecoveryJournal(*container, root_);
    ASSERT_TRUE(kept.ok()) << kept.error().localizedDescription();
    EXPECT_EQ(*kept, folder.string() + "-2");
  }
  EXPECT_TRUE(contents(folder / "changes.store") == journal) << "the earlier journal was changed";
  EXPECT_TRUE(fs::exists(folder.string() + "-2/changes.store"));

  // The first is put back; the one beside it, made over the store as it was before, finds
  // the store changed, is set aside and named, at this start and the next, until removed.
  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Later", "Renamed", "Renamed", "Unsaved", "Unsaved"}));
  const fs::path aside = folder.string() + "-2.not-applied";
  EXPECT_TRUE(fs::exists(aside / "changes.store"));
  auto named = [&] {
    for (const DataNotice& each : DataNotices::shared().all()) {
      if (each.text.find("still kept in " + aside.string()) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(named());
  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_TRUE(named());
  fs::remove_all(aside);
  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_FALSE(named());
}

// A stop whose copy cannot be written (the journal's disk is full too) leaves an earlier journal
// exactly where and as it was, and nothing beside it.
TEST_F(RecoveryJournalTest, AStopThatCannotWriteItsCopyLeavesAnEarlierJournalAsItWas) {
  const fs::path folder = stopWithoutSaving();
  const std::string journal = contents(folder / "changes.store");
  auto container = open();
  makeBook("Other")->setLibrary(container->mainContext().fetch<Library>().front());
  {
    FailingDisk disk(fs::canonical(root_));
    disk.failWith(ENOSPC);
    EXPECT_FALSE(writeRecoveryJournal(*container, root_).ok());
  }
  EXPECT_TRUE(contents(folder / "changes.store") == journal) << "the earlier journal was changed";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{folder.filename().string()});
  EXPECT_TRUE(container->mainContext().hasChanges());
  container.reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
}

// Sets or clears a file's immutable flag (root only, and where the file system has it).
bool setImmutable(const fs::path& file, bool immutable) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// The changes are said to be put back only once the journal is gone: one that cannot be
// removed is named, with why, and the next start does not put it back a second time.
TEST_F(RecoveryJournalTest, APutBackWhoseJournalCannotBeRemovedSaysSo) {
  const fs::path folder = stopWithoutSaving();
  const fs::path stuck = folder / "stuck";
  std::ofstream(stuck) << "a file that cannot be removed";
  if (!setImmutable(stuck, true)) GTEST_SKIP() << "files cannot be made immutable here (needs root and ext4 or the like)";
  replayRecoveryJournal(store_, librarySchema(), root_);
  const std::string said = notice();
  setImmutable(stuck, false);
  EXPECT_EQ(said.find("Brivel put back"), std::string::npos) << said;
  EXPECT_NE(said.find("could not be removed"), std::string::npos) << said;
  EXPECT_NE(said.find(folder.string()), std::string::npos) << said;
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
  // What is left of it holds no journal: the next start has nothing to put back or say.
  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_TRUE(notice().empty()) << notice();
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Renamed", "Unsaved"}));
}

// A journal that cannot be written (its disk is full too) leaves no folder of its own behind,
// and the changes as they were.
TEST_F(RecoveryJournalTest, AJournalThatCannotBeWrittenLeavesNoFolderBehind) {
  auto container = open();
  container->mainContext().insert(std::make_shared<Library>());
  for (const bool rootThere : {false, true}) {
    SCOPED_TRACE(rootThere ? "the root there before" : "the root made by the write");
    fs::remove_all(root_);
    if (rootThere) {
      fs::create_directory(root_);
      fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    }
    FailingDisk disk(fs::canonical(root_.parent_path()));
    disk.failWith(ENOSPC);
    auto kept = writeRecoveryJournal(*container, root_);
    EXPECT_FALSE(kept.ok());
    EXPECT_FALSE(fs::exists(recoveryJournalFolder(root_, store_)));
    EXPECT_EQ(fs::exists(root_), rootThere);
  }
  EXPECT_TRUE(container->mainContext().hasChanges());
}

// The books of the store as "title price", sorted.
std::vector<std::string> booksOf(ModelContainer& container) {
  std::vector<std::string> books;
  for (const auto& book : container.mainContext().fetch<Book>()) {
    books.push_back(book->title() + " " + std::to_string(static_cast<int>(book->price())));
  }
  std::sort(books.begin(), books.end());
  return books;
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
    names.push_back(at->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A run that could not show what the last stop kept (its take-up failed) saves apart from the
// store, on disk at each save; once there is room, both runs' changes are in the store, the
// later run's edits added column by column to the earlier's (never a whole row written back
// over them), whether the second run stopped or was killed right after a save. An edit one run
// made of a row the other deleted (X renamed by the second, W by the first) is never put back
// half (a book without its library, say): it is left out, and named with what it held.
TEST_F(RecoveryJournalTest, ARunWhoseTakeUpFailsRevertsNothingKeptAndLosesNothingToAKill) {
  std::shared_ptr<ModelContainer> container;  // in the children
  auto book = [&](const std::string& title) -> std::shared_ptr<Book> {
    for (const auto& each : container->mainContext().fetch<Book>()) {
      if (each->title() == title) return each;
    }
    return nullptr;
  };
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the second run killed" : "the second run stopped");
    const fs::path data = startAfresh();
    ASSERT_EQ(inChild([&] {
                container = open();
                auto library = std::make_shared<Library>();
                container->mainContext().insert(library);
                for (const auto& [title, price] : {std::pair("X", 1.0), {"Y", 5.0}, {"W", 3.0}}) {
                  makeBook(title, price)->setLibrary(library);
                }
                return container->mainContext().save().ok() ? 0 : 1;
              }),
              0);
    // The first run on a full disk: Y costs 7, X goes, W is renamed, N comes; its stop keeps them.
    ASSERT_EQ(inChild([&] {
                FailingDisk disk(data);
                disk.failWith(ENOSPC);
                container = open();
                book("Y")->setPrice(7);
                container->mainContext().deleteModel(book("X"));
                book("W")->setTitle("W1");
                makeBook("N", 2)->setLibrary(container->mainContext().fetch<Library>().front());
                if (container->mainContext().save().ok()) return 10;
                return writeRecoveryJournal(*container, root_).ok() ? 0 : 11;
              }),
              0);
    const fs::path first = recoveryJournalFolder(root_, store_);
    const std::string kept = contents(first / "changes.store");
    // The second, still on a full disk, cannot show them: it renames Y and X (which it still
    // sees), deletes W and adds Z, and each save is kept.
    const int second = inChild([&] {
      FailingDisk disk(data);
      disk.failWith(ENOSPC);
      replayRecoveryJournal(store_, librarySchema(), root_);
      container = open();
      container->setLoadFaultInjection([] { return true; });
      takeUpRecoveryJournal(*container, root_);
      if (notice().find("They are not shown here. Your changes are saved in " + first.string() + "-2") ==
          std::string::npos) {
        return 20;
      }
      book("Y")->setTitle("Y2");
      book("X")->setTitle("X2");
      if (!container->mainContext().save().ok()) return 21;
      container->mainContext().deleteModel(book("W"));
      makeBook("Z", 4)->setLibrary(container->mainContext().fetch<Library>().front());
      if (!container->mainContext().save().ok()) return 22;
      if (killed) ::raise(SIGKILL);
      container.reset();
      return 0;
    });
    ASSERT_EQ(second, killed ? 128 + SIGKILL : 0);
    EXPECT_EQ(contents(first / "changes.store"), kept) << "the first journal was written over";
    container = open();
    EXPECT_EQ(booksOf(*container), (std::vector<std::string>{"W 3", "X 1", "Y 5"})) << "saved into the store";
    container.reset();

    // Room again.
    DataNotices::shared().reset();
    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_NE(notice().find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
        << notice();
    container = open();
    EXPECT_EQ(booksOf(*container), (std::vector<std::string>{"N 2", "Y2 7", "Z 4"}));
    container.reset();
    bool named = false;
    for (const DataNotice& each : DataNotices::shared().all()) {
      named = named || (each.text.find("were left out, because other changes kept with them deleted what they "
                                       "belong to: book \"X2\", priced 1, in library") != std::string::npos &&
                        each.text.find("(it was deleted by changes kept at another stop)") != std::string::npos &&
                        each.text.find("book \"W1\", priced 3") != std::string::npos);
    }
    EXPECT_TRUE(named) << "an edit left out is not named";
    EXPECT_EQ(entriesOf(root_), std::vector<std::string>()) << "a journal is left";
  }
}

// Two runs on a full disk, the second unable to show what the first kept (its take-up failed):
// one deletes the library Away (its books B and E with it), the other adds the book N there,
// renames E to E1, moves M there from Home, renames Home and adds S in a new library Shed. Which
// ever run deleted Away, once both are put back no book stands without its library (the next
// save would drop it without a word): N and the rename of E are left out, M stays in Home, each
// named on the page in the words the user knows it by and written down in a file of the data
// folder that outlives the journals; everything else both runs did is kept.
TEST_F(RecoveryJournalTest, ARowLeftWithoutItsOwnerByEitherRunIsLeftOutNamedAndWrittenDownNeverDropped) {
  auto library = [](ModelContext& context, const std::string& name) -> std::shared_ptr<Library> {
    for (const auto& each : context.fetch<Library>()) {
      if (each->name() == name) return each;
    }
    return nullptr;
  };
  auto book = [](ModelContext& context, const std::string& title) -> std::shared_ptr<Book> {
    for (const auto& each : context.fetch<Book>()) {
      if (each->title() == title) return each;
    }
    return nullptr;
  };
  // The books of the store as "title library".
  auto shelved = [&] {
    auto container = open();
    std::vector<std::string> books;
    for (const auto& each : container->mainContext().fetch<Book>()) {
      books.push_back(each->title() + " " + (each->library() ? each->library()->name() : "-"));
    }
    std::sort(books.begin(), books.end());
    return books;
  };
  auto deleting = [&](ModelContext& context) { context.deleteModel(library(context, "Away")); };
  auto adding = [&](ModelContext& context) {
    auto away = library(context, "Away"), home = library(context, "Home");
    ASSERT_TRUE(away && home);
    makeBook("N", 5)->setLibrary(away);
    book(context, "E")->setTitle("E1");
    book(context, "M")->setLibrary(away);
    home->setName("Home 2");
    auto shed = std::make_shared<Library>();
    shed->setName("Shed");
    context.insert(shed);
    makeBook("S")->setLibrary(shed);
  };
  const fs::path writtenDown = store_.parent_path() / "Library-changes-left-out.txt";
  for (const bool firstDeletes : {true, false}) {
    SCOPED_TRACE(firstDeletes ? "the first run deleted Away" : "the second run deleted Away");
    startAfresh();
    {
      auto container = open();
      ModelContext& context = container->mainContext();
      for (const auto& [name, books] : {std::pair("Home", std::vector{"A", "M"}), {"Away", std::vector{"B", "E"}}}) {
        auto made = std::make_shared<Library>();
        made->setName(name);
        context.insert(made);
        for (const char* title : books) makeBook(title)->setLibrary(made);
      }
      ASSERT_TRUE(context.save().ok());
    }
    // The first stop cannot save and keeps the run's changes.
    {
      auto container = open();
      ModelContext& context = container->mainContext();
      firstDeletes ? deleting(context) : adding(context);
      context.setSaveFaultInjection([](SaveStep) { return true; });
      ASSERT_FALSE(context.save().ok());
      ASSERT_TRUE(writeRecoveryJournal(*container, root_).ok());
    }
    // The second cannot show them (it still sees the store as it was); its saves go to a journal
    // of its own.
    {
      auto container = open();
      container->setLoadFaultInjection([] { return true; });
      takeUpRecoveryJournal(*container, root_);
      ModelContext& context = container->mainContext();
      ASSERT_NE(notice().find("They are not shown here. Your changes are saved in"), std::string::npos) << notice();
      firstDeletes ? adding(context) : deleting(context);
      ASSERT_TRUE(context.save().ok());
    }

    DataNotices::shared().reset();
    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_NE(notice().find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
        << notice();
    EXPECT_EQ(shelved(), (std::vector<std::string>{"A Home 2", "M Home 2", "S Shed"}));
    {
      // A save drops nothing more: no book was left without its library.
      auto container = open();
      library(container->mainContext(), "Home 2")->setName("Home 3");
      ASSERT_TRUE(container->mainContext().save().ok());
    }
    EXPECT_EQ(shelved(), (std::vector<std::string>{"A Home 3", "M Home 3", "S Shed"}));
    EXPECT_EQ(entriesOf(root_), std::vector<std::string>()) << "a journal is left";

    std::string named;
    for (const DataNotice& each : DataNotices::shared().all()) {
      if (each.text.find("Some changes that could not be saved were left out") != std::string::npos) named = each.text;
    }
    const std::string file = contents(writtenDown);
    for (const char* left : {"book \"N\", priced 5, in library \"Away\"", "book \"E1\", priced 1, in library \"Away\"",
                             "book \"M\", priced 1, in library \"Away\""}) {
      EXPECT_NE(named.find(left), std::string::npos) << left << " in " << named;
      EXPECT_NE(file.find("- " + std::string(left) + ": left out because "), std::string::npos) << left << " in " << file;
    }
    EXPECT_NE(named.find("library \"Away\" was deleted by changes kept at another stop"), std::string::npos) << named;
    EXPECT_NE(named.find("written down in " + writtenDown.string()), std::string::npos) << named;
    for (const char* kept : {"\"S\"", "\"A\"", "\"B\""}) EXPECT_EQ(named.find(kept), std::string::npos) << kept << " in " << named;
    EXPECT_EQ(fs::status(writtenDown).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Kept as it is by later starts, until the user deletes it.
    replayRecoveryJournal(store_, librarySchema(), root_);
    EXPECT_EQ(contents(writtenDown), file);
  }
}

// A stop that took up a journal and kept it with its own changes in a new one, and was cut short
// before the old one was gone: the next start puts back the new one alone (the old one would
// undo what the run changed back).
TEST_F(RecoveryJournalTest, AJournalThatALaterOneHoldsIsNotPutBackAgain) {
  const fs::path folder = stopWithoutSaving();
  const fs::path left = directory_.path() / "left";
  fs::copy(folder, left, fs::copy_options::recursive);
  {
    auto container = open();
    takeUpRecoveryJournal(*container, root_);
    for (const auto& book : container->mainContext().fetch<Book>()) {
      if (book->title() == "Renamed") book->setTitle("Saved");
    }
    container->mainContext().setSaveFaultInjection([](SaveStep) { return true; });
    ASSERT_TRUE(writeRecoveryJournal(*container, root_).ok());
  }
  EXPECT_FALSE(fs::exists(folder / "changes.store")) << "the journal taken up is still there";
  fs::rename(left, folder);
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Saved", "Unsaved"}));
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>());
}

// Whatever moment the journal's disk fills at while a stop writes the copy (its pages, its log,
// the log copied into it, its origin), the stop either keeps the changes whole, and the next
// start puts all of them back, or says they could not be kept and leaves nothing behind.
TEST_F(RecoveryJournalTest, ACopyThatCannotBeWrittenWholeIsNeverSaidKept) {
  {
    auto container = open();
    auto library = std::make_shared<Library>();
    container->mainContext().insert(library);
    for (int i = 0; i < 20; ++i) makeBook("Saved " + std::to_string(i))->setLibrary(library);
    ASSERT_TRUE(container->mainContext().save().ok());
  }
  const std::string padding(1500, 'x');
  bool keptOnce = false, refusedOnce = false;
  for (sqlite3_int64 room = 0; room <= 160 * 1024; room += 4096) {
    SCOPED_TRACE(std::to_string(room) + " bytes free");
    fs::remove_all(root_);
    auto container = open();
    auto library = container->mainContext().fetch<Library>().front();
    for (int i = 0; i < 24; ++i) makeBook("Unsaved " + std::to_string(i) + padding)->setLibrary(library);
    Expected<fs::path> kept = Error();
    {
      FailingDisk disk(fs::canonical(root_.parent_path()));
      disk.failWith(ENOSPC, room);
      kept = writeRecoveryJournal(*container, root_);
    }
    container.reset();
    if (!kept.ok()) {
      refusedOnce = true;
      EXPECT_FALSE(fs::exists(root_) && !fs::is_empty(root_)) << "left behind: " << entriesOf(root_).front();
      continue;
    }
    keptOnce = true;
    EXPECT_EQ(entriesOf(*kept), (std::vector<std::string>{"changes.store", "origin"}));
    replayRecoveryJournal(store_, librarySchema(), root_);
    auto reopened = open();
    EXPECT_EQ(reopened->mainContext().fetch<Book>().size(), 44u) << notice();
    // Back to the store as it was, for the next round.
    for (const auto& each : reopened->mainContext().fetch<Book>()) {
      if (each->title().rfind("Unsaved", 0) == 0) reopened->mainContext().deleteModel(each);
    }
    ASSERT_TRUE(reopened->mainContext().save().ok());
  }
  EXPECT_TRUE(keptOnce && refusedOnce);
}

// A copy that another program has open is in use, not damaged: nothing is put back or set
// aside while it is, the user is told which program to close, the run keeps its own saves
// apart, and once the program is closed everything is put back.
TEST_F(RecoveryJournalTest, AKeptCopyAnotherProgramHasOpenIsWaitedForNotSetAside) { keptCopyHeldByAnotherProgram(); }

// A journal of an earlier version does not say which keys its copy uses, and while another
// program has the copy open they cannot be read there either: the run that cannot show it
// numbers its new rows past 2^48, where the copy's are not, and once the copy is let go both
// runs' new rows are put back, each under its own number.
TEST_F(RecoveryJournalTest, ARunThatCannotLearnAKeptCopysKeysNumbersItsNewRowsPast2To48) {
  keptCopyHeldByAnotherProgram(/*keysSaid=*/false);
}

// A btrfs subvolume of its own, mounted through a loop device, removed whatever happens; where
// none can be made (not root, no mkfs.btrfs), `skipReason()` says why.
class BtrfsSubvolume {
 public:
  BtrfsSubvolume() {
    if (::geteuid() != 0 || std::system("command -v mkfs.btrfs >/dev/null 2>&1") != 0) {
      skipReason_ = "btrfs needs root and mkfs.btrfs (btrfs-progs)";
      return;
    }
    const std::string image = (folder_.path() / "btrfs.img").string(), mount = (folder_.path() / "disk").string();
    fs::create_directories(mount);
    if (std::system(("truncate -s 256M '" + image + "' && mkfs.btrfs -q -f '" + image + "' >/dev/null 2>&1").c_str()) != 0 ||
        std::system(("mount -o loop '" + image + "' '" + mount + "' >/dev/null 2>&1").c_str()) != 0) {
      skipReason_ = "no btrfs could be mounted here";
      return;
    }
    mounted_ = true;
    if (std::system(("btrfs -q subvolume create '" + mount + "/volume' >/dev/null 2>&1").c_str()) != 0) {
      skipReason_ = "no btrfs subvolume could be made here";
    }
  }
  ~BtrfsSubvolume() {
    if (mounted_) (void)std::system(("umount '" + (folder_.path() / "disk").string() + "' >/dev/null 2>&1").c_str());
  }
  const std::optional<std::string>& skipReason() const { return skipReason_; }
  fs::path path() const { return folder_.path() / "disk" / "volume"; }

 private:
  TempDirectory folder_;
  std::optional<std::string> skipReason_;
  bool mounted_ = false;
};

// On a btrfs subvolume the device a file's stat gives is not the one the kernel's table of locks
// names: the holder is still found, and the copy is in use, never damaged.
TEST_F(RecoveryJournalTest, AKeptCopyAnotherProgramHasOpenOnABtrfsSubvolumeIsWaitedForNotSetAside) {
  BtrfsSubvolume volume;
  if (volume.skipReason()) GTEST_SKIP() << *volume.skipReason();
  root_ = volume.path() / "brivel-recovery";
  fs::create_directories(root_.parent_path());
  keptCopyHeldByAnotherProgram();
}

void RecoveryJournalTest::keptCopyHeldByAnotherProgram(bool keysSaid) {
  const fs::path folder = stopWithoutSaving();
  const fs::path changes = folder / "changes.store";
  if (!keysSaid) {
    const std::string origin = contents(folder / "origin");
    std::string earlier;
    for (size_t at = 0, end; at < origin.size(); at = end + 1) {
      end = std::min(origin.find('\n', at), origin.size());
      if (origin.compare(at, 4, "key ") != 0) earlier += origin.substr(at, end - at) + "\n";
    }
    ASSERT_NE(earlier, origin) << "the journal says no keys";
    std::ofstream(folder / "origin", std::ios::binary | std::ios::trunc) << earlier;
  }
  OtherProgram reader = readerOf(changes);
  ASSERT_TRUE(reader.holds());

  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_NE(notice().find(changes.string() + " is open in "), std::string::npos) << notice();
  EXPECT_NE(notice().find("process " + std::to_string(reader.pid()) + ")"), std::string::npos) << notice();
  EXPECT_NE(notice().find("Close that program"), std::string::npos) << notice();
  EXPECT_TRUE(fs::exists(changes));
  EXPECT_FALSE(fs::exists(folder.string() + ".not-applied"));
  // A start that saves nothing, then one that saves: one copy of the store is written for both.
  for (int start = 0; start < 2; ++start) {
    auto container = open();
    takeUpRecoveryJournal(*container, root_);
    EXPECT_NE(notice().find("They are not shown here. Your changes are saved in"), std::string::npos) << notice();
    EXPECT_EQ(entriesOf(root_).size(), 2u) << "a whole copy of the store at each start";
    if (start == 0) continue;
    makeBook("Meanwhile")->setLibrary(container->mainContext().fetch<Library>().front());
    EXPECT_TRUE(container->mainContext().save().ok());
  }
  reader.letGo();

  DataNotices::shared().reset();
  replayRecoveryJournal(store_, librarySchema(), root_);
  EXPECT_NE(notice().find("Brivel put back the changes that could not be saved at its last 2 stops"), std::string::npos)
      << notice();
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Meanwhile", "Renamed", "Unsaved"}));
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>());
  // Each new book under a number of its own: where the run could not learn the copy's, past 2^48.
  std::map<std::string, std::int64_t> keys;
  auto container = open();
  for (const auto& book : container->mainContext().fetch<Book>()) keys[book->title()] = book->persistentModelID().primaryKey;
  constexpr std::int64_t kPastUnknownKeys = std::int64_t{1} << 48;
  EXPECT_LT(keys["Unsaved"], kPastUnknownKeys);
  EXPECT_GT(keys["Meanwhile"], keys["Unsaved"]);
  if (!keysSaid) {
    EXPECT_GT(keys["Meanwhile"], kPastUnknownKeys);
  }
}

// The journal is the data folder's however the folder is reached later: under a new name, or
// through a bind mount of it.
TEST_F(RecoveryJournalTest, AJournalIsFoundThroughANewNameOrABindMountOfTheDataFolder) {
  stopWithoutSaving();
  const fs::path renamed = directory_.path() / "data-renamed";
  fs::rename(store_.parent_path(), renamed);
  const fs::path movedStore = renamed / store_.filename();
  replayRecoveryJournal(movedStore, librarySchema(), root_);
  EXPECT_NE(notice().find("Brivel put back the changes"), std::string::npos) << notice();
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>());
  fs::rename(renamed, store_.parent_path());

  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const fs::path bound = directory_.path() / "bound";
  fs::create_directory(bound);
  if (std::system(("mount --bind '" + store_.parent_path().string() + "' '" + bound.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the data folder cannot be bind-mounted here";
  }
  struct Unmount {
    fs::path folder;
    ~Unmount() { (void)std::system(("umount -l '" + folder.string() + "'").c_str()); }
  } unmount{bound};
  // A stop through the bind mount, a start through the folder itself, and the other way round.
  for (const bool throughMount : {true, false}) {
    SCOPED_TRACE(throughMount ? "kept through the mount" : "kept through the folder");
    const fs::path stopStore = throughMount ? bound / store_.filename() : store_;
    const fs::path startStore = throughMount ? store_ : bound / store_.filename();
    {
      ModelConfiguration configuration;
      configuration.url = stopStore;
      configuration.autosaveEnabled = false;
      auto container = ModelContainer::open(librarySchema(), configuration);
      ASSERT_TRUE(container.ok());
      makeBook(throughMount ? "Bound" : "Plain")->setLibrary((*container)->mainContext().fetch<Library>().front());
      (*container)->mainContext().setSaveFaultInjection([](SaveStep) { return true; });
      ASSERT_TRUE(writeRecoveryJournal(**container, root_).ok());
    }
    DataNotices::shared().reset();
    replayRecoveryJournal(startStore, librarySchema(), root_);
    EXPECT_NE(notice().find("Brivel put back the changes"), std::string::npos) << notice();
    EXPECT_EQ(entriesOf(root_), std::vector<std::string>());
  }
  EXPECT_EQ(bookTitles(), (std::vector<std::string>{"Bound", "Plain", "Renamed", "Unsaved"}));
}

// The titles of the books in the store file `store`, sorted.
std::vector<std::string> titlesIn(const fs::path& store) {
  ModelConfiguration configuration;
  configuration.url = store;
  configuration.autosaveEnabled = false;
  auto opened = ModelContainer::open(librarySchema(), configuration);
  if (!opened.ok()) return {"cannot be opened: " + opened.error().localizedDescription()};
  std::vector<std::string> result;
  for (const auto& book : (*opened)->mainContext().fetch<Book>()) result.push_back(book->title());
  std::sort(result.begin(), result.end());
  return result;
}

// Adds the book `title` to the first library of the store file `store`, saved.
void addBookTo(const fs::path& store, const std::string& title) {
  ModelConfiguration configuration;
  configuration.url = store;
  configuration.autosaveEnabled = false;
  auto opened = ModelContainer::open(librarySchema(), configuration);
  ASSERT_TRUE(opened.ok());
  makeBook(title)->setLibrary((*opened)->mainContext().fetch<Library>().front());
  ASSERT_TRUE((*opened)->mainContext().save().ok());
}

// The line of `file` that starts with `word` and a space, without them.
std::string lineOf(const fs::path& file, const std::string& word) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
  }
  return std::string();
}

// Who takes a journal, as a start finds its data folder after a stop that kept the changes of
// the folder at `store_` (its store holds "Saved"; the journal adds "Unsaved" and renames
// "Saved"): each case makes what the start finds, starts there with room (put back) and with
// the disk still full (taken up), and then, where a case says so, starts where the journal
// belongs.
TEST_F(RecoveryJournalTest, AJournalIsTakenByTheFolderItWasKeptFromAloneWhateverCopiesOrLossesOfIdentityAStartFinds) {
  enum class Outcome { Taken, Left, SetAside };
  const fs::path data = store_.parent_path();
  const fs::path elsewhere = directory_.path() / "elsewhere";
  const fs::path copy = elsewhere / store_.filename();
  const fs::path identity = store_.string() + ".identity";
  auto copyFolder = [&] { fs::copy(data, elsewhere, fs::copy_options::recursive); };
  // A start of the program on `store` that makes the folder its own (a new folder's first start).
  auto firstStartOn = [&](const fs::path& store) {
    ModelConfiguration configuration;
    configuration.url = store;
    configuration.autosaveEnabled = false;
    auto opened = ModelContainer::open(librarySchema(), configuration);
    ASSERT_TRUE(opened.ok());
    takeUpRecoveryJournal(**opened, root_);
  };
  struct Case {
    const char* name;
    std::function<fs::path()> situation;  // answers the store the start runs on
    Outcome outcome;
    std::optional<fs::path> thenAt{};     // a start there afterwards takes the journal
  };
  const std::vector<Case> cases = {
      {"its folder", [&] { return store_; }, Outcome::Taken},
      {"a copy, the folder still there",
       [&] {
         copyFolder();
         return copy;
       },
       Outcome::Left, store_},
      {"a copy that changed since, the folder still there",
       [&] {
         copyFolder();
         addBookTo(copy, "Copy's own");
         return copy;
       },
       Outcome::Left, store_},
      {"its folder moved: copied elsewhere, the original removed",
       [&] {
         copyFolder();
         fs::remove_all(data);
         return copy;
       },
       Outcome::Taken},
      {"a new folder in its place, before its first start",
       [&] {
         copyFolder();
         fs::remove_all(data);
         fs::create_directories(data);
         return store_;
       },
       Outcome::Left, copy},
      {"a new folder in its place, after its first start",
       [&] {
         copyFolder();
         fs::remove_all(data);
         fs::create_directories(data);
         firstStartOn(store_);
         return store_;
       },
       Outcome::Left, copy},
      {"its identity file removed",
       [&] {
         fs::remove(identity);
         return store_;
       },
       Outcome::Taken},
      {"its identity file damaged",
       [&] {
         std::ofstream(identity, std::ios::trunc) << "oops";
         return store_;
       },
       Outcome::Taken},
      {"its identity file removed, and its store changed since",
       [&] {
         fs::remove(identity);
         addBookTo(store_, "Later");
         return store_;
       },
       Outcome::Left},
      {"its store changed since (an older backup put back, or saved since)",
       [&] {
         addBookTo(store_, "Later");
         return store_;
       },
       Outcome::SetAside},
  };
  for (const Case& c : cases) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (full ? ", the disk still full" : ", with room"));
      startAfresh();
      const fs::path journal = stopWithoutSaving();
      const std::string home = lineOf(journal / "origin", "home");
      ASSERT_EQ(home.size(), 32u);
      fs::remove_all(elsewhere);
      const fs::path at = c.situation();
      // A folder with no store yet gets one from the start itself.
      const std::vector<std::string> before = fs::exists(at) ? titlesIn(at) : std::vector<std::string>();
      DataNotices::shared().reset();
      std::vector<std::string> shown;
      {
        std::optional<FailingDisk> disk;
        if (full && fs::exists(at)) disk.emplace(fs::canonical(at.parent_path())).failWith(ENOSPC);
        replayRecoveryJournal(at, librarySchema(), root_);
        ModelConfiguration configuration;
        configuration.url = at;
        configuration.autosaveEnabled = false;
        auto opened = ModelContainer::open(librarySchema(), configuration);
        ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
        takeUpRecoveryJournal(**opened, root_);
        for (const auto& book : (*opened)->mainContext().fetch<Book>()) shown.push_back(book->title());
        std::sort(shown.begin(), shown.end());
      }
      const bool taken = std::find(shown.begin(), shown.end(), "Unsaved") != shown.end();
      const bool stillThere = fs::exists(journal / "changes.store");
      const bool setAside = fs::exists(journal.string() + ".not-applied/changes.store");
      bool named = false;
      for (const DataNotice& each : DataNotices::shared().all()) {
        named = named || (each.text.find("did not put them back here") != std::string::npos &&
                          each.text.find(journal.string()) != std::string::npos);
      }
      switch (c.outcome) {
        case Outcome::Taken:
          EXPECT_TRUE(taken) << ::testing::PrintToString(shown) << notice();
          EXPECT_EQ(stillThere, full) << "put back with room, taken up without";
          if (!full) {
            EXPECT_EQ(titlesIn(at), (std::vector<std::string>{"Renamed", "Unsaved"}));
          }
          // A folder that lost its identity takes back the journal's, so that what its next
          // stop keeps goes with what this one kept.
          EXPECT_EQ(contents(at.string() + ".identity"), home + "\n");
          break;
        case Outcome::Left:
          EXPECT_FALSE(taken) << ::testing::PrintToString(shown);
          EXPECT_TRUE(stillThere && !setAside);
          EXPECT_TRUE(named) << notice();
          EXPECT_EQ(titlesIn(at), before);
          break;
        case Outcome::SetAside:
          EXPECT_FALSE(taken) << ::testing::PrintToString(shown);
          EXPECT_TRUE(setAside);
          EXPECT_EQ(titlesIn(at), before);
          break;
      }
      if (c.thenAt && stillThere) {
        DataNotices::shared().reset();
        replayRecoveryJournal(*c.thenAt, librarySchema(), root_);
        EXPECT_NE(notice().find("Brivel put back the changes"), std::string::npos) << notice();
        EXPECT_EQ(titlesIn(*c.thenAt), (std::vector<std::string>{"Renamed", "Unsaved"}));
        EXPECT_FALSE(fs::exists(journal));
      }
      fs::remove_all(elsewhere);
    }
  }
}

}  // namespace
}  // namespace platform::testing
