// One program per data folder: the lock holds where the folder itself cannot be locked (flock
// emulated with byte-range locks, as on NFS), a start that can take no lock at all is refused,
// a refused start names the holder only when it really holds the lock, and the holder removes
// its lock file wherever the folder has been moved.
#include "platform/foundation/data_folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/tests/flock_failure.h"
#include "platform/testing/temp_directory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::FlockFailure;
using testing::setBeforeFlock;
using testing::setFlockFailure;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DataFolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  void TearDown() override {
    setFlockFailure(FlockFailure::None);
    setBeforeFlock({});
  }

  testing::TempDirectory directory_{"data-folder-lock"};
  const fs::path folder_ = directory_.path() / "data";
};

struct Mode {
  const char* name;
  FlockFailure failure;
};
const std::vector<Mode> kLockableModes = {{"a local disk", FlockFailure::None},
                                          {"flock emulated with byte-range locks", FlockFailure::ByteRangeEmulation}};

TEST_F(DataFolderLockTest, ASecondLockIsRefusedAndNamesTheHolderAndItsPage) {
  for (const Mode& mode : kLockableModes) {
    SCOPED_TRACE(mode.name);
    setFlockFailure(mode.failure);
    auto first = DataFolderLock::acquire(folder_);
    ASSERT_TRUE(first.ok()) << first.error().localizedDescription();
    (*first)->setAddress("http://127.0.0.1:8123/?secret=s3cret");

    auto second = DataFolderLock::acquire(folder_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, static_cast<long>(DataFolderLockError::HeldElsewhere));
    EXPECT_EQ(second.error().localizedDescription(),
              "Brivel is already running with this data folder (process " + std::to_string(::getpid()) +
                  "). Its page: http://127.0.0.1:8123/?secret=s3cret");

    // Let go, the folder is free again and the file with the page's secret is gone.
    first->reset();
    EXPECT_FALSE(fs::exists(folder_ / kDataFolderLockFileName));
    EXPECT_TRUE(DataFolderLock::acquire(folder_).ok());
  }
}

TEST_F(DataFolderLockTest, WhereNoLockCanBeTakenAtAllTheStartIsRefusedAndToldWhy) {
  setFlockFailure(FlockFailure::NoLocks);
  auto lock = DataFolderLock::acquire(folder_);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().code, static_cast<long>(DataFolderLockError::Unavailable));
  EXPECT_EQ(lock.error().localizedDescription(),
            "The data folder cannot be locked for this program. Locking the folder failed: No locks available (" +
                folder_.string() + "). Locking its lock file failed: No locks available (" +
                (folder_ / kDataFolderLockFileName).string() + ").");
  EXPECT_TRUE(fs::is_empty(folder_)) << "the refused start left its lock file";

  // Byte-range locks where the lock file cannot be written: no lock either.
  setFlockFailure(FlockFailure::ByteRangeEmulation);
  fs::create_directory(folder_ / kDataFolderLockFileName);
  lock = DataFolderLock::acquire(folder_);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().code, static_cast<long>(DataFolderLockError::Unavailable));
  EXPECT_NE(lock.error().localizedDescription().find("Locking the folder failed: Bad file descriptor"),
            std::string::npos)
      << lock.error().localizedDescription();
}

// Ten starts at once, each a process of its own: exactly one holds the folder.
TEST_F(DataFolderLockTest, OfTenStartsAtOnceExactlyOneHoldsTheFolder) {
  for (const Mode& mode : kLockableModes) {
    SCOPED_TRACE(mode.name);
    setFlockFailure(mode.failure);
    int go[2], results[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 10; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        ::close(results[0]);
        ::close(done[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 0) _exit(2);  // all of them wait for the pipe to close
        auto lock = DataFolderLock::acquire(folder_);
        const char said = lock.ok() ? 'y'
                          : lock.error().code == static_cast<long>(DataFolderLockError::HeldElsewhere) ? 'n'
                                                                                                         : '?';
        if (::write(results[1], &said, 1) != 1) _exit(3);
        // Held until every start has tried.
        if (::read(done[0], &byte, 1) != 0) _exit(4);
        _exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(done[0]);
    ::close(go[1]);
    std::string said;
    char byte;
    while (said.size() < children.size() && ::read(results[0], &byte, 1) == 1) said += byte;
    ::close(done[1]);
    ::close(results[0]);
    for (pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), 'y'), 1) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), 'n'), 9) << said;
  }
}

