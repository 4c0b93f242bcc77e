// A store on a real disk filled to its last block, at every few blocks left: an open shows every
// save, a save that does not fit fails and says the disk is full, nothing ends the process by a
// signal (SQLite's mapped journal index did, on 1 KiB blocks), and once there is room every
// save is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/data/model_container.h"
#include "platform/data/tests/small_disk.h"
#include "platform/data/tests/test_schema.h"
#include "platform/data/tests/unclean_stop.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

size_t booksIn(ModelContainer& container) {
  auto libraries = container.mainContext().fetch<Library>();
  return libraries.empty() ? 0 : libraries.front()->books()->size();
}

// How a child's two opens, each adding and saving one book, ended: kEnded plus 10 times the
// saves refused as the disk being full, plus the saves made; or a failure. (A sanitizer that
// catches a signal ends the child with 1.)
enum Outcome { kEnded = 30, kOpenFailed = 100, kOtherFailure = 101, kWrongContent = 102 };

TEST(FullDiskTest, ASaveOnADiskFilledToItsLastBlockSaysTheDiskIsFullAndNothingEndsBySignal) {
  std::vector<std::string> skipped;
  for (const SmallDisk::Kind kind :
       {SmallDisk::Kind::Ext4With1KiBBlocks, SmallDisk::Kind::Ext4With4KiBBlocks, SmallDisk::Kind::Tmpfs}) {
    SCOPED_TRACE(SmallDisk::nameOf(kind));
    SmallDisk disk(kind);
    if (disk.skipReason()) {
      skipped.push_back(*disk.skipReason());
      continue;
    }
    const fs::path store = disk.path() / "Library.store";
    {
      auto opened = openStore(store);
      ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
      auto library = std::make_shared<Library>();
      (*opened)->mainContext().insert(library);
      for (int i = 0; i < 50; ++i) makeBook("B" + std::to_string(i))->setLibrary(library);
      ASSERT_TRUE((*opened)->mainContext().save().ok());
    }
    size_t books = 50;
    int full = 0;
    // Each number of blocks left meets the index, the journal and the store at another point.
    const int mostLeft = kind == SmallDisk::Kind::Ext4With1KiBBlocks ? 40 : 8;
    for (int left = 0; left <= mostLeft; ++left) {
      SCOPED_TRACE(std::to_string(left) + " blocks left");
      disk.fill(static_cast<size_t>(left));
      // Two starts in a row on the disk as it is, the second finding what the first left.
      const int status = inChild([&]() -> int {
        int outcome = 0;  // the tens and the saves
        for (int start = 0; start < 2; ++start) {
          auto opened = openStore(store);
          if (!opened.ok()) {
            std::fprintf(stderr, "%s\n", opened.error().localizedDescription().c_str());
            return kOpenFailed;
          }
          if (booksIn(**opened) != books + static_cast<size_t>(outcome % 10)) return kWrongContent;
          ModelContext& context = (*opened)->mainContext();
          makeBook("Added")->setLibrary(context.fetch<Library>().front());
          const Status saved = context.save();
          if (saved.ok()) {
            outcome += 1;
            continue;
          }
          const std::string said = saved.error().localizedDescription();
          if (said.find("the disk is full; free some space on it") == std::string::npos) {
            std::fprintf(stderr, "%s\n", said.c_str());
            return kOtherFailure;
          }
          outcome += 10;
        }
        return kEnded + outcome;
      });
      ASSERT_TRUE(status >= kEnded && status < kOpenFailed) << "the child ended with " << status;
      books += static_cast<size_t>((status - kEnded) % 10);
      full += (status - kEnded) / 10;
    }
    EXPECT_GT(full, 0) << "no save met a full disk";

    disk.makeRoom();
    auto reopened = openStore(store);
    ASSERT_TRUE(reopened.ok()) << reopened.error().localizedDescription();
    EXPECT_EQ(booksIn(**reopened), books);
    EXPECT_GT(books, 50u) << "no save went through";
  }
  if (skipped.size() == 3) GTEST_SKIP() << skipped.front();
}

}  // namespace
}  // namespace platform::testing
