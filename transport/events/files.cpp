/*
 * Handles on-disk persistence for event transport. Files are written by creating a uniquely named
 * temporary beside the target and renaming it over the target, and read back with a size cap.
 * Objects are archived and unarchived through the platform keyed archiver, and when sizes match a
 * file can be overwritten in place. Temporary names carry the process id and a counter, and
 * ETIsTemporaryFileName recognizes the same pattern. The events root directory and the machine's
 * hardware model are cached, and raw reachability flags can be tested.
 */
#include "transport/events/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/foundation/paths.h"
#include "platform/process_state/process_state.h"
#include "transport/events/console.h"

namespace fs = std::filesystem;

namespace {

// Shared by temporaryPath and ETIsTemporaryFileName, so the two must change together.
constexpr const char* kTemporaryMarker = ".tmp-";

// Creates every missing ancestor; on failure it reports the parent path with the system error code
// and returns false.
bool makeParentDirectory(const fs::path& path, std::optional<platform::Error>* error) {
  std::error_code failure;
  fs::create_directories(path.parent_path(), failure);
  if (!failure) return true;
  if (error) *error = platform::Error::posix(failure.value(), path.parent_path().string());
  ET_LOG_DEBUG("Attempt to create directory failed: path:%s error:%s", path.c_str(), failure.message().c_str());
  return false;
}

// A name no other writer uses: this process's id and a counter (O_EXCL catches a name a
// process of the same id left behind).
std::atomic<pid_t> gProcessID{0};

pid_t processID() {
  // The atfork handler is installed once; after a fork only the child refreshes the cached id, and
  // the parent keeps its own.
  static const bool watching = [] {
    // A forked child takes its own id, so that its temporaries never meet its parent's.
    pthread_atfork(nullptr, nullptr, [] { gProcessID.store(::getpid()); });
    gProcessID.store(::getpid());
    return true;
  }();
  (void)watching;
  return gProcessID.load();
}

// ".<name>.tmp-<pid>-<counter>" beside the file, made from the text of its path.
std::string temporaryPath(const std::string& path) {
  // One counter for every path in the process, so two writers of the same file never pick the same
  // name.
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Example: "/data/events/a.bin" in process 1234 with counter 7 gives
  // "/data/events/.a.bin.tmp-1234-7"; a path with no slash gets the dot at its start.
  std::string temporary;
  temporary.reserve(path.size() + 32);
  temporary.append(path, 0, nameStart);
  temporary += '.';
  temporary.append(path, nameStart);
  temporary += kTemporaryMarker;
  temporary += std::to_string(processID());
  temporary += '-';
  temporary += std::to_string(counter.fetch_add(1));
  return temporary;
}

// Temporary file, write, close, rename; no flush (see the header). A missing parent
// directory is made when the first open says so, so the common case costs no extra call.
std::optional<platform::Error> writeThroughTemporary(const std::string& path, const ETBytes& data,
                                                     std::optional<platform::Error>* directoryError) {
  std::string temporary;
  int fd = -1;
  bool madeParent = false;
  // At most eight opens: EEXIST or EINTR retries with a fresh name, the first ENOENT makes the
  // parent directory and retries, and any other error ends the write at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryPath(path);
    fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    if (errno == ENOENT && !madeParent) {
      madeParent = true;
      // The directory failure is returned and also left in *directoryError, which callers use to
      // tell it from a write failure.
      if (!makeParentDirectory(path, directoryError)) return *directoryError;
      continue;
    }
    if (errno != EEXIST && errno != EINTR) return platform::Error::posix(errno, path);
  }
  // Eight failed attempts are reported as EEXIST.
  if (fd < 0) return platform::Error::posix(EEXIST, path);
  size_t written = 0;
  // Loops over short writes and retries EINTR; any other error closes and deletes the temporary so
  // no partial file is left.
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return platform::Error::posix(code, path);
    }
    written += static_cast<size_t>(n);
  }
  // The temporary sits in the target's directory, so rename replaces the target in one step and
  // readers see the old or the new contents, never a mix; a failed close or rename deletes the
  // temporary.
  if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return platform::Error::posix(code, path);
  }
  return std::nullopt;
}

}  // namespace

fs::path ETEventsRootURL() {
  // Found once per process, under the data directory of that process.
  static auto* cached = new platform::ProcessValue<fs::path>();
  const fs::path root = cached->getOrMake([] {
    fs::path path = platform::FileLocations::cachesDirectory() / "zideza-sdks-events";
    ET_LOG_DEBUG("ET's state will be saved to: %s", path.c_str());
    return path;
  });
  std::error_code failure;
  // The directory is made on every call, not only the first, so a root removed meanwhile comes
  // back.
  fs::create_directories(root, failure);
  ET_ASSERT(!failure, "There was an error creating ET's path");
  return root;
}

