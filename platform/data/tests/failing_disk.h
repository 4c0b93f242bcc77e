// A disk under SQLite that can be made full, read-only or failing, for tests of what the
// store does then.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string>

#include "platform/data/internal/file_layer.h"

namespace platform::testing {

// The system's SQLite file layer with a disk of its own under it: while `failWith(ENOSPC)` is
// set the disk has `freeBytes` left (block by block, as a file system counts), so a file may
// grow only into blocks that files gave back by shrinking meanwhile; with any other error
// (EROFS, EIO) every change of a file fails with it. Failures are reported as the system's
// layer reports them (a write on a full disk is SQLITE_FULL, the rest an I/O error), with
// `errno` set, which is where SQLite reads the system error from. It is the default layer
// while it exists. Given a folder, only the files below it are on this disk; the others are
// on a disk that never fails.
class FailingDisk {
 public:
  explicit FailingDisk(std::filesystem::path folder = {}) : folder_(folder.empty() ? std::string() : folder.string() + "/") {
    // Under the store, on the layer it uses.
    data_internal::useStoreFileLayer();
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "failing-disk";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FailingDisk::open;
    vfs_.xDelete = &FailingDisk::remove;
    methods_ = sqlite3_io_methods{};
    methods_.iVersion = 2;  // no memory-mapped reads: every read and write goes through here
    methods_.xClose = [](sqlite3_file* f) {
      const int closed = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
      self(f)->~File();
      return closed;
    };
    methods_.xRead = [](sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
      return real(f)->pMethods->xRead(real(f), data, n, offset);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
      if (!self(f)->onDisk) return real(f)->pMethods->xWrite(real(f), data, n, offset);
      FailingDisk& disk = *self(f)->disk;
      if (disk.failing_ != 0 && disk.failing_ != ENOSPC) return disk.fail(f, SQLITE_IOERR_WRITE);
      sqlite3_int64 size = 0;
      real(f)->pMethods->xFileSize(real(f), &size);
      if (!disk.take(size, offset + n)) return disk.fail(nullptr, SQLITE_FULL);
      return real(f)->pMethods->xWrite(real(f), data, n, offset);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 to) {
      if (!self(f)->onDisk) return real(f)->pMethods->xTruncate(real(f), to);
      FailingDisk& disk = *self(f)->disk;
      if (disk.failing_ != 0 && disk.failing_ != ENOSPC) return disk.fail(f, SQLITE_IOERR_TRUNCATE);
      sqlite3_int64 size = 0;
      real(f)->pMethods->xFileSize(real(f), &size);
      disk.giveBack(size, to);
      return real(f)->pMethods->xTruncate(real(f), to);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (!self(f)->onDisk) return real(f)->pMethods->xSync(real(f), flags);
      FailingDisk& disk = *self(f)->disk;
      if (disk.failing_ != 0 && disk.failing_ != ENOSPC) return disk.fail(f, SQLITE_IOERR_FSYNC);
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); };
    methods_.xLock = [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); };
    methods_.xUnlock = [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      if (op == SQLITE_FCNTL_LAST_ERRNO && self(f)->lastError != 0) {
        *static_cast<int*>(arg) = self(f)->lastError;
        return SQLITE_OK;
      }
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    // The shared-memory index grows by writing its new pages, which takes blocks like any
    // write; the first connection to a store cuts it short first, giving its blocks back.
    methods_.xShmMap = [](sqlite3_file* f, int page, int pageSize, int extend, void volatile** mapped) {
      FailingDisk& disk = *self(f)->disk;
      const sqlite3_io_methods& io = *real(f)->pMethods;
      if (disk.failing_ == 0 || !self(f)->onDisk) return io.xShmMap(real(f), page, pageSize, extend, mapped);
      const std::string index = self(f)->path + "-shm";
      const sqlite3_int64 before = sizeOf(index);
      // Maps what is there without growing it (opening it is when the first connection cuts it).
      const int opened = io.xShmMap(real(f), page, pageSize, 0, mapped);
      const sqlite3_int64 now = sizeOf(index);
      disk.giveBack(before, now);
      if (opened != SQLITE_OK || *mapped != nullptr || !extend) return opened;
      if (disk.failing_ != ENOSPC || !disk.take(now, sqlite3_int64{page + 1} * pageSize)) {
        return disk.fail(nullptr, SQLITE_IOERR_SHMSIZE);
      }
      return io.xShmMap(real(f), page, pageSize, 1, mapped);
    };
    methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
      if (!self(f)->onDisk) return real(f)->pMethods->xShmUnmap(real(f), remove);
      FailingDisk& disk = *self(f)->disk;
      const std::string index = self(f)->path + "-shm";
      const sqlite3_int64 before = sizeOf(index);
      const int unmapped = real(f)->pMethods->xShmUnmap(real(f), remove);
      disk.giveBack(before, sizeOf(index));
      return unmapped;
    };
    sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
  }
  ~FailingDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, /*makeDflt=*/1);
  }
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  // From now on writes fail with `errorNumber` (0: they do not); ENOSPC leaves `freeBytes`.
  void failWith(int errorNumber, sqlite3_int64 freeBytes = 0) {
    failing_ = errorNumber;
    free_ = freeBytes;
  }
  // Blocks that files give back are taken at once by others, as on a disk that something else
  // keeps filling: it stays full however files shrink.
  void keepFull() { keepsFull_ = true; }

 private:
  static constexpr sqlite3_int64 kBlock = 4096;
  struct File {
    sqlite3_file base;
    FailingDisk* disk;
    std::string path;
    bool onDisk;
    int lastError = 0;
  };
  static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(self(f) + 1); }
  static sqlite3_int64 blocks(sqlite3_int64 size) { return (size + kBlock - 1) / kBlock; }
  static sqlite3_int64 sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
  }

  // A failed call of `f`: the file keeps the error as its last, as the system's layer does.
  int fail(sqlite3_file* f, int code) const {
    if (f != nullptr) self(f)->lastError = failing_;
    errno = failing_;
    return code;
  }
  // Whether a file of `size` bytes may grow to `to`; takes the blocks when it may.
  bool take(sqlite3_int64 size, sqlite3_int64 to) {
    if (failing_ != ENOSPC) return true;
    const sqlite3_int64 needed = (blocks(to) - blocks(size)) * kBlock;
    if (needed > free_) return false;
    free_ -= std::max<sqlite3_int64>(needed, 0);
    return true;
  }
  bool holds(const std::string& path) const { return folder_.empty() || path.rfind(folder_, 0) == 0; }
  void giveBack(sqlite3_int64 size, sqlite3_int64 to) {
    if (failing_ == ENOSPC && !keepsFull_ && to < size) free_ += (blocks(size) - blocks(to)) * kBlock;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* disk = static_cast<FailingDisk*>(vfs->pAppData);
    const std::string path = name ? name : "";
    File* file = new (f) File{{}, disk, path, disk->holds(path), 0};
    const int opened = disk->real_->xOpen(disk->real_, name, real(f), flags, outFlags);
    file->base.pMethods = opened == SQLITE_OK ? &disk->methods_ : nullptr;
    if (opened != SQLITE_OK) file->~File();
    return opened;
  }
  static int remove(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    auto* disk = static_cast<FailingDisk*>(vfs->pAppData);
    const sqlite3_int64 size = sizeOf(name);
    const int removed = disk->real_->xDelete(disk->real_, name, syncDirectory);
    if (removed == SQLITE_OK && disk->holds(name)) disk->giveBack(size, 0);
    return removed;
  }

  const std::string folder_;  // ends in '/'; empty: every file
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_;
  int failing_ = 0;
  sqlite3_int64 free_ = 0;
  bool keepsFull_ = false;
};

}  // namespace platform::testing
