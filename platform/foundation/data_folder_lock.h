// DataFolderLock: one program per data folder.
//
// Two programs writing one data folder would number new rows twice over and hand out one
// batch ID to both, so a program takes this lock at start, before it reads anything there,
// and holds it until it exits. The lock is an exclusive flock on the data folder itself, which
// no one can delete from under a running program (a lock on a file in it was lost with the
// file: the next start made the file again and locked that), together with one on
// "<folder>/brivel.lock", opened for writing. Where a folder cannot be locked (a file system
// that emulates flock with byte-range locks, as NFS does, locks only descriptors open for
// writing, and a folder cannot be opened so), the lock file alone keeps a second program out:
// it is checked to still be the file at its name once locked, so a start that locked a file
// its holder removed as it ended takes the lock again on the one there now. Where neither can
// be locked, acquire fails rather than let a program run unlocked.
//
// The lock file also says who holds the folder (its process ID and, once the page is served,
// the page's address), so that a second start can tell the user where the first one is; it is
// told only when the process it names really holds the lock (a file left by a program that
// ended may name a process ID that another program has since). The kernel lets the locks go
// when the holder exits, however it ends. The holder empties and removes the file as it lets
// the lock go, wherever the folder has been moved to meanwhile, so that the page's address,
// with its secret, does not outlive the program in the folder (nor in its backups); a file that
// an unclean end left behind is written over by the next holder.
//
//   auto lock = DataFolderLock::acquire(folder);
//   if (!lock.ok()) { report lock.error() (a held lock says "process N"); exit }
//   ...
//   lock->setAddress(url);
//
// Threads: acquire and setAddress from one thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/expected.h"

namespace platform {

inline constexpr const char* kDataFolderLockFileName = "brivel.lock";

// Errors of DataFolderLock::acquire, in kDataFolderLockErrorDomain.
inline constexpr const char* kDataFolderLockErrorDomain = "platform.data-folder-lock";
enum class DataFolderLockError : long {
  HeldElsewhere = 1,  // another process holds the lock
  Unavailable = 2,    // neither the folder nor its lock file can be locked
};

// Who holds a folder's lock, as its lock file says.
struct DataFolderHolder {
  std::optional<pid_t> processID;
  std::string address;  // empty until the holder serves its page
};

class DataFolderLock {
 public:
  // Takes the folder's lock without waiting. A lock held by another process fails with
  // HeldElsewhere, whose description is `program` + " is already running with this data
  // folder (process N)." and, when the holder has written it, " Its page: <address>".
  static Expected<std::unique_ptr<DataFolderLock>> acquire(const std::filesystem::path& folder,
                                                          const std::string& program = "Brivel");
  // What the folder's lock file says (for the message above), when the process it names holds
  // the folder's lock: nothing when the file is missing or names a process that does not
  // (one that has ended, or another that has its process ID since).
  static DataFolderHolder holderOf(const std::filesystem::path& folder);

  // Empties and removes the lock file, then lets the lock go.
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // Records the page's address in the lock file, for a second start to print.
  void setAddress(const std::string& address);

 private:
  DataFolderLock(int folder, int file) : folder_(folder), file_(file) {}
  void writeHolder(const std::string& address);

  int folder_;  // the data folder (locked, where its file system allows)
  int file_;    // the lock file, or -1 when it cannot be made (a read-only folder)
};

// Takes the data folder's lock for a program starting on it, before anything in it is read.
// False, after saying on standard error (each line begun with `command`) which process holds
// the folder, and its page's address when known, when another program runs on it; also
// false, after saying why, when no lock can be taken there at all: a program running
// unlocked could be joined by a second one that overwrites its saves, so `name` (the program
// as the user knows it, e.g. "Brivel") does not start. The caller then exits with status 1.
bool lockDataFolder(const std::filesystem::path& folder, const std::string& name, const char* command,
                    std::unique_ptr<DataFolderLock>& lock);

}  // namespace platform
