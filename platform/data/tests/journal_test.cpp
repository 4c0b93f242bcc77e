// The store at rest and after an unclean stop: one 0600 file once checkpointed, and a journal
// that lost saved pages refuses the store instead of silently starting without them. An open
// that cannot be done says why: another program holding the store is named at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/data/model_container.h"
#include "platform/dispatch/queue.h"
#include "platform/data/tests/other_program.h"
#include "platform/data/tests/test_schema.h"
#include "platform/data/tests/unclean_stop.h"
#include "platform/testing/temp_directory.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t booksIn(const ModelContainer& container) {
  auto libraries = const_cast<ModelContainer&>(container).mainContext().fetch<Library>();
  return libraries.empty() ? 0 : libraries.front()->books()->size();
}

// Does what a refusal of a damaged journal tells the user to do (after keeping a copy, which a
// test need not): deletes the index's header file, or moves it and the journal away.
void followTheRemedy(const std::string& told, const fs::path& path) {
  const fs::path wal = path.string() + "-wal", shm = path.string() + "-shm";
  if (told.find("move " + wal.string() + " and " + shm.string() + " out of that folder") != std::string::npos) {
    fs::rename(wal, path.string() + "-wal.moved");
    fs::rename(shm, path.string() + "-shm.moved");
  } else {
    ASSERT_NE(told.find("copy the folder " + path.parent_path().string() + " somewhere safe first, then delete " +
                        shm.string()),
              std::string::npos)
        << told;
    fs::remove(shm);
  }
}

