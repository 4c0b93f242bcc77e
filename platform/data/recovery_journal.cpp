#include "platform/data/recovery_journal.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/data/internal/sqlite_store.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChangesName = "changes.store";
constexpr const char* kOriginName = "origin";
constexpr const char* kNoticeKey = "store.recovery";

// "store <path>\ndigest <hex>\nstops <n>\n": the store the copy was made over, the digest of
// that store's saved content then, and how many stops in a row kept their changes in the copy
// (a journal written before the count was kept has no such line: one).
struct Origin {
  std::string store;
  std::string digest;
  int stops = 1;
};

std::optional<Origin> readOrigin(const fs::path& file) {
  auto bytes = readFileContents(file);
  if (!bytes) return std::nullopt;
  const std::string text(bytes->begin(), bytes->end());
  Origin origin;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("store ", 0) == 0) origin.store = line.substr(6);
    if (line.rfind("digest ", 0) == 0) origin.digest = line.substr(7);
    if (line.rfind("stops ", 0) == 0) {
      const std::string count = line.substr(6);
      if (!count.empty() && count.size() < 7 && count.find_first_not_of("0123456789") == std::string::npos) {
        origin.stops = std::max(1, std::stoi(count));
      }
    }
    start = end + 1;
  }
  if (origin.store.empty() || origin.digest.empty()) return std::nullopt;
  return origin;
}

Error notPrivate(const fs::path& folder, const std::string& reason) {
  return Error::described(kRecoveryJournalErrorDomain, 1,
                          folder.string() + " is not a private folder of this user's: " + reason + ".");
}

// Whether `folder` is this user's private folder: a folder, not a link, owned by this user,
// with mode 0700. Looked at itself, never through a link; a missing one is an ENOENT error.
Status checkPrivateFolder(const fs::path& folder) {
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0) return Error::posix(errno, folder.string());
  if (S_ISLNK(seen.st_mode)) return notPrivate(folder, "it is a link");
  if (!S_ISDIR(seen.st_mode)) return notPrivate(folder, "it is not a folder");
  if (seen.st_uid != ::geteuid()) return notPrivate(folder, "it belongs to another user");
  if ((seen.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(seen.st_mode & 07777));
    return notPrivate(folder, std::string("others may use it (its mode is ") + mode + ", not 0700)");
  }
  return Status();
}

// Makes `folder` with mode 0700 when it is missing (its parent must be there), then checks it
// as above: a name someone else made first is refused, never changed.
Status makePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error::posix(errno, folder.string());
  return checkPrivateFolder(folder);
}

// False when `path` names nothing, not even a dangling link.
bool present(const fs::path& path) {
  struct stat seen {};
  return ::lstat(path.c_str(), &seen) == 0 || errno != ENOENT;
}

// Whether SQLite finds `file` a whole database: every page readable and every index in step.
bool isWholeDatabase(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* check = nullptr;
  bool whole = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &check, nullptr) == SQLITE_OK &&
               sqlite3_step(check) == SQLITE_ROW;
  if (whole) {
    const unsigned char* answer = sqlite3_column_text(check, 0);
    whole = answer != nullptr && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
  }
  sqlite3_finalize(check);
  sqlite3_close(db);
  return whole;
}

std::string describe(const Error& error) {
  std::string text = error.localizedDescription();
  return text.empty() || text.back() == '.' ? text : text + ".";
}

// "when it last stopped", or "at its last 3 stops" for changes kept by several in a row.
std::string whenStopped(int stops) {
  return stops > 1 ? "at its last " + std::to_string(stops) + " stops" : "when it last stopped";
}

std::string putBackNotice(const fs::path& folder, int stops) {
  return "Brivel put back the changes that could not be saved " + whenStopped(stops) + " (they were kept in " +
         folder.string() + ").";
}

// Renames a journal's folder to "<folder>.not-applied" (numbered when that is taken); answers
// where it went, or nothing when it could not be moved.
std::optional<fs::path> setAside(const fs::path& folder) {
  std::error_code error;
  fs::path aside = folder.string() + ".not-applied";
  for (int n = 2; present(aside) && n < 1000; ++n) aside = folder.string() + ".not-applied-" + std::to_string(n);
  fs::rename(folder, aside, error);
  if (error) return std::nullopt;
  return aside;
}

