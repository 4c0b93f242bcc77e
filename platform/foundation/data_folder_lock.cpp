#include "platform/foundation/data_folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/data_notices.h"
#include "platform/foundation/error.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace {

// How often a start takes the lock file's lock again when the file was removed or replaced
// between its open and its lock.
constexpr int kLockFileAttempts = 20;

Error lockError(DataFolderLockError code, std::string description) {
  return Error::described(kDataFolderLockErrorDomain, static_cast<long>(code), std::move(description));
}

// "pid N\naddress URL\n", as writeHolder leaves it; lines it does not know are passed over.
DataFolderHolder parseHolder(const std::string& text) {
  DataFolderHolder holder;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with("pid ")) {
      pid_t pid = 0;
      const auto [stop, failure] = std::from_chars(line.data() + 4, line.data() + line.size(), pid);
      if (failure == std::errc() && stop == line.data() + line.size() && pid > 0) holder.processID = pid;
    } else if (line.starts_with("address ")) {
      holder.address = std::string(line.substr(8));
    }
    start = end + 1;
  }
  return holder;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes an exclusive flock on `descriptor` without waiting: 0, or the errno of the failure.
int lockExclusively(int descriptor) {
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether `file` is what `folder` names the lock file now: neither removed nor replaced.
bool isNamedLockFile(int folder, int file) {
  struct stat held {}, named {};
  return ::fstat(file, &held) == 0 && ::fstatat(folder, kDataFolderLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(held, named);
}

// Whether process `pid` holds an exclusive lock on one of `locked`: the kernel lists, beside
// one of its descriptors that opens such a file, a write lock taken through it.
bool holdsLockOn(pid_t pid, const std::vector<struct stat>& locked) {
  const std::string process = "/proc/" + std::to_string(pid);
  DIR* descriptors = ::opendir((process + "/fd").c_str());
  if (descriptors == nullptr) return false;
  bool holds = false;
  while (!holds) {
    const dirent* entry = ::readdir(descriptors);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    struct stat opened {};
    if (::stat((process + "/fd/" + entry->d_name).c_str(), &opened) != 0) continue;
    bool ours = false;
    for (const struct stat& file : locked) ours = ours || sameFile(opened, file);
    if (!ours) continue;
    // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF", one line per lock.
    const auto info = readFileContents(process + "/fdinfo/" + entry->d_name);
    if (!info) continue;
    const std::string text(info->begin(), info->end());
    for (size_t at = text.find("lock:"); at != std::string::npos && !holds; at = text.find("lock:", at + 1)) {
      const size_t end = text.find('\n', at);
      holds = (at == 0 || text[at - 1] == '\n') && text.substr(at, end - at).find(" WRITE ") != std::string::npos;
    }
  }
  ::closedir(descriptors);
  return holds;
}

Error heldElsewhere(const std::filesystem::path& folder, const std::string& program) {
  // The holder writes its process ID right after it takes the lock: a start that comes in
  // between waits a moment for it.
  DataFolderHolder holder = DataFolderLock::holderOf(folder);
  for (int attempt = 0; attempt < 20 && !holder.processID; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holder = DataFolderLock::holderOf(folder);
  }
  std::string message = program + " is already running with this data folder (process " +
                        (holder.processID ? std::to_string(*holder.processID) : std::string("unknown")) + ").";
  if (!holder.address.empty()) message += " Its page: " + holder.address;
  return lockError(DataFolderLockError::HeldElsewhere, std::move(message));
}

}  // namespace

Expected<std::unique_ptr<DataFolderLock>> DataFolderLock::acquire(const std::filesystem::path& folder,
                                                                 const std::string& program) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return lockError(DataFolderLockError::Unavailable,
                     "The data folder cannot be locked for this program: " + describeFileProblem(errno, folder) + ".");
  }
  const int folderFailure = lockExclusively(directory);
  if (folderFailure == EWOULDBLOCK) {
    ::close(directory);
    return heldElsewhere(folder, program);
  }
  // Opening never truncates: the holder's first write replaces what a program that ended left.
  // A folder where it cannot be made (read-only) is still locked when the folder itself is;
  // the file then only goes without telling who holds it.
  const std::filesystem::path path = folder / kDataFolderLockFileName;
  int file = -1;
  bool made = false;  // by this start, which removes it again when it is refused
  std::string fileProblem;
  for (int attempt = 1;; ++attempt) {
    file = ::openat(directory, kDataFolderLockFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    made = file < 0 && errno == ENOENT;
    if (made) {
      file = ::openat(directory, kDataFolderLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // Made by another start meanwhile: opened as it is.
    if (file < 0 && made && errno == EEXIST && attempt < kLockFileAttempts) continue;
    if (file < 0) {
      fileProblem = describeFileProblem(errno, path);
      break;
    }
    const int fileFailure = lockExclusively(file);
    if (fileFailure == EWOULDBLOCK) {
      ::close(file);
      ::close(directory);
      return heldElsewhere(folder, program);
    }
    if (fileFailure != 0) {
      fileProblem = describeFileProblem(fileFailure, path);
      break;
    }
    if (isNamedLockFile(directory, file)) break;
    // Removed (by a holder that ended) or replaced between the open and the lock: a lock on a
    // file that no later start opens keeps no one out, so it is taken on the one there now.
    ::close(file);
    file = -1;
    if (attempt == kLockFileAttempts) {
      fileProblem = path.string() + " was replaced each time it was locked";
      break;
    }
  }
  if (folderFailure != 0 && !fileProblem.empty()) {
    if (file >= 0) {
      if (made && isNamedLockFile(directory, file)) ::unlinkat(directory, kDataFolderLockFileName, 0);
      ::close(file);
    }
    ::close(directory);
    return lockError(DataFolderLockError::Unavailable,
                     "The data folder cannot be locked for this program. Locking the folder failed: " +
                         describeFileProblem(folderFailure, folder) + ". Locking its lock file failed: " +
                         fileProblem + ".");
  }
  std::unique_ptr<DataFolderLock> lock(new DataFolderLock(directory, file));
  lock->writeHolder({});
  return lock;
}

DataFolderHolder DataFolderLock::holderOf(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kDataFolderLockFileName;
  auto bytes = readFileContents(path);
  if (!bytes) return {};
  DataFolderHolder holder = parseHolder(std::string(bytes->begin(), bytes->end()));
  // A file left by a holder that ended names a process that has ended, or by now another one
  // that has its ID: what it says is told only when that process holds the lock.
  std::vector<struct stat> locked(2);
  if (::stat(folder.c_str(), &locked[0]) != 0 || ::lstat(path.c_str(), &locked[1]) != 0) return {};
  if (!holder.processID || !holdsLockOn(*holder.processID, locked)) return {};
  return holder;
}

DataFolderLock::~DataFolderLock() {
  if (file_ >= 0) {
    // Emptied first, so that the page's address is gone even where the file cannot be removed.
    // Removed through the folder as it is now (it may have been moved since the start), and
    // only when it is the file this lock wrote: one put in its place is not this holder's.
    while (::ftruncate(file_, 0) != 0 && errno == EINTR) {
    }
    if (isNamedLockFile(folder_, file_)) ::unlinkat(folder_, kDataFolderLockFileName, 0);
    ::close(file_);
  }
  ::close(folder_);
}

void DataFolderLock::setAddress(const std::string& address) { writeHolder(address); }

void DataFolderLock::writeHolder(const std::string& address) {
  // Written in place, through the descriptor opened with the lock.
  std::string text = "pid " + std::to_string(::getpid()) + "\n";
  if (!address.empty()) text += "address " + address + "\n";
  if (file_ < 0 || ::ftruncate(file_, 0) != 0) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(file_, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

bool lockDataFolder(const std::filesystem::path& folder, const std::string& name, const char* command,
                    std::unique_ptr<DataFolderLock>& lock) {
  auto taken = DataFolderLock::acquire(folder, name);
  if (taken.ok()) {
    lock = std::move(*taken);
    return true;
  }
  std::string said = taken.error().localizedDescription();
  if (taken.error().code == static_cast<long>(DataFolderLockError::Unavailable)) {
    said += " " + name +
            " does not start without the lock, so that no second program on this folder overwrites its changes; "
            "use a data folder on a disk that allows locks (--data-dir DIR).";
  }
  std::fprintf(stderr, "%s: %s\n", command, said.c_str());
  return false;
}

}  // namespace platform
