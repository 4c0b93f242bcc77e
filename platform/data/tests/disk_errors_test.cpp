// A disk that is full or read-only, as SQLite meets it: the store says which, and what to do,
// rather than "an I/O error"; and a store whose files exist opens on a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/data/model_container.h"
#include "platform/data/tests/failing_disk.h"
#include "platform/data/tests/test_schema.h"
#include "platform/data/tests/unclean_stop.h"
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

}  // namespace
}  // namespace platform::testing