// Where only the lock file is locked, a start that opened the file just before its holder
// removed it at the end (and let its lock go) must not keep a lock on a file no later start
// opens: it takes the lock again on the file at the name.
TEST_F(DataFolderLockTest, ALockTakenOnAFileItsHolderRemovedIsTakenAgainOnTheFileThere) {
  setFlockFailure(FlockFailure::ByteRangeEmulation);
  auto holder = DataFolderLock::acquire(folder_);
  ASSERT_TRUE(holder.ok()) << holder.error().localizedDescription();
  setBeforeFlock([&](int descriptor) {
    struct stat seen {};
    if (holder.ok() && *holder && ::fstat(descriptor, &seen) == 0 && S_ISREG(seen.st_mode)) holder->reset();
  });
  auto next = DataFolderLock::acquire(folder_);
  setBeforeFlock({});
  ASSERT_TRUE(next.ok()) << next.error().localizedDescription();
  ASSERT_TRUE(fs::exists(folder_ / kDataFolderLockFileName)) << "the holder's file was removed and made again";

  auto third = DataFolderLock::acquire(folder_);
  ASSERT_FALSE(third.ok()) << "two programs hold the folder";
  EXPECT_NE(third.error().localizedDescription().find("(process " + std::to_string(::getpid()) + ")"),
            std::string::npos)
      << third.error().localizedDescription();
}

// A lock file left by a program that ended may name a process ID that a live program has since:
// that program is not the holder, and its "page" is none.
TEST_F(DataFolderLockTest, AProcessThatDoesNotHoldTheLockIsNeverNamed) {
  // A live process of this user's that holds nothing of the folder (made before the lock, so
  // that it shares none of its descriptors).
  int wait[2];
  ASSERT_EQ(::pipe(wait), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(wait[1]);
    char byte;
    (void)!::read(wait[0], &byte, 1);
    _exit(0);
  }
  ::close(wait[0]);
  for (const Mode& mode : kLockableModes) {
    SCOPED_TRACE(mode.name);
    setFlockFailure(mode.failure);
    auto holder = DataFolderLock::acquire(folder_);
    ASSERT_TRUE(holder.ok()) << holder.error().localizedDescription();
    std::ofstream(folder_ / kDataFolderLockFileName, std::ios::trunc)
        << "pid " << other << "\naddress http://127.0.0.1:9/?secret=gone\n";

    EXPECT_FALSE(DataFolderLock::holderOf(folder_).processID);
    auto refused = DataFolderLock::acquire(folder_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(),
              "Brivel is already running with this data folder (process unknown).");

    // The holder's own words are told.
    (*holder)->setAddress("http://127.0.0.1:8123/?secret=live");
    EXPECT_EQ(DataFolderLock::holderOf(folder_).processID, ::getpid());
    EXPECT_EQ(DataFolderLock::holderOf(folder_).address, "http://127.0.0.1:8123/?secret=live");
  }
  ::close(wait[1]);
  ::waitpid(other, nullptr, 0);
}

// The lock file holds the page's secret: the holder's end removes it from the folder where it
// is now, even when the folder or one above it was renamed while the program ran, and leaves a
// file someone else put at its name alone.
TEST_F(DataFolderLockTest, TheEndRemovesTheLockFileWhereverTheFolderNowIs) {
  struct Move {
    const char* name;
    fs::path from, to;
  };
  const fs::path parent = directory_.path() / "parent";
  const fs::path data = parent / "data";
  const std::vector<Move> moves = {
      {"the data folder renamed", data, parent / "data-moved"},
      {"a parent renamed", parent, directory_.path() / "parent-moved"},
  };
  for (const Mode& mode : kLockableModes) {
    for (const Move& move : moves) {
      SCOPED_TRACE(std::string(mode.name) + ", " + move.name);
      setFlockFailure(mode.failure);
      fs::remove_all(directory_.path() / "parent-moved");
      fs::remove_all(parent);
      fs::create_directories(data);
      auto lock = DataFolderLock::acquire(data);
      ASSERT_TRUE(lock.ok()) << lock.error().localizedDescription();
      (*lock)->setAddress("http://127.0.0.1:8123/?secret=s3cret");
      fs::rename(move.from, move.to);
      const fs::path now = move.to / fs::relative(data, move.from);
      ASSERT_NE(contents(now / kDataFolderLockFileName).find("s3cret"), std::string::npos);

      lock->reset();
      EXPECT_FALSE(fs::exists(now / kDataFolderLockFileName));
    }
  }

  // A file put in the lock file's place is not the holder's to remove.
  auto lock = DataFolderLock::acquire(folder_);
  ASSERT_TRUE(lock.ok()) << lock.error().localizedDescription();
  fs::remove(folder_ / kDataFolderLockFileName);
  std::ofstream(folder_ / kDataFolderLockFileName) << "someone else's";
  lock->reset();
  EXPECT_EQ(contents(folder_ / kDataFolderLockFileName), "someone else's");
}

}  // namespace
}  // namespace platform
