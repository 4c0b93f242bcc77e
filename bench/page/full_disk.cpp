// A full disk under the store of a data folder, for the browser flows of a program that cannot
// save (tests/e2e): preloaded into the program (LD_PRELOAD) with BRIVEL_FULL_DISK naming the
// folder, it makes platform::testing::FailingDisk SQLite's file layer from the start, full for
// the files below that folder (every other file, the recovery journal's included, is written as
// usual). The disk keeps the room a store needs to be opened (its shared-memory index, unless
// a run before left it there), and none for a save. A program built with a sanitizer needs
// ASAN_OPTIONS=verify_asan_link_order=0 beside it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/data/tests/failing_disk.h"

namespace {

// SQLite's first region of a store's shared-memory index.
constexpr sqlite3_int64 kIndexRegion = 32 * 1024;

// The room the stores below `folder` need to be opened: an index region each that is not
// there yet.
sqlite3_int64 roomToOpen(const std::filesystem::path& folder) {
  sqlite3_int64 room = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".store") != 0) continue;
    std::filesystem::path index = entry.path();
    index += "-shm";
    const auto size = static_cast<sqlite3_int64>(std::filesystem::file_size(index, error));
    room += error ? kIndexRegion : std::max<sqlite3_int64>(0, kIndexRegion - size);
  }
  return room;
}

struct FullDisk {
  FullDisk() {
    const char* folder = std::getenv("BRIVEL_FULL_DISK");
    if (folder == nullptr || folder[0] == '\0') return;
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error) real = folder;
    disk.emplace(real).failWith(ENOSPC, roomToOpen(real));
  }
  std::optional<platform::testing::FailingDisk> disk;
};

FullDisk fullDisk;

}  // namespace