TEST(JournalTest, AJournalThatLostSavedPagesRefusesTheStoreAndTouchesNothing) {
  TempDirectory dir;
  const fs::path path = dir.path() / "Library.store";
  const fs::path wal = path.string() + "-wal", shm = path.string() + "-shm";
  saveAndStopUncleanly(path, 40);
  ASSERT_GT(fs::file_size(wal), 0u);
  const std::string store = contents(path), log = contents(wal), index = contents(shm);
  const size_t frame = 4096 + 24;
  ASSERT_GT(log.size(), 32 + 2 * frame);

  struct Case {
    const char* name;
    std::optional<std::string> journal;  // nothing: the journal is gone
  } cases[] = {
      {"cut in the middle of a page", log.substr(0, log.size() - 100)},
      {"cut at a page boundary", log.substr(0, log.size() - frame)},
      {"missing", std::nullopt},
      {"a saved page overwritten", log.substr(0, 32 + frame + 40) + std::string(64, 'x') + log.substr(32 + frame + 104)},
      {"garbage header", std::string(32, 'g') + log.substr(32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << store;
    std::ofstream(shm, std::ios::binary | std::ios::trunc) << index;
    fs::remove(wal);
    if (c.journal) std::ofstream(wal, std::ios::binary) << *c.journal;

    auto opened = openStore(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, static_cast<long>(ModelStoreError::DamagedJournal));
    EXPECT_NE(opened.error().localizedDescription().find(wal.string()), std::string::npos)
        << opened.error().localizedDescription();
    EXPECT_EQ(contents(path), store);
    EXPECT_EQ(contents(shm), index);
    EXPECT_EQ(fs::exists(wal), c.journal.has_value());
    if (c.journal) {
      EXPECT_EQ(contents(wal), *c.journal);
    }
    // What the refusal tells the user to do opens the store.
    followTheRemedy(opened.error().localizedDescription(), path);
    auto followed = openStore(path);
    EXPECT_TRUE(followed.ok()) << followed.error().localizedDescription();
  }

  // The journal as the stop left it opens with every save.
  std::ofstream(wal, std::ios::binary | std::ios::trunc) << log;
  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  EXPECT_EQ(booksIn(**opened), 40u);
}

TEST(JournalTest, AnInterruptedWriteAfterTheLastSaveStillOpens) {
  TempDirectory dir;
  const fs::path path = dir.path() / "Library.store";
  saveAndStopUncleanly(path, 5);
  // Half a page that a stop cut off after the last commit: not a saved page.
  std::ofstream(path.string() + "-wal", std::ios::binary | std::ios::app) << std::string(1000, 'p');
  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  EXPECT_EQ(booksIn(**opened), 5u);
}

// One run of a program in a child process, which ends without closing the store as a kill
// would. It does `steps` in order: 's' saves one book more, 'i' and 'j' keep a copy of the
// journal's index header file and of the journal as they are then ("<file>.kept"), 'c' waits
// until the store file has taken every saved page (the checkpoint a save asks for a moment
// later), 'e' copies the journal into the store file and empties it, as the end of a run does.
void run(const fs::path& path, std::string_view steps) {
  const int status = inChild([&] {
    auto opened = openStore(path);
    if (!opened.ok()) return 2;
    ModelContext& context = (*opened)->mainContext();
    auto libraries = context.fetch<Library>();
    auto library = libraries.empty() ? std::make_shared<Library>() : libraries.front();
    if (libraries.empty()) context.insert(library);
    std::error_code error;
    for (const char step : steps) {
      if (step == 's') {
        makeBook("B" + std::to_string(library->books()->size()))->setLibrary(library);
        if (!context.save().ok()) return 3;
      } else if (step == 'i' || step == 'j') {
        const std::string file = path.string() + (step == 'i' ? "-shm" : "-wal");
        fs::copy_file(file, file + ".kept", fs::copy_options::overwrite_existing, error);
        if (error) return 4;
      } else if (step == 'c') {
        // The header's pages up to the last commit, and those of them the store file took.
        const auto copiedAll = [&] {
          const std::string header = contents(path.string() + "-shm");
          uint32_t frames = 0, copied = 0;
          if (header.size() < 100) return false;
          std::memcpy(&frames, header.data() + 16, 4);
          std::memcpy(&copied, header.data() + 96, 4);
          return frames > 0 && copied == frames;
        };
        if (!platform::MainLoop::runUntil(copiedAll, std::chrono::seconds(60))) return 5;
      } else if (step == 'e') {
        (*opened)->checkpoint();
      }
    }
    _exit(0);  // the store still open
  });
  ASSERT_EQ(status, 0) << "the run " << steps;
}

// The journal's salts, or those its index's header file names.
std::string saltsOf(const fs::path& file, bool header) {
  const std::string bytes = contents(file);
  const size_t at = header ? 32 : 16;
  return bytes.size() >= at + 8 ? bytes.substr(at, 8) : std::string();
}

// The index's header file is written with plain writes, never synced: after a power cut it may
// be older than the journal, which is synced at every save. A header of an earlier generation
// of the journal (the store file took all of that one before the journal started over), or of
// fewer pages of the same one, loses nothing: the store opens with every save.
TEST(JournalTest, AnIndexHeaderOlderThanItsJournalOpensEverySave) {
  struct Case {
    const char* name;
    std::vector<std::string_view> runs;
    size_t books;
    bool generationsDiffer;  // the header put back names another generation than the journal's
  } cases[] = {
      {"the generation before", {"sicsss"}, 4, true},
      {"three generations before", {"sicscscs"}, 4, true},
      {"fewer pages", {"sis"}, 2, false},
      {"before the journal was emptied at the end of the run", {"sie"}, 1, false},
      {"before the end of the run, with the next run's journal", {"sie", "ss"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    const fs::path path = dir.path() / "Library.store";
    const fs::path shm = path.string() + "-shm";
    for (std::string_view steps : c.runs) run(path, steps);
    if (c.generationsDiffer) {
      ASSERT_NE(saltsOf(shm.string() + ".kept", true), saltsOf(path.string() + "-wal", false));
    }
    // As a power cut leaves it: the header as it was, everything else as synced.
    fs::rename(shm.string() + ".kept", shm);
    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    EXPECT_EQ(booksIn(**opened), c.books);
  }
}

// A journal that lost pages it held once the store file took them is refused all the same: read
// as it is, its pages would lay an older state over the store file's. So is a journal older
// than the header's generation (put back from a copy): the saves of the newer one are gone. The
// store opens as the refusal says.
TEST(JournalTest, AJournalThatWentBackOrLostPagesTheStoreFileTookIsRefused) {
  struct Case {
    const char* name;
    std::string_view steps;
    size_t booksAfterTheRemedy;
  } cases[] = {
      {"the journal of the generation before", "sjcs", 1},
      {"cut short after the store file took it", "ssc", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    const fs::path path = dir.path() / "Library.store";
    const fs::path wal = path.string() + "-wal";
    run(path, c.steps);
    if (fs::exists(wal.string() + ".kept")) {
      fs::rename(wal.string() + ".kept", wal);
    } else {
      const size_t frame = 4096 + 24;
      ASSERT_GT(fs::file_size(wal), 32 + 2 * frame);
      fs::resize_file(wal, fs::file_size(wal) - frame / 2);
    }
    const std::string before = contents(path) + contents(wal) + contents(path.string() + "-shm");
    auto opened = openStore(path);
    ASSERT_FALSE(opened.ok()) << "opened with " << booksIn(**opened) << " books";
    EXPECT_EQ(opened.error().code, static_cast<long>(ModelStoreError::DamagedJournal));
    EXPECT_EQ(contents(path) + contents(wal) + contents(path.string() + "-shm"), before);
    followTheRemedy(opened.error().localizedDescription(), path);
    auto followed = openStore(path);
    ASSERT_TRUE(followed.ok()) << followed.error().localizedDescription();
    EXPECT_EQ(booksIn(**followed), c.booksAfterTheRemedy);
  }
}

TEST(JournalTest, TheStoreIsItsUsersAndOneFileOnceCheckpointed) {
  TempDirectory dir;
  const fs::path path = dir.path() / "Library.store";
  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok());
  auto library = std::make_shared<Library>();
  (*opened)->mainContext().insert(library);
  makeBook("kept")->setLibrary(library);
  ASSERT_TRUE((*opened)->mainContext().save().ok());
  for (const fs::path& file : {path, fs::path(path.string() + "-wal"), fs::path(path.string() + "-shm")}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }

  (*opened)->checkpoint();
  EXPECT_EQ(fs::file_size(path.string() + "-wal"), 0u);
  // The store file alone holds the data.
  TempDirectory copy;
  fs::copy_file(path, copy.path() / "Library.store");
  auto alone = openStore(copy.path() / "Library.store");
  ASSERT_TRUE(alone.ok()) << alone.error().localizedDescription();
  EXPECT_EQ(booksIn(**alone), 1u);
}

// Shortly after a save the store file takes the journal's pages but the journal keeps its
// length, so the next save writes over blocks it already has. A stop at any point of that
// leaves a journal with the old log's pages past the new one's end: the store opens with
// every save all the same.
TEST(JournalTest, SavesOverAKeptJournalSurviveAStop) {
  for (int savesAfter : {0, 1, 2}) {
    SCOPED_TRACE(savesAfter);
    TempDirectory dir;
    const fs::path path = dir.path() / "Library.store";
    const fs::path wal = path.string() + "-wal";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      auto opened = openStore(path);
      if (!opened.ok()) _exit(2);
      auto library = std::make_shared<Library>();
      (*opened)->mainContext().insert(library);
      for (int i = 0; i < 200; ++i) makeBook("B" + std::to_string(i))->setLibrary(library);
      if (!(*opened)->mainContext().save().ok()) _exit(3);
      // The checkpoint a save asks for comes a moment later.
      platform::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(600));
      const std::uintmax_t kept = fs::file_size(wal);
      if (write(report[1], &kept, sizeof kept) != static_cast<ssize_t>(sizeof kept)) _exit(4);
      for (int i = 0; i < savesAfter; ++i) {
        library->setName("After " + std::to_string(i));
        if (!(*opened)->mainContext().save().ok()) _exit(5);
      }
      _exit(0);
    }
    close(report[1]);
    std::uintmax_t kept = 0;
    ASSERT_EQ(read(report[0], &kept, sizeof kept), static_cast<ssize_t>(sizeof kept));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The books took many pages; a name change takes a few, written at the journal's start.
    EXPECT_GT(kept, 32u + 8 * (4096 + 24));
    EXPECT_EQ(fs::file_size(wal), kept);

    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    EXPECT_EQ(booksIn(**opened), 200u);
    auto libraries = (*opened)->mainContext().fetch<Library>();
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(libraries.front()->name(), savesAfter == 0 ? "" : "After " + std::to_string(savesAfter - 1));
  }
}

TEST(JournalTest, OpenFailuresSayWhatHappened) {
  TempDirectory dir;
  std::ofstream(dir.path() / "data") << "a file where a folder belongs";
  auto opened = openStore(dir.path() / "data" / "Library.store");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().localizedDescription().find((dir.path() / "data").string() + " is a file, not a folder"),
            std::string::npos)
      << opened.error().localizedDescription();
  EXPECT_EQ(ModelContainer::lastOpenFailure()->localizedDescription(), opened.error().localizedDescription());
}

// Another program that has the store open and has read it (in a transaction or not) or is
// writing it holds a lock on it that this process cannot share. The open says so at once (it
// used to wait five seconds and say "database is locked"), names the program and touches
// nothing; once that program is gone the store opens.
TEST(JournalTest, AnotherProgramThatHasTheStoreOpenIsNamedAtOnce) {
  TempDirectory dir;
  const fs::path path = dir.path() / "Library.store";
  saveAndStopUncleanly(path, 3);
  for (const char* holding : {"SELECT count(*) FROM sqlite_master", "BEGIN; SELECT count(*) FROM Book",
                              "BEGIN IMMEDIATE; UPDATE Library SET name = 'theirs'"}) {
    SCOPED_TRACE(holding);
    // Another program: SQLite's own file layer, a connection of its own.
    OtherProgram other([&] {
      prctl(PR_SET_NAME, "other-program");
      sqlite3* db = nullptr;
      return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK &&
             sqlite3_exec(db, holding, nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    ASSERT_TRUE(other.holds()) << "the other program could not hold the store";
    const std::string before = contents(path) + contents(path.string() + "-wal") + contents(path.string() + "-shm");

    const auto started = std::chrono::steady_clock::now();
    auto opened = openStore(path);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, static_cast<long>(ModelStoreError::OpenFailed));
    EXPECT_NE(opened.error().localizedDescription().find("another program (other-program, process " +
                                                         std::to_string(other.pid()) +
                                                         ") has Library.store open: close that program."),
              std::string::npos)
        << opened.error().localizedDescription();
    EXPECT_LT(took, std::chrono::seconds(4)) << "the open waited for the other program";
    EXPECT_EQ(contents(path) + contents(path.string() + "-wal") + contents(path.string() + "-shm"), before);

    const int status = other.letGo();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
    EXPECT_EQ(booksIn(**reopened), 3u);
  }
}

// Only a lock SQLite itself would meet counts, however and from wherever it is held: a
// whole-file flock on the store (a backup script's) keeps nothing waiting and the store opens;
// a lock held as an open file, or by a program in another PID namespace than this one (the
// program run in a container), has no process to name here and is "another program" at once.
TEST(JournalTest, OnlyALockOnSqlitesBytesKeepsTheStoreClosedWhoeverHoldsIt) {
  TempDirectory dir;
  const fs::path path = dir.path() / "Library.store";
  saveAndStopUncleanly(path, 3);
  struct Case {
    const char* holding;
    bool refused;
  };
  for (const Case& c : {Case{"flock", false}, Case{"open-file lock", true}, Case{"outside the opener's namespace", true}}) {
    SCOPED_TRACE(c.holding);
    const std::string how = c.holding;
    OtherProgram other([&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (how == "flock") return fd >= 0 && ::flock(fd, LOCK_SH) == 0;
      if (how == "open-file lock") {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000002;
        lock.l_len = 510;
        return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
      }
      sqlite3* db = nullptr;
      return sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN; SELECT count(*) FROM Book", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    ASSERT_TRUE(other.holds()) << "the other program could not hold the store";

    std::string told;
    bool opened = false;
    const auto started = std::chrono::steady_clock::now();
    if (how == "outside the opener's namespace") {
      // The opener in a PID namespace of its own, where the holder has no number.
      int answer[2];
      ASSERT_EQ(pipe(answer), 0);
      const pid_t opener = fork();
      ASSERT_GE(opener, 0);
      if (opener == 0) {
        close(answer[0]);
        if (unshare(CLONE_NEWPID) != 0) _exit(4);
        const pid_t inside = fork();
        if (inside == 0) {
          auto result = openStore(path);
          const std::string text = result.ok() ? std::string("opened") : result.error().localizedDescription();
          if (write(answer[1], text.data(), text.size()) < 0) _exit(5);
          _exit(0);
        }
        int status = 0;
        waitpid(inside, &status, 0);
        _exit(inside > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 6);
      }
      close(answer[1]);
      char buffer[4096];
      ssize_t n;
      while ((n = read(answer[0], buffer, sizeof buffer)) > 0) told.append(buffer, static_cast<size_t>(n));
      close(answer[0]);
      int status = 0;
      waitpid(opener, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
        other.letGo();
        GTEST_SKIP() << "no PID namespace can be made here";
      }
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      opened = told == "opened";
    } else {
      auto result = openStore(path);
      opened = result.ok();
      if (!opened) told = result.error().localizedDescription();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.refused) {
      EXPECT_FALSE(opened);
      EXPECT_NE(told.find("another program has Library.store open: close that program."), std::string::npos) << told;
      EXPECT_LT(took, std::chrono::seconds(4)) << "the open waited for the other program";
    } else {
      EXPECT_TRUE(opened) << told;
    }
    other.letGo();
  }
}

}  // namespace
}  // namespace platform::testing
