// A disk that is full or read-only, as SQLite meets it: the store says which, and what to do,
// rather than "an I/O error"; a store whose files exist opens on a full disk, and on a disk
// mounted read-only it opens for reading, with saving off and said.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "platform/data/model_container.h"
#include "platform/data/save_reporter.h"
#include "platform/data/tests/failing_disk.h"
#include "platform/data/tests/small_disk.h"
#include "platform/data/tests/test_schema.h"
#include "platform/data/tests/unclean_stop.h"
#include "platform/foundation/data_notices.h"
#include "platform/testing/temp_directory.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// A saved library of `books` books, the store closed cleanly (one file, no journal).
void saveAndClose(const fs::path& path, int books) {
  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  auto library = std::make_shared<Library>();
  (*opened)->mainContext().insert(library);
  for (int i = 0; i < books; ++i) makeBook("B" + std::to_string(i))->setLibrary(library);
  ASSERT_TRUE((*opened)->mainContext().save().ok());
  (*opened)->checkpoint();
}

size_t booksIn(ModelContainer& container) {
  auto libraries = container.mainContext().fetch<Library>();
  return libraries.empty() ? 0 : libraries.front()->books()->size();
}

struct DiskCase {
  const char* name;
  int error;
  const char* told;  // what the message says, in place of "an I/O error"
};

const DiskCase kDiskCases[] = {
    {"full", ENOSPC, "the disk is full; free some space on it"},
    {"read-only", EROFS, "is read-only; make it writable again"},
    {"failing", EIO, "the disk reported an I/O error; check the disk"},
};

// A save on a disk that fails says why and what to do, keeps the changes, and the save after
// the disk is fine again writes them.
TEST(DiskErrorsTest, AFailedSaveNamesTheDisksProblem) {
  for (const DiskCase& c : kDiskCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("disk-errors");
    const fs::path path = dir.path() / "Library.store";
    FailingDisk disk;
    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    ModelContext& context = (*opened)->mainContext();
    auto library = std::make_shared<Library>();
    library->setName("Home");
    context.insert(library);
    makeBook("Kept")->setLibrary(library);

    disk.failWith(c.error);
    Status saved = context.save();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, static_cast<long>(ModelStoreError::SaveFailed));
    const std::string message = saved.error().localizedDescription();
    EXPECT_NE(message.find(c.told), std::string::npos) << message;
    if (c.error == EROFS) {
      EXPECT_NE(message.find(dir.path().string()), std::string::npos) << message;
    }
    EXPECT_TRUE(context.hasChanges());

    disk.failWith(0);
    ASSERT_TRUE(context.save().ok());
    opened->reset();
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
    EXPECT_EQ(booksIn(**reopened), 1u);
  }
}

// A store closed cleanly has no journal index: the open makes one in memory, so a disk that is
// full, read-only or failing by then refuses nothing until a save, which says which.
TEST(DiskErrorsTest, AStoreClosedCleanlyOpensOnADiskThatFailsAndItsSaveNamesTheProblem) {
  for (const DiskCase& c : kDiskCases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir("disk-errors");
    const fs::path path = dir.path() / "Library.store";
    saveAndClose(path, 3);
    ASSERT_FALSE(fs::exists(path.string() + "-shm"));

    FailingDisk disk;
    disk.failWith(c.error);
    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    EXPECT_EQ(booksIn(**opened), 3u);
    ModelContext& context = (*opened)->mainContext();
    makeBook("After")->setLibrary(context.fetch<Library>().front());
    Status saved = context.save();
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().localizedDescription().find(c.told), std::string::npos)
        << saved.error().localizedDescription();

    disk.failWith(0);
    ASSERT_TRUE(context.save().ok());
    opened->reset();
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
    EXPECT_EQ(booksIn(**reopened), 4u);
  }
}

