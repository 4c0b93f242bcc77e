// A disk that is full or read-only, as SQLite meets it: the store says which, and what to do,
// rather than "an I/O error"; a store whose files exist opens on a full disk, and on a disk
// mounted read-only it opens for reading, with saving off and said.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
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


// What the objects of a context show, libraries in key order: each one's name, its books in
// their order (title, price, author) and its authors with their books.
std::string shown(ModelContext& context) {
  std::string text;
  for (const auto& library : context.fetch<Library>()) {
    text += library->name() + " [";
    for (const auto& book : library->books().value_or(std::vector<std::shared_ptr<Book>>{})) {
      text += book->title() + " " + std::to_string(book->price()) + (book->author() ? " by " + book->author()->name() : "") +
              "; ";
    }
    text += "] authors [";
    for (const auto& author : library->authors().value_or(std::vector<std::shared_ptr<Author>>{})) {
      text += author->name() + ":";
      for (const std::string& title : titles(author->books())) text += " " + title;
      text += "; ";
    }
    text += "] ";
  }
  return text;
}

// A change refused by a store on a read-only disk is undone in place: the objects a screen
// holds stay the context's, show what the store holds, and hear of the undo; every later change
// to them is refused in the same words. (Read again into objects of its own, the context left
// the held ones behind, and the next change to them was answered as saved and lost.) An object
// that the refusal let go of refuses to be changed at all.
TEST(DiskErrorsTest, ARefusalOnAReadOnlyStoreUndoesTheChangesOnTheObjectsHeldAndRefusesEveryLaterOne) {
  SmallDisk disk(SmallDisk::Kind::Tmpfs);
  if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
  const fs::path path = disk.path() / "library.store";
  {
    auto opened = openStore(path);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    auto city = std::make_shared<Library>();
    city->setName("City");
    city->setBooks(std::vector{makeBook("B0", 10), makeBook("B1", 20), makeBook("B2", 30), makeBook("B3", 40)});
    auto ann = std::make_shared<Author>();
    ann->setName("Ann");
    ann->setLibrary(city);
    (*city->books())[0]->setAuthor(ann);
    (*city->books())[1]->setAuthor(ann);
    auto town = std::make_shared<Library>();
    town->setName("Town");
    town->setBooks(std::vector{makeBook("C0", 5)});
    (*opened)->mainContext().insert(city);
    (*opened)->mainContext().insert(town);
    ASSERT_TRUE((*opened)->mainContext().save().ok());
    (*opened)->checkpoint();
  }
  ASSERT_TRUE(disk.remount(/*readOnly=*/true));
  const std::string before = contents(path);

  auto opened = openStore(path);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  ModelContext& context = (*opened)->mainContext();
  const std::string stored = shown(context);
  const auto libraries = context.fetch<Library>();
  ASSERT_EQ(libraries.size(), 2u);
  const std::shared_ptr<Library> city = libraries[0], town = libraries[1];
  const auto cityBooks = *city->books();
  const std::shared_ptr<Book> b0 = cityBooks[0], b1 = cityBooks[1], b2 = cityBooks[2], b3 = cityBooks[3];
  const std::shared_ptr<Book> c0 = town->books()->front();
  const std::shared_ptr<Author> ann = city->authors()->front();
  std::vector<std::shared_ptr<PersistentModel>> held{city, town, b0, b1, b2, b3, c0, ann};
  const std::string told = "Saving is off: the disk holding " + disk.path().string() + " is read-only";

  std::shared_ptr<Book> added;
  const struct {
    const char* name;
    std::vector<std::function<void()>> steps;  // each saved (and refused) on its own
  } sequences[] = {
      {"a delete, then an edit of the same book",
       {[&] { context.deleteModel(b1); }, [&] { b1->setPrice(777); }}},
      {"a rename", {[&] { b2->setTitle("Renamed"); }}},
      {"a cost, then a rename", {[&] { b2->setPrice(1); }, [&] { b2->setTitle("Renamed"); }}},
      {"two costs", {[&] { b0->setPrice(1); }, [&] { b0->setPrice(2); }}},
      {"an add, then an edit of its library",
       {[&] {
          added = makeBook("Added", 3);
          added->setLibrary(city);
        },
        [&] { city->setName("Renamed"); }}},
      {"a move to another library, then a reorder",
       {[&] { b3->setLibrary(town); },
        [&] { city->setBooks(std::vector{b2, b1, b0}); }}},
      {"a library deleted with its books, then an edit of one",
       {[&] { context.deleteModel(town); }, [&] { c0->setTitle("Renamed"); }}},
      {"an author's link cleared, then the author deleted",
       {[&] { b0->setAuthor(nullptr); }, [&] { context.deleteModel(ann); }}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    for (std::size_t step = 0; step < sequence.steps.size(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step + 1));
      sequence.steps[step]();
      ASSERT_TRUE(context.hasChanges());
      bool heard = false;
      const ObservationTracking tracking = withObservationTracking([&] { shown(context); }, [&] { heard = true; });
      const Status saved = context.save();
      ASSERT_FALSE(saved.ok()) << "the change was answered as saved";
      EXPECT_EQ(saved.error().code, static_cast<long>(ModelStoreError::ReadOnly));
      EXPECT_NE(saved.error().localizedDescription().find(told), std::string::npos)
          << saved.error().localizedDescription();
      EXPECT_TRUE(heard) << "what shows the objects was not told of the undo";
      EXPECT_FALSE(context.hasChanges());
      EXPECT_EQ(shown(context), stored);
      for (const auto& model : held) {
        EXPECT_EQ(model->modelContext(), &context) << model->entity().name << " was left behind";
        EXPECT_FALSE(model->isDeleted());
      }
      EXPECT_EQ(context.fetch<Book>().size(), 5u);
      EXPECT_EQ((*city->books())[1], b1) << "the library lists another object for the same book";
      EXPECT_EQ(b1->library(), city);
      EXPECT_EQ(b1->author(), ann);
    }
  }
  ASSERT_TRUE(added);
  EXPECT_EQ(added->modelContext(), nullptr);
  EXPECT_EQ(added->library(), nullptr);
  EXPECT_THROW(added->setPrice(4), Exception) << "a change to a book the refusal let go of would be lost";
  EXPECT_THROW(added->setLibrary(city), Exception);
  EXPECT_EQ(shown(context), stored);
  opened->reset();
  EXPECT_EQ(contents(path), before);
}
}  // namespace
}  // namespace platform::testing
