#include "platform/data/internal/file_layer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace platform::data_internal {

namespace {

// The two copies of the index header and the checkpoint's progress after them: what an open
// reads back from "<store>-shm".
constexpr int kHeaderBytes = 136;

// The header file of one store, shared by this process's connections to it.
struct HeaderFile {
  int fd = -1;
  int users = 0;
  bool written = false;  // `last` is what the file holds
  unsigned char last[kHeaderBytes] = {};
};

// Keyed by the store's path. Every write of a header file takes the lock, reads the index
// under it and writes what it read, so the file ends with the index as last read.
std::mutex gHeaderMutex;
std::map<std::string, HeaderFile>& headerFiles() {
  static auto* files = new std::map<std::string, HeaderFile>();  // outlives every connection
  return *files;
}

sqlite3_vfs* gSystem = nullptr;  // the system's layer that holds its lock for the process
sqlite3_vfs gLayer;
sqlite3_io_methods gMethods;

struct alignas(8) File {
  sqlite3_file base;
  std::map<std::string, HeaderFile>::iterator header;  // valid when `store`
  bool store = false;                                  // a store file (not a log or a temporary file)
  const volatile void* index = nullptr;                // the index's first region, once mapped
};
File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(self(f) + 1); }
const sqlite3_io_methods& io(sqlite3_file* f) { return *real(f)->pMethods; }

// Writes the index's header to the header file when it changed since the last write. Keeps
// errno as it was: SQLite reads the system's error of a failure from it.
void writeHeader(sqlite3_file* f) {
  File& file = *self(f);
  if (!file.store || file.index == nullptr) return;
  const int savedErrno = errno;
  unsigned char now[kHeaderBytes];
  {
    std::lock_guard lock(gHeaderMutex);
    const volatile unsigned char* index = static_cast<const volatile unsigned char*>(file.index);
    for (int i = 0; i < kHeaderBytes; ++i) now[i] = index[i];
    HeaderFile& header = file.header->second;
    if (!header.written || std::memcmp(now, header.last, kHeaderBytes) != 0) {
      if (header.fd < 0) {
        header.fd = ::open((file.header->first + "-shm").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      }
      header.written = header.fd >= 0 && ::pwrite(header.fd, now, kHeaderBytes, 0) == kHeaderBytes;
      if (header.written) {
        std::memcpy(header.last, now, kHeaderBytes);
      } else if (header.fd >= 0) {
        // What an earlier run left there would describe another log: an empty file describes none.
        if (::ftruncate(header.fd, 0) != 0) {
        }
      }
    }
  }
  errno = savedErrno;
}

void releaseHeader(File& file) {
  if (!file.store) return;
  std::lock_guard lock(gHeaderMutex);
  HeaderFile& header = file.header->second;
  if (--header.users == 0) {
    if (header.fd >= 0) ::close(header.fd);
    headerFiles().erase(file.header);
  }
  file.store = false;
}

int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = new (f) File{};
  int got = 0;
  const int opened = gSystem->xOpen(gSystem, name, real(f), flags, &got);
  if (outFlags != nullptr) *outFlags = got;
  if (opened != SQLITE_OK) {
    file->~File();
    f->pMethods = nullptr;
    return opened;
  }
  file->base.pMethods = &gMethods;
  // A store opened for reading only (asked so, or on a read-only disk) is indexed by the
  // system's layer in its own mapped file: nothing is written beside it here. (The store
  // opens its files for reading and writing.)
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && (got & SQLITE_OPEN_READWRITE) != 0 && name != nullptr) {
    std::lock_guard lock(gHeaderMutex);
    file->header = headerFiles().try_emplace(name).first;
    ++file->header->second.users;
    file->store = true;
  }
  return SQLITE_OK;
}

void makeMethods() {
  // Version 2: no xFetch, so SQLite never reads the store through a mapping either.
  gMethods.iVersion = 2;
  gMethods.xClose = [](sqlite3_file* f) {
    releaseHeader(*self(f));
    const int closed = io(f).xClose(real(f));
    self(f)->~File();
    return closed;
  };
  gMethods.xRead = [](sqlite3_file* f, void* data, int n, sqlite3_int64 at) { return io(f).xRead(real(f), data, n, at); };
  gMethods.xWrite = [](sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    return io(f).xWrite(real(f), data, n, at);
  };
  gMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return io(f).xTruncate(real(f), size); };
  gMethods.xSync = [](sqlite3_file* f, int flags) { return io(f).xSync(real(f), flags); };
  gMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return io(f).xFileSize(real(f), size); };
  gMethods.xLock = [](sqlite3_file* f, int lock) { return io(f).xLock(real(f), lock); };
  gMethods.xUnlock = [](sqlite3_file* f, int lock) { return io(f).xUnlock(real(f), lock); };
  gMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) { return io(f).xCheckReservedLock(real(f), out); };
  gMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) { return io(f).xFileControl(real(f), op, arg); };
  gMethods.xSectorSize = [](sqlite3_file* f) { return io(f).xSectorSize(real(f)); };
  gMethods.xDeviceCharacteristics = [](sqlite3_file* f) { return io(f).xDeviceCharacteristics(real(f)); };
  gMethods.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** mapped) {
    const int done = io(f).xShmMap(real(f), region, size, extend, mapped);
    if (done == SQLITE_OK && region == 0 && *mapped != nullptr) self(f)->index = *mapped;
    return done;
  };
  // SQLite changes the header under an exclusive lock, with a barrier between its two copies:
  // written at both, the file holds either the whole new header or two copies that differ
  // (which an open takes for no header at all), never an old one past the change.
  gMethods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    if ((flags & SQLITE_SHM_UNLOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0) writeHeader(f);
    return io(f).xShmLock(real(f), offset, n, flags);
  };
  gMethods.xShmBarrier = [](sqlite3_file* f) {
    io(f).xShmBarrier(real(f));
    writeHeader(f);
  };
  gMethods.xShmUnmap = [](sqlite3_file* f, int removeIndex) {
    self(f)->index = nullptr;
    const int done = io(f).xShmUnmap(real(f), removeIndex);
    // The last connection is gone and the log is in the store file: so goes the header.
    if (done == SQLITE_OK && removeIndex != 0 && self(f)->store) {
      std::lock_guard lock(gHeaderMutex);
      ::unlink((self(f)->header->first + "-shm").c_str());
      self(f)->header->second.written = false;
    }
    return done;
  };
}

}  // namespace

void useStoreFileLayer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The system's layer that takes the file's lock for the whole process and keeps the index
    // in memory; a build without it keeps SQLite's default.
    gSystem = sqlite3_vfs_find("unix-excl");
    if (gSystem == nullptr) return;
    makeMethods();
    gLayer = *gSystem;
    gLayer.zName = "brivel-store";
    gLayer.szOsFile = static_cast<int>(sizeof(File)) + gSystem->szOsFile;
    gLayer.xOpen = &open;
    sqlite3_vfs_register(&gLayer, /*makeDflt=*/1);
  });
}

}  // namespace platform::data_internal
