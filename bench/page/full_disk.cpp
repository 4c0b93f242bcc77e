// A full disk under the store of a data folder, for the browser flows of a program that cannot
// save (tests/e2e): preloaded into the program (LD_PRELOAD) with BRIVEL_FULL_DISK naming the
// folder, it makes platform::testing::FailingDisk SQLite's file layer from the start, full for
// the files below that folder (every other file, the recovery journal's included, is written as
// usual). A store still opens there (its log's index is kept in memory), and no save fits,
// however its files shrink meanwhile. A program built with a sanitizer needs
// ASAN_OPTIONS=verify_asan_link_order=0 beside it.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/data/tests/failing_disk.h"

namespace {

struct FullDisk {
  FullDisk() {
    const char* folder = std::getenv("BRIVEL_FULL_DISK");
    if (folder == nullptr || folder[0] == '\0') return;
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error) real = folder;
    disk.emplace(real).failWith(ENOSPC, 0);
    disk->keepFull();
  }
  std::optional<platform::testing::FailingDisk> disk;
};

FullDisk fullDisk;

}  // namespace
