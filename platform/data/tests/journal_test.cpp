// The store at rest and after an unclean stop: one 0600 file once checkpointed, and a journal
// that lost saved pages refuses the store instead of silently starting without them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/data/model_container.h"
#include "platform/dispatch/queue.h"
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
      {"empty", std::string()},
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

}  // namespace
}  // namespace platform::testing
