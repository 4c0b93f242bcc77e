#include "platform/data/internal/store_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
// such a descriptor is kept open (few: a store is rarely asked about while this process has it
// open). Any other is closed at once: kept, it would hold a removed copy's blocks and its disk.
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

// Whether this process holds a record lock on the file `file` (its device and inode): the
// kernel lists with each of its descriptors the locks taken through it. True when that cannot
// be read (the descriptor is then kept open, to be safe).
bool holdsALockOn(const struct stat& file) {
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return true;
  bool held = false;
  while (const dirent* entry = ::readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    struct stat seen {};
    if (::fstatat(::dirfd(descriptors), entry->d_name, &seen, 0) != 0) continue;
    if (seen.st_dev != file.st_dev || seen.st_ino != file.st_ino) continue;
    auto info = readFileContents(std::string("/proc/self/fdinfo/") + entry->d_name);
    const std::string_view text = info ? std::string_view(reinterpret_cast<const char*>(info->data()), info->size())
                                       : std::string_view();
    if (!info || text.starts_with("lock:") || text.find("\nlock:") != std::string_view::npos) {
      held = true;
      break;
    }
  }
  ::closedir(descriptors);
  return held;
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
  // A lock on those bytes that may be this process's own: closing the descriptor would end it,
  // so it stays open.
  struct stat file {};
  if (meeting(fd, F_OFD_GETLK, F_WRLCK) && (::fstat(fd, &file) != 0 || holdsALockOn(file))) {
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