// A journal kept for `store` below `root`: its folder and origin. Nothing when there is none,
// or when it is not one to read: what another user could have put there is never read (the
// user is told), nor a journal of another store.
struct Kept {
  fs::path folder;
  Origin origin;
};
std::optional<Kept> keptJournal(const fs::path& store, const fs::path& root) {
  const fs::path folder = recoveryJournalFolder(root, store);
  for (const fs::path& checked : {root, folder}) {
    if (!present(checked)) return std::nullopt;
    if (Status usable = checkPrivateFolder(checked); !usable.ok()) {
      DataNotices::shared().set(kNoticeKey,
                                "Brivel did not look for changes kept when it last stopped: " +
                                    describe(usable.error()),
                                true);
      return std::nullopt;
    }
  }
  std::error_code error;
  if (!fs::exists(folder / kChangesName, error)) return std::nullopt;
  auto origin = readOrigin(folder / kOriginName);
  if (!origin || origin->store != fs::absolute(store).lexically_normal().string()) return std::nullopt;
  return Kept{folder, *origin};
}

}  // namespace

fs::path recoveryJournalRoot() {
  // Always an absolute folder that is there (a TMPDIR naming a missing folder gives none): a
  // start from another working directory must find what a stop kept.
  auto usable = [](const char* folder) {
    std::error_code error;
    return folder != nullptr && folder[0] == '/' && fs::is_directory(folder, error);
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  const fs::path base = usable(runtime)                       ? fs::path(runtime)
                        : !error && usable(temporary.c_str()) ? temporary
                                                              : fs::path("/tmp");
  // One per user: in a temporary folder shared with others, each user's is a name of its own.
  return base / ("brivel-recovery-" + std::to_string(::geteuid()));
}

fs::path recoveryJournalFolder(const fs::path& root, const fs::path& store) {
  // One folder per store: a digest of its absolute path names it.
  const std::string path = fs::absolute(store).lexically_normal().string();
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "store-%016llx", static_cast<unsigned long long>(hash));
  return root / name;
}

Expected<fs::path> writeRecoveryJournal(ModelContainer& container, const fs::path& root) {
  const fs::path folder = recoveryJournalFolder(root, container.url());
  const bool rootWasThere = present(root);
  bool folderWasThere = present(folder);
  // What this call made is removed again when it keeps nothing there.
  auto removeWhatWasMade = [&] {
    std::error_code ignored;
    if (!folderWasThere) fs::remove_all(folder, ignored);
    if (!rootWasThere) ::rmdir(root.c_str());  // only when empty
  };
  if (Status made = makePrivateFolder(root); !made.ok()) return made.error();
  if (Status made = makePrivateFolder(folder); !made.ok()) {
    removeWhatWasMade();
    return made.error();
  }
  std::error_code error;
  const fs::path changes = folder / kChangesName;
  // Changes an earlier stop kept and no start has put back yet are never written over: this run
  // took them up (takeUpRecoveryJournal), so the copy made now holds them too, or they are set
  // aside first.
  int stops = 1;
  if (present(changes)) {
    const std::optional<Origin> earlier = readOrigin(folder / kOriginName);
    const std::optional<std::string> held = data_internal::SqliteStore::savedContentDigestOf(changes);
    if (earlier && held && held == container.unsavedContentDigest()) {
      stops = earlier->stops + 1;
    } else {
      const std::optional<fs::path> aside = setAside(folder);
      if (!aside) {
        return Error::described(kRecoveryJournalErrorDomain, 2,
                                "Changes kept in " + folder.string() +
                                    " when Brivel stopped before are not put back yet, and cannot be moved aside.");
      }
      DataNotices::shared().set(kNoticeKey + std::string(":aside"),
                                "Brivel found changes kept by an earlier stop in " + folder.string() +
                                    " that it has not put back yet and that this run does not hold: they were set "
                                    "aside in " +
                                    aside->string() + ".",
                                true);
      folderWasThere = false;
      if (Status made = makePrivateFolder(folder); !made.ok()) {
        removeWhatWasMade();
        return made.error();
      }
    }
  }
  // Made under a name of its own and renamed last, so a journal that is there is whole.
  const fs::path partial = folder / (std::string(kChangesName) + ".partial");
  auto digest = container.writeCopyWithUnsavedChanges(partial);
  if (!digest.ok()) {
    fs::remove(partial, error);
    removeWhatWasMade();
    return digest.error();
  }
  const std::string origin = "store " + fs::absolute(container.url()).lexically_normal().string() + "\ndigest " +
                             *digest + "\nstops " + std::to_string(stops) + "\n";
  if (Status written = writeFileAtomically(folder / kOriginName, std::vector<uint8_t>(origin.begin(), origin.end()));
      !written.ok()) {
    fs::remove(partial, error);
    removeWhatWasMade();
    return written.error();
  }
  fs::rename(partial, changes, error);
  if (error) {
    const Error failed = Error::posix(error.value(), changes.string());
    fs::remove(partial, error);
    removeWhatWasMade();
    return failed;
  }
  // The journal holds them now: a later save (the one at exit) would put them into the store as
  // well, and the next start would then find a store changed since and not put them back.
  container.mainContext().abandonUnsavedChanges();
  return folder;
}