// After a crash the journal and its index's header are there: a start on a disk that is full by
// then opens the store with every save (the index is made anew in memory from the journal), and
// only the next save, which needs new blocks, is refused until space is freed.
TEST(DiskErrorsTest, AStoreWhoseFilesExistOpensOnAFullDisk) {
  TempDirectory dir("disk-errors");
  const fs::path path = dir.path() / "Library.store";
  saveAndStopUncleanly(path, 40);
  ASSERT_TRUE(fs::exists(path.string() + "-shm"));

  FailingDisk disk;
  disk.failWith(ENOSPC, /*freeBytes=*/0);
  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  EXPECT_EQ(booksIn(**opened), 40u);

  ModelContext& context = (*opened)->mainContext();
  makeBook("After")->setLibrary(context.fetch<Library>().front());
  Status saved = context.save();
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().localizedDescription().find("the disk is full; free some space on it"), std::string::npos)
      << saved.error().localizedDescription();

  disk.failWith(0);
  ASSERT_TRUE(context.save().ok());
  opened->reset();
  auto reopened = openStore(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
  EXPECT_EQ(booksIn(**reopened), 41u);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A disk that the system turned read-only (after an error) or that was mounted so: the store,
// however it was left, opens for reading with every save, and a lasting notice says that saving
// is off and why. An edit is refused at once in those words and undone; no file changes. Once the disk is writable again the next open saves, and the notice is gone.
TEST(DiskErrorsTest, AStoreOnADiskMountedReadOnlyOpensForReadingWithSavingOffAndSaid) {
  SmallDisk disk(SmallDisk::Kind::Ext4With4KiBBlocks);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> leave;  // leaves a store of 3 books
  } cases[] = {
      {"closed by the store", [](const fs::path& path) { saveAndClose(path, 3); }},
      {"as a program's end leaves it (its journal emptied, not removed)",
       [](const fs::path& path) {
         ASSERT_EQ(inChild([&] {
                     auto opened = openStore(path);
                     if (!opened.ok()) return 2;
                     auto library = std::make_shared<Library>();
                     (*opened)->mainContext().insert(library);
                     for (int i = 0; i < 3; ++i) makeBook("B" + std::to_string(i))->setLibrary(library);
                     if (!(*opened)->mainContext().save().ok()) return 3;
                     (*opened)->checkpoint();
                     _exit(0);
                   }),
                   0);
       }},
      {"stopped with its saves in the journal", [](const fs::path& path) { saveAndStopUncleanly(path, 3); }},
  };
  auto pathOf = [&](const Case& c) { return disk.path() / (std::to_string(&c - cases) + ".store"); };
  auto filesOf = [](const fs::path& path) {
    return contents(path) + "|" + contents(path.string() + "-wal") + "|" + contents(path.string() + "-shm");
  };
  for (const Case& c : cases) c.leave(pathOf(c));
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(disk.remount(/*readOnly=*/true));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = pathOf(c);
    const std::string before = filesOf(path);
    {
      auto opened = openStore(path);
      ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
      EXPECT_EQ(booksIn(**opened), 3u);
      const std::string key = "store.read-only:" + path.string();
      ASSERT_TRUE(DataNotices::shared().has(key));
      for (const DataNotice& notice : DataNotices::shared().all()) {
        if (notice.key != key) continue;
        EXPECT_FALSE(notice.dismissable);
        EXPECT_NE(notice.text.find("Saving is off: the disk holding " + disk.path().string() + " is read-only"),
                  std::string::npos)
            << notice.text;
      }
      // An edit is refused at once, in the notice's words, and undone: what the context shows
      // is what the store holds, and nothing is tried again or said to be kept. Objects found by
      // a value are found among those the store holds again, the edit's undone too.
      ModelContext& context = (*opened)->mainContext();
      const UUID uid = context.fetch<Book>().front()->uid();
      const auto withUid = [&](const UUID& value) {
        return context.modelsWith(Book::entityDescription(), Book::kUid, value);
      };
      ASSERT_EQ(withUid(uid).size(), 1u);
      auto after = makeBook("After");
      after->setUid(uid);
      after->setLibrary(context.fetch<Library>().front());
      context.fetch<Book>().front()->setTitle("Renamed");
      context.fetch<Book>().back()->setUid(UUID());
      SaveReporter reporter(*opened);
      Status saved = reporter.saveNow();
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().code, static_cast<long>(ModelStoreError::ReadOnly));
      EXPECT_NE(saved.error().localizedDescription().find("Saving is off: the disk holding " + disk.path().string() +
                                                          " is read-only"),
                std::string::npos)
          << saved.error().localizedDescription();
      EXPECT_FALSE(reporter.failing());
      EXPECT_FALSE(DataNotices::shared().has(kSaveFailureNoticeKey));
      EXPECT_FALSE(context.hasChanges());
      std::vector<std::string> titles;
      for (const auto& book : context.fetch<Book>()) titles.push_back(book->title());
      std::sort(titles.begin(), titles.end());
      EXPECT_EQ(titles, (std::vector<std::string>{"B0", "B1", "B2"}));
      for (const auto& book : context.fetch<Book>()) {
        const auto found = withUid(book->uid());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front(), book);
      }
      EXPECT_TRUE(withUid(UUID()).empty());
      EXPECT_TRUE(context.save().ok()) << "nothing is left to save";
    }
    EXPECT_EQ(filesOf(path), before);
  }

  ASSERT_TRUE(disk.remount(/*readOnly=*/false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = pathOf(c);
    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    EXPECT_FALSE(DataNotices::shared().has("store.read-only:" + path.string()));
    ModelContext& context = (*opened)->mainContext();
    makeBook("After")->setLibrary(context.fetch<Library>().front());
    ASSERT_TRUE(context.save().ok());
    opened->reset();
    auto reopened = openStore(path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
    EXPECT_EQ(booksIn(**reopened), 4u);
  }
}

}  // namespace
}  // namespace platform::testing