std::optional<ETBytes> ETArchiveObject(const platform::ArchiveValue& object, const fs::path& path,
                                       std::optional<platform::Error>* error) {
  platform::Error archiveError;
  std::optional<ETBytes> data = platform::KeyedArchiver::archivedData(object, &archiveError);
  if (!data) {
    if (error) *error = archiveError;
    ET_LOG_DEBUG("Encoding an object failed: %s", archiveError.localizedDescription().c_str());
    return std::nullopt;
  }
  // An empty path only encodes. A directory that cannot be made returns nothing, but a failed
  // write still returns the encoded bytes with the error set.
  if (!path.empty()) {
    std::optional<platform::Error> directoryError;
    if (auto writeError = writeThroughTemporary(path.native(), *data, &directoryError)) {
      if (directoryError) {  // as when the directory is made first
        if (error) *error = directoryError;
        return std::nullopt;
      }
      if (error) *error = writeError;
      ET_LOG_DEBUG("Attempt to write archive failed: path:%s error:%s", path.c_str(),
                   writeError->localizedDescription().c_str());
    } else {
      ET_LOG_DEBUG("Writing archive succeeded: %s", path.c_str());
    }
  }
  return data;
}

std::optional<ETBytes> ETReadFile(const fs::path& path, std::optional<platform::Error>* error, uint64_t maximumSize) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Closes the file (the error is read before) and answers nothing.
  auto fail = [&](int code) -> std::optional<ETBytes> {
    if (fd >= 0) ::close(fd);
    if (error) *error = platform::Error::posix(code, path.string());
    return std::nullopt;
  };
  if (fd < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  // Files whose size fstat knows are read to that size; others (such as /proc files) to
  // their end.
  const bool sized = info.st_size > 0;
  // Example: with a 10,000-byte limit, a 12,000-byte regular file fails here before any read.
  if (sized && static_cast<uint64_t>(info.st_size) > maximumSize) return fail(EFBIG);
  ETBytes bytes(static_cast<size_t>(sized ? info.st_size : 0));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // A sized file stops at its fstat size even if it has grown since; one that shrank ends at
      // the early end-of-file and is trimmed below.
      if (sized) break;
      // Unsized files grow 4096 bytes at a time; the limit is checked before each growth and after
      // the loop, so one longer than the limit fails with EFBIG.
      if (filled > maximumSize) return fail(EFBIG);
      bytes.resize(bytes.size() + 4096);
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > maximumSize) return fail(EFBIG);
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

std::optional<platform::ArchiveValue> ETUnarchiveFileOfClasses(const std::set<std::string>& classes,
                                                               const fs::path& path,
                                                               std::optional<platform::Error>* error) {
  // A file larger than any archive may read into is not read.
  std::optional<ETBytes> data = ETReadFile(path, error, platform::kMaximumPlistTreeBytes);
  if (!data) return std::nullopt;
  return ETUnarchiveDataOfClasses(classes, *data, error);
}

std::optional<platform::ArchiveValue> ETUnarchiveDataOfClasses(const std::set<std::string>& classes,
                                                               const ETBytes& data,
                                                               std::optional<platform::Error>* error) {
  platform::Error readError;
  auto value = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, data, &readError);
  if (!value && error) *error = readError;
  return value;
}

bool ETWriteFileAtomically(const ETBytes& data, const fs::path& path, std::optional<platform::Error>* error) {
  return ETWriteFileAtomically(data, path.native(), error);
}

bool ETWriteFileAtomically(const ETBytes& data, const std::string& path, std::optional<platform::Error>* error) {
  // An empty path fails without setting *error.
  if (path.empty()) return false;
  std::optional<platform::Error> directoryError;
  if (auto writeError = writeThroughTemporary(path, data, &directoryError)) {
    if (directoryError) {
      if (error) *error = directoryError;
      return false;
    }
    if (error) *error = writeError;
    ET_LOG_DEBUG("Attempt to write archive failed: path:%s error:%s", path.c_str(),
                 writeError->localizedDescription().c_str());
    return false;
  }
  ET_LOG_DEBUG("Writing archive succeeded: %s", path.c_str());
  return true;
}

// Only an existing regular file of exactly the same size is overwritten, with one positional write
// from offset 0, and O_NOFOLLOW makes a symlink fail to open. A short write or a failed close
// returns false, and empty data or data over kETInPlaceWriteLimit is refused.
bool ETOverwriteFileInPlace(const ETBytes& data, const fs::path& path) {
  if (data.empty() || data.size() > kETInPlaceWriteLimit) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool written = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                 static_cast<uint64_t>(info.st_size) == data.size();
  if (written) {
    ssize_t n;
    do {
      n = ::pwrite(fd, data.data(), data.size(), 0);
    } while (n < 0 && errno == EINTR);
    written = n == static_cast<ssize_t>(data.size());
  }
  if (::close(fd) != 0) written = false;
  return written;
}

bool ETIsTemporaryFileName(const std::string& name) {
  // Example: ".log.tmp-42-3" matches, while "log.tmp-42-3" does not because it lacks the leading
  // dot.
  return !name.empty() && name[0] == '.' && name.find(kTemporaryMarker) != std::string::npos;
}

std::string ETHardwareModel() {
  // Read once per process; a failed uname or an empty machine name gives "Unknown".
  static const std::string model = [] {
    utsname names{};
    if (uname(&names) == 0 && names.machine[0] != '\0') return std::string(names.machine);
    return std::string("Unknown");
  }();
  return model;
}

// True only when, of the two bits in mask 6, the bit of value 2 is set and the bit of value 4 is
// clear: flags 2 and 3 give true, 6 and 4 give false.
bool ETFlagsSayReachable(uint32_t flags) { return (flags & 6u) == 2u; }
// True whenever bit 0x40000 is set, whatever the other bits.
bool ETFlagsSayCellular(uint32_t flags) { return (flags & 0x40000u) != 0; }
