#include "platform/data/internal/store_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/data/internal/sqlite_store.h"
#include "platform/foundation/paths.h"

namespace platform::data_internal {

namespace {

// SQLite's locks on a store file: its pending and reserved bytes and its shared range, 1 GiB in.
constexpr off_t kLockBytesAt = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

}  // namespace

// Another process's lock on the store file that a connection wanting to read it (or, with
// `forWriting`, to hold it) cannot share: a program reading it holds one for as long as it keeps
// the file open. Names that program for the user ("another program (sqlite3, process 1234)"), or
// nothing when no other process holds one. Read from the system's table of locks, not tested on a
// descriptor of our own: closing any descriptor of a file ends every lock this process holds on
// it, its connections' too.
std::optional<std::string> otherHolder(const std::filesystem::path& store, bool forWriting) {
  struct stat seen {};
  if (::stat(store.c_str(), &seen) != 0) return std::nullopt;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(seen.st_dev), ::minor(seen.st_dev),
                static_cast<unsigned long long>(seen.st_ino));
  auto table = readFileContents("/proc/locks");
  if (!table) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(table->data()), table->size());
  const long self = static_cast<long>(::getpid());
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 1073741826 1073742335" (the last "EOF" for a lock
    // to the end); a line with "->" is a lock still waited for.
    char access[16], where[64], last[32];
    long pid = 0;
    long long first = 0;
    if (line.find("->") != std::string::npos ||
        std::sscanf(line.c_str(), "%*d: %*15s %*15s %15s %ld %63s %lld %31s", access, &pid, where, &first, last) != 5) {
      continue;
    }
    if (std::string_view(where) != device || pid == self || pid <= 0) continue;
    if (!forWriting && std::string_view(access) != "WRITE") continue;
    const long long upTo = std::string_view(last) == "EOF" ? std::numeric_limits<long long>::max() : std::atoll(last);
    if (upTo < kLockBytesAt || first >= kLockBytesAt + kLockBytes) continue;
    std::string name;
    if (auto comm = readFileContents("/proc/" + std::to_string(pid) + "/comm")) {
      name.assign(comm->begin(), comm->end());
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    }
    const std::string process = "process " + std::to_string(pid);
    return "another program (" + (name.empty() ? process : name + ", " + process) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> SqliteStore::otherHolderOf(const std::filesystem::path& file) {
  return otherHolder(file, /*forWriting=*/true);
}

}  // namespace platform::data_internal
