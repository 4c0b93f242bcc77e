// A small real file system of a test's own, to be filled to its last block: tmpfs, or an ext4
// image mounted through a loop device with 1 KiB blocks (what mkfs.ext4 picks below 512 MB) or
// 4 KiB blocks. Unmounted, and its image removed, whatever happens. Where the test may not
// mount (not root, no loop device, no mkfs.ext4), `skipReason()` says why and nothing is made.
//
//   SmallDisk disk(SmallDisk::Kind::Ext4With1KiBBlocks);
//   if (disk.skipReason()) GTEST_SKIP() << *disk.skipReason();
//   disk.fill(3);  // 3 blocks left
//   ...
//   disk.makeRoom();
//
// An ext4 disk also stands for a power cut: powerCutCopy() mounts a copy of its image as the
// kernel has written it so far, without what it still holds in memory.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_directory.h"

namespace platform::testing {

class SmallDisk {
 public:
  enum class Kind { Tmpfs, Ext4With1KiBBlocks, Ext4With4KiBBlocks };

  static const char* nameOf(Kind kind) {
    switch (kind) {
      case Kind::Tmpfs:
        return "tmpfs";
      case Kind::Ext4With1KiBBlocks:
        return "ext4 with 1 KiB blocks";
      case Kind::Ext4With4KiBBlocks:
        return "ext4 with 4 KiB blocks";
    }
    return "";
  }

  explicit SmallDisk(Kind kind, int megabytes = 8) : kind_(kind) {
    if (::geteuid() != 0) {
      skipReason_ = std::string("mounting a ") + nameOf(kind) + " needs root";
      return;
    }
    std::error_code error;
    std::filesystem::create_directory(mountPoint_, error);
    if (kind == Kind::Tmpfs) {
      const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
      if (::mount("brivel-test", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        skipReason_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
        return;
      }
    } else {
      const std::string image = (folder_.path() / "disk.img").string();
      const char* blocks = kind == Kind::Ext4With1KiBBlocks ? "1024" : "4096";
      const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
      const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0;
      if (fd >= 0) ::close(fd);
      if (!sized) {
        skipReason_ = "no room for the disk's image in the temporary folder";
        return;
      }
      if (run("mkfs.ext4 -q -F -m 0 -b " + std::string(blocks) + " " + quoted(image)) != 0) {
        skipReason_ = "mkfs.ext4 is missing or failed (e2fsprogs)";
        return;
      }
      mountImage();
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (!mounted_) return;
    // A child that still has a file open there would keep it busy: detach it then.
    if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::optional<std::string>& skipReason() const { return skipReason_; }
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return mountPoint_; }
  // The file system's block size.
  std::size_t blockSize() const {
    struct statvfs disk {};
    return ::statvfs(mountPoint_.c_str(), &disk) == 0 ? disk.f_bsize : 4096;
  }
  // The blocks left to write to.
  std::size_t freeBlocks() const {
    struct statvfs disk {};
    return ::statvfs(mountPoint_.c_str(), &disk) == 0 ? disk.f_bavail : 0;
  }

  // Fills the disk (a file of its own at its root, grown by what was freed since the last fill)
  // until `blocksLeft` blocks are free.
  void fill(std::size_t blocksLeft = 0) {
    const int fd = ::open(filler().c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> chunk(1 << 20, 'f');
    for (std::size_t size = chunk.size(); size >= 512; size /= 2) {
      while (::write(fd, chunk.data(), size) > 0) {
      }
    }
    const off_t written = ::lseek(fd, 0, SEEK_END);
    const off_t room = static_cast<off_t>(blocksLeft * blockSize());
    if (::ftruncate(fd, written > room ? written - room : 0) != 0) {
    }
    ::close(fd);
  }
  // Removes what fill() wrote.
  void makeRoom() { ::unlink(filler().c_str()); }

  // The disk as a power cut at this moment leaves it, mounted apart (an ext4 disk only): a copy
  // of its image, which holds what the kernel has written to the disk so far (a sync's blocks,
  // and whatever it wrote back on its own) and nothing of what it holds in memory yet. Mounting
  // it replays the file system's journal, as the start after the cut would. Its skipReason()
  // says why when it cannot be made.
  std::unique_ptr<SmallDisk> powerCutCopy() const { return std::unique_ptr<SmallDisk>(new SmallDisk(*this, 0)); }

  // Mounts the disk read-only, as the system does with a disk that reported errors, or writable
  // again. False when it cannot (a file is open for writing there).
  bool remount(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, mountPoint_.c_str(), nullptr, flags, nullptr) == 0;
  }

 private:
  SmallDisk(const SmallDisk& original, int) : kind_(original.kind_) {
    std::error_code error;
    std::filesystem::create_directory(mountPoint_, error);
    if (kind_ == Kind::Tmpfs) {
      skipReason_ = "a tmpfs has no image to copy";
      return;
    }
    std::filesystem::copy_file(original.folder_.path() / "disk.img", folder_.path() / "disk.img", error);
    if (error) {
      skipReason_ = "the disk's image cannot be copied: " + error.message();
      return;
    }
    mountImage();
  }

  void mountImage() {
    const std::string image = (folder_.path() / "disk.img").string();
    if (run("mount -o loop,barrier=0 " + quoted(image) + " " + quoted(mountPoint_.string())) != 0) {
      skipReason_ = std::string("an ext4 image cannot be loop-mounted here (no loop device, or no permission)");
      return;
    }
    mounted_ = true;
  }

  static std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  }
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  std::string filler() const { return (mountPoint_ / ".filler").string(); }

  Kind kind_;
  TempDirectory folder_{"small-disk"};
  const std::filesystem::path mountPoint_ = folder_.path() / "disk";
  std::optional<std::string> skipReason_;
  bool mounted_ = false;
};

}  // namespace platform::testing
