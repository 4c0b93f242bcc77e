#include "platform/foundation/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/foundation/data_notices.h"
#include "platform/foundation/error.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace {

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

}  // namespace

Expected<std::unique_ptr<DataFolderLock>> DataFolderLock::acquire(const std::filesystem::path& folder,
                                                                 const std::string& program) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    return lockError(DataFolderLockError::Unavailable,
                     "The data folder cannot be locked for this program: " + describeFileProblem(errno, folder) + ".");
  }
  while (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(directory);
    if (code != EWOULDBLOCK) {
      return lockError(DataFolderLockError::Unavailable, "The data folder cannot be locked for this program: " +
                                                             describeFileProblem(code, folder) + ".");
    }
    // The holder writes its process ID right after it takes the lock: a start that comes in
    // between waits a moment for it.
    DataFolderHolder holder = holderOf(folder);
    for (int attempt = 0; attempt < 20 && !holder.processID; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      holder = holderOf(folder);
    }
    std::string message = program + " is already running with this data folder (process " +
                          (holder.processID ? std::to_string(*holder.processID) : std::string("unknown")) + ").";
    if (!holder.address.empty()) message += " Its page: " + holder.address;
    return lockError(DataFolderLockError::HeldElsewhere, std::move(message));
  }
  // Opening never truncates: the holder's first write replaces what a program that ended left.
  // A folder where it cannot be made (read-only) is still locked; the file only tells who holds it.
  const std::filesystem::path path = folder / kDataFolderLockFileName;
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::unique_ptr<DataFolderLock> lock(new DataFolderLock(directory, file, path));
  lock->writeHolder({});
  return lock;
}

DataFolderHolder DataFolderLock::holderOf(const std::filesystem::path& folder) {
  auto bytes = readFileContents(folder / kDataFolderLockFileName);
  if (!bytes) return {};
  DataFolderHolder holder = parseHolder(std::string(bytes->begin(), bytes->end()));
  // Left by a holder that ended without removing it: what it says is no one's.
  if (holder.processID && ::kill(*holder.processID, 0) != 0 && errno == ESRCH) return {};
  return holder;
}

DataFolderLock::~DataFolderLock() {
  if (file_ >= 0) {
    // Only the file this lock wrote: one put in its place is not this holder's to remove.
    struct stat held {}, named {};
    if (::fstat(file_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      ::unlink(path_.c_str());
    }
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

}  // namespace platform