void replayRecoveryJournal(const fs::path& store, const fs::path& root) {
  const std::optional<Kept> kept = keptJournal(store, root);
  if (!kept) return;
  const fs::path& folder = kept->folder;
  const fs::path changes = folder / kChangesName;
  const Origin& origin = kept->origin;
  std::error_code error;

  const std::optional<std::string> current = data_internal::SqliteStore::savedContentDigestOf(store);
  // Put back already by a start that ended before it removed the journal: nothing to do or tell.
  if (current && *current != origin.digest &&
      current == data_internal::SqliteStore::savedContentDigestOf(changes)) {
    fs::remove_all(folder, error);
    return;
  }
  // Changed since the journal was made: putting it back would undo what was saved later. A
  // copy the disk damaged since would put damage in place of the store.
  const char* notPutBack = current && *current != origin.digest ? "the store has changed since"
                           : !isWholeDatabase(changes)           ? "the kept copy is damaged"
                                                                 : nullptr;
  if (notPutBack != nullptr) {
    const std::optional<fs::path> aside = setAside(folder);
    DataNotices::shared().set(kNoticeKey,
                              "Brivel found changes that could not be saved " + whenStopped(origin.stops) +
                                  ", but " + std::string(notPutBack) + ", so they were not put back. They are kept in " +
                                  aside.value_or(folder).string() + ".",
                              true);
    return;
  }
  Status replaced = current ? data_internal::SqliteStore::replaceContent(store, changes)
                            : Status(Error::described(kModelStoreErrorDomain,
                                                      static_cast<long>(ModelStoreError::OpenFailed),
                                                      "The store at " + store.string() + " cannot be read."));
  if (!replaced.ok()) {
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not yet put back the changes that could not be saved " +
                                  whenStopped(origin.stops) + ": " + describe(replaced.error()) +
                                  " They are kept in " + folder.string() +
                                  ", and Brivel tries again when it next starts.",
                              false);
    return;
  }
  fs::remove_all(folder, error);
  DataNotices::shared().set(kNoticeKey, putBackNotice(folder, origin.stops), true);
}

void takeUpRecoveryJournal(ModelContainer& container, const fs::path& root) {
  if (container.url().empty()) return;
  const std::optional<Kept> kept = keptJournal(container.url(), root);
  if (!kept) return;
  const fs::path changes = kept->folder / kChangesName;
  // Only a whole copy made over the store as it is: the next start sets any other aside.
  if (data_internal::SqliteStore::savedContentDigestOf(container.url()) != kept->origin.digest ||
      !isWholeDatabase(changes)) {
    return;
  }
  if (Status loaded = container.loadUnsavedContentOf(changes); !loaded.ok()) {
    std::fprintf(stderr, "brivel: the changes kept in %s cannot be shown: %s\n", kept->folder.c_str(),
                 describe(loaded.error()).c_str());
    return;
  }
  // Once a save puts them into the store, the journal has done its work.
  container.mainContext().whenNextSaved([folder = kept->folder, stops = kept->origin.stops] {
    std::error_code error;
    fs::remove_all(folder, error);
    DataNotices::shared().set(kNoticeKey, putBackNotice(folder, stops), true);
  });
  DataNotices::shared().set(kNoticeKey,
                            "Brivel could not yet put back the changes that could not be saved " +
                                whenStopped(kept->origin.stops) + " (they are kept in " + kept->folder.string() +
                                "). They are shown here with the rest, and Brivel saves them with your new changes "
                                "as soon as it can save again; until then it keeps them, with yours, each time it "
                                "stops.",
                            false);
}

}  // namespace platform
