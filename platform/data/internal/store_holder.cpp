#include "platform/data/internal/store_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/data/internal/sqlite_store.h"
#include "platform/foundation/paths.h"

namespace platform::data_internal {

namespace {

// SQLite's locks on a store file: its pending and reserved bytes and its shared range, 1 GiB in.
// SQLite takes them as record locks (fcntl), per process or per open file; a lock of another kind
// on the file (a whole-file flock, a backup script's) never meets them, and is not asked about.
constexpr off_t kLockBytesAt = 0x40000000;
constexpr off_t kLockBytes = 2 + 510;

// Descriptors of files this process held locks on when they were asked about: closing any
// descriptor of a file ends every record lock the process holds on it, its connections' too, so
// such a descriptor is kept open (few: a store is rarely asked about while this process has it).
std::mutex gKeptMutex;
std::vector<int>& keptDescriptors() {
  static auto* kept = new std::vector<int>();
  return *kept;
}

// The first lock of another owner on SQLite's bytes of `fd` that a lock of `type` would meet,
// asked with `command` (F_GETLK for a process's locks, F_OFD_GETLK for open files'); nullopt when
// none (or the kernel cannot say).
std::optional<struct flock> meeting(int fd, int command, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBytesAt;
  lock.l_len = kLockBytes;
  if (::fcntl(fd, command, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  return lock;
}

std::string named(pid_t pid) {
  // Held by an open file (no process to name), or by a process this one cannot see (another
  // PID namespace: a container): the kernel gives no number.
  if (pid <= 0) return "another program";
  std::string name;
  if (auto comm = readFileContents("/proc/" + std::to_string(pid) + "/comm")) {
    name.assign(comm->begin(), comm->end());
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  }
  const std::string process = "process " + std::to_string(pid);
  return "another program (" + (name.empty() ? process : name + ", " + process) + ")";
}

}  // namespace

// Asked of the kernel on the file itself, for the very bytes SQLite locks: whatever file system
// holds it and whatever process namespace the holder runs in. F_GETLK answers for the locks of
// other processes (this one's own never meet it) and for open files' locks, as held by no
// process; F_OFD_GETLK, asked as an open file of our own, meets this process's locks too, so
// it tells whether the descriptor may be closed without ending them.
std::optional<std::string> otherHolder(const std::filesystem::path& store, bool forWriting) {
  const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const short type = forWriting ? F_WRLCK : F_RDLCK;
  std::optional<std::string> holder;
  if (auto other = meeting(fd, F_GETLK, type)) holder = named(other->l_pid);
  // Any lock at all on those bytes, this process's included: closing the descriptor could end
  // one of ours, so it stays open.
  if (meeting(fd, F_OFD_GETLK, F_WRLCK)) {
    std::lock_guard lock(gKeptMutex);
    keptDescriptors().push_back(fd);
  } else {
    ::close(fd);
  }
  return holder;
}

std::optional<std::string> SqliteStore::otherHolderOf(const std::filesystem::path& file) {
  return otherHolder(file, /*forWriting=*/true);
}

}  // namespace platform::data_internal
