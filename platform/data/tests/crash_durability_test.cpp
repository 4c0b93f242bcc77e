// A child process saves in a loop and is killed at an arbitrary moment; the store must then
// open and hold every save that had returned before the kill, and so must the disk as a power
// cut at that moment leaves it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/model_container.h"
#include "platform/data/tests/small_disk.h"
#include "platform/data/tests/test_schema.h"
#include "platform/testing/temp_directory.h"

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void saveForever(const std::filesystem::path& path, int reportFd) {
  ModelConfiguration configuration;
  configuration.url = path;
  configuration.autosaveEnabled = false;
  auto opened = ModelContainer::open(librarySchema(), configuration);
  if (!opened.ok()) {
    _exit(2);
  }
  auto& context = (*opened)->mainContext();
  auto library = std::make_shared<Library>();
  context.insert(library);
  for (int i = 1;; ++i) {
    makeBook("B" + std::to_string(i), i)->setLibrary(library);
    library->setName(std::to_string(i));
    if (!context.save().ok()) {
      _exit(3);
    }
    if (write(reportFd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) {
      _exit(4);
    }
  }
}

// Starts a child that saves into `path` forever and reads the number of each save that returned,
// handing it to `enough`, until that answers true; then kills the child with SIGKILL and, before
// it is reaped, runs `atTheKill`. Answers the number of the last save that returned.
int saveUntilKilled(const fs::path& path, const std::function<bool(int)>& enough,
                    const std::function<void()>& atTheKill = [] {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    saveForever(path, fds[1]);
  }
  close(fds[1]);
  int lastReported = 0;
  int value = 0;
  while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    lastReported = value;
    if (enough(lastReported)) {
      kill(child, SIGKILL);
      atTheKill();
      break;
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "child ended on its own, status " << status;
  return lastReported;
}

// The store at `path` opens and holds every save up to `lastReported`, each whole.
void expectEverySaveThatReturned(const fs::path& path, int lastReported) {
  ModelConfiguration configuration;
  configuration.url = path;
  configuration.autosaveEnabled = false;
  auto opened = ModelContainer::open(librarySchema(), configuration);
  ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
  auto libraries = (*opened)->mainContext().fetch<Library>();
  ASSERT_EQ(libraries.size(), 1u);
  int savedName = std::stoi(libraries.front()->name());
  EXPECT_GE(savedName, lastReported);
  // The books of every stored save are there, in order.
  auto books = *libraries.front()->books();
  ASSERT_EQ(books.size(), static_cast<std::size_t>(savedName));
  for (int i = 0; i < savedName; ++i) {
    EXPECT_EQ(books[i]->title(), "B" + std::to_string(i + 1));
  }
}

TEST(CrashDurabilityTest, EverySaveThatReturnedSurvivesAKill) {
  TempDirectory dir;
  auto path = dir.path() / "Crash.store";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    // Kill after a number of saves that varies per round, so the kill lands at
    // different points of a save.
    const int killAfter = 20 + round * 17;
    const int lastReported = saveUntilKilled(path, [&](int saved) { return saved >= killAfter; });
    ASSERT_GE(lastReported, killAfter);
    expectEverySaveThatReturned(path, lastReported);
  }
}

std::string bytesOf(const fs::path& path, size_t at, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.seekg(static_cast<std::streamoff>(at));
  return in.read(bytes.data(), static_cast<std::streamsize>(count)) ? bytes : std::string();
}

// A power cut: the child is killed in the middle of its saves and the disk's image copied at
// once, so the copy holds what the kernel had written by then. The journal is synced at every
// save; the index's header file never is, and the kernel writes it back when it pleases: here
// once, at a save of each round's choosing (later ones stay in memory and are lost). The store
// on the copy opens with every save that had returned, whatever generation of the journal the
// header describes.
TEST(CrashDurabilityTest, EverySaveThatReturnedSurvivesAPowerCut) {
  std::vector<std::string> skipped;
  for (const SmallDisk::Kind kind : {SmallDisk::Kind::Ext4With1KiBBlocks, SmallDisk::Kind::Ext4With4KiBBlocks}) {
    SCOPED_TRACE(SmallDisk::nameOf(kind));
    SmallDisk disk(kind, 16);
    if (disk.skipReason()) {
      skipped.push_back(*disk.skipReason());
      continue;
    }
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const fs::path path = disk.path() / ("Round" + std::to_string(round) + ".store");
      const fs::path shm = path.string() + "-shm", wal = path.string() + "-wal";
      // The header written back at this save; then, in rounds 1 to 3, the kill waits for the
      // journal to start a new generation (the store file took all of the header's) and for
      // `round` saves more; in round 0 it comes at the next save.
      const int writtenBackAt = 3 + 5 * round;
      std::string writtenBack;  // the header's salts as written back
      int after = -1;           // the saves since the journal started over
      std::unique_ptr<SmallDisk> cut;
      const int lastReported = saveUntilKilled(
          path,
          [&](int saved) {
            if (saved == writtenBackAt) {
              const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
              EXPECT_TRUE(fd >= 0 && ::fdatasync(fd) == 0);
              if (fd >= 0) ::close(fd);
              writtenBack = bytesOf(shm, 32, 8);
              return false;
            }
            if (saved < writtenBackAt) return false;
            if (round == 0) return true;
            if (after < 0 && bytesOf(wal, 16, 8) != writtenBack) after = 0;
            if (after < 0 && saved > writtenBackAt + 3000) {
              ADD_FAILURE() << "the journal never started over";
              return true;
            }
            return after >= 0 && after++ >= round;
          },
          [&] { cut = disk.powerCutCopy(); });
      ASSERT_TRUE(cut);
      ASSERT_FALSE(cut->skipReason()) << *cut->skipReason();
      EXPECT_EQ(writtenBack.size(), 8u);
      expectEverySaveThatReturned(cut->path() / path.filename(), lastReported);
    }
  }
  if (skipped.size() == 2) GTEST_SKIP() << skipped.front();
}

}  // namespace
}  // namespace platform::testing
