#include "platform/data/recovery_journal.h"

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

// The store's path as its folder really is (links and ".." resolved): a start through a link
// to the data folder and one through the folder itself find the same journal.
std::string storeIdentity(const fs::path& store) {
  std::error_code error;
  const fs::path absolute = fs::absolute(store, error).lexically_normal();
  const fs::path real = fs::weakly_canonical(absolute, error);
  return (error ? absolute : real).string();
}

std::string journalName(const std::string& path) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "store-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// Where an earlier version kept the journal: named by the path as it was given.
fs::path folderByGivenPath(const fs::path& root, const fs::path& store) {
  std::error_code error;
  return root / journalName(fs::absolute(store, error).lexically_normal().string());
}

// The folders of `store`'s journals below `root`, named or not yet made, as a stop leaves them:
// the one named by an earlier version (when it differs), the store's own, then those a stop
// wrote beside it ("<own>-2", "-3", …), in that order. Found by name alone.
std::vector<fs::path> journalFolders(const fs::path& root, const fs::path& store) {
  const fs::path own = recoveryJournalFolder(root, store);
  const fs::path given = folderByGivenPath(root, store);
  std::vector<fs::path> folders;
  if (given != own) folders.push_back(given);
  folders.push_back(own);
  std::vector<std::pair<int, fs::path>> beside;
  std::error_code error;
  const std::string prefix = own.filename().string() + "-";
  for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
    const std::string name = at->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string number = name.substr(prefix.size());
    if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos) continue;
    beside.emplace_back(std::stoi(number), at->path());
  }
  std::sort(beside.begin(), beside.end());
  for (auto& [number, folder] : beside) folders.push_back(std::move(folder));
  return folders;
}

// A journal kept for a store: its folder and origin.
struct Kept {
  fs::path folder;
  Origin origin;
};

// The journals kept for `store` below `root`, in the order of journalFolders. None when the
// root or a journal's folder is not one to read: what another user could have put there is
// never read (the user is told), nor a journal of another store.
std::vector<Kept> keptJournals(const fs::path& store, const fs::path& root) {
  std::vector<Kept> kept;
  auto unusable = [](const fs::path& folder) {
    Status usable = checkPrivateFolder(folder);
    if (usable.ok()) return false;
    DataNotices::shared().set(kNoticeKey,
                              "Brivel did not look for changes kept when it last stopped: " + describe(usable.error()),
                              true);
    return true;
  };
  if (!present(root) || unusable(root)) return kept;
  const std::string identity = storeIdentity(store);
  for (const fs::path& folder : journalFolders(root, store)) {
    if (!present(folder)) continue;
    if (unusable(folder)) return {};
    std::error_code error;
    if (!fs::exists(folder / kChangesName, error)) continue;
    auto origin = readOrigin(folder / kOriginName);
    if (!origin || storeIdentity(origin->store) != identity) continue;
    kept.push_back(Kept{folder, *origin});
  }
  return kept;
}

// Removes a journal's folder; the reason when it is still there afterwards.
std::optional<std::string> removeJournal(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error && !present(folder)) return std::nullopt;
  return error ? error.message() : std::string("it is still there");
}

// What to say once the journal in `folder` is in the store: put back, and gone unless
// `notRemoved` says why not.
std::string putBackNotice(const fs::path& folder, int stops, const std::optional<std::string>& notRemoved) {
  if (!notRemoved) return putBackNotice(folder, stops);
  return "Brivel saved in the store the changes that could not be saved " + whenStopped(stops) +
         ", but the copy that kept them in " + folder.string() + " could not be removed (" + *notRemoved +
         "); remove that folder yourself.";
}

// Each start names the journals of this store that were set aside and are still there.
void nameSetAsideJournals(const fs::path& store, const fs::path& root) {
  if (!present(root) || !checkPrivateFolder(root).ok()) return;
  std::vector<std::string> prefixes;
  for (const fs::path& folder : {folderByGivenPath(root, store), recoveryJournalFolder(root, store)}) {
    prefixes.push_back(folder.filename().string());
  }
  std::vector<std::string> aside;
  std::error_code error;
  for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
    const std::string name = at->path().filename().string();
    const bool ours = std::any_of(prefixes.begin(), prefixes.end(),
                                  [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
    if (ours && name.find(".not-applied") != std::string::npos) aside.push_back(at->path().string());
  }
  if (aside.empty()) return;
  std::sort(aside.begin(), aside.end());
  std::string list;
  for (size_t i = 0; i < aside.size(); ++i) list += (i == 0 ? "" : i + 1 == aside.size() ? " and " : ", ") + aside[i];
  DataNotices::shared().set(kNoticeKey + std::string(":aside"),
                            "Changes that Brivel could not put back into your data are still kept in " + list +
                                " (each a copy of the store holding them). They are not in your data; remove a "
                                "folder once you no longer need what it holds.",
                            true);
}

// Where a stop writes a journal beside those that are there: the store's own folder, or the
// first "<own>-N" not taken.
fs::path freeBesideFolder(const fs::path& own) {
  fs::path folder = own.string() + "-2";
  for (int n = 3; present(folder) && n < 10000; ++n) folder = own.string() + "-" + std::to_string(n);
  return folder;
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
  // One folder per store: a digest of its real path names it.
  return root / journalName(storeIdentity(store));
}

namespace {

// Writes the container's copy, made over `base` when given, as the journal in `folder` (made
// when missing, and removed again when this leaves nothing there).
Expected<fs::path> writeJournal(ModelContainer& container, const fs::path& folder, const std::optional<fs::path>& base,
                                int stops) {
  const bool folderWasThere = present(folder);
  auto removeWhatWasMade = [&] {
    std::error_code ignored;
    if (!folderWasThere) fs::remove_all(folder, ignored);
  };
  if (Status made = makePrivateFolder(folder); !made.ok()) {
    removeWhatWasMade();
    return made.error();
  }
  std::error_code error;
  const fs::path changes = folder / kChangesName;
  // Made under a name of its own and renamed last, so a journal that is there is whole.
  const fs::path partial = folder / (std::string(kChangesName) + ".partial");
  auto digest = container.writeCopyWithUnsavedChanges(partial, base);
  if (!digest.ok()) {
    fs::remove(partial, error);
    removeWhatWasMade();
    return digest.error();
  }
  const std::string origin = "store " + storeIdentity(container.url()) + "\ndigest " + *digest + "\nstops " +
                             std::to_string(stops) + "\n";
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
  return folder;
}

}  // namespace

Expected<fs::path> writeRecoveryJournal(ModelContainer& container, const fs::path& root) {
  const fs::path own = recoveryJournalFolder(root, container.url());
  const bool rootWasThere = present(root);
  if (Status made = makePrivateFolder(root); !made.ok()) return made.error();

  // The journals there: those this run holds (it took them up) go once the new copy holds them
  // too; one it was kept apart from is the base of the new copy, and goes once that copy holds
  // it; any other stays as it is, and the new copy is written beside it. No journal is moved
  // or replaced before the copy that takes its place is whole.
  const std::optional<std::string> holding = container.unsavedContentDigest();
  std::vector<fs::path> replaced;
  std::optional<Kept> base;
  int stops = 1;
  for (const Kept& kept : keptJournals(container.url(), root)) {
    const fs::path changes = kept.folder / kChangesName;
    if (holding && data_internal::SqliteStore::savedContentDigestOf(changes) == holding) {
      replaced.push_back(kept.folder);
      stops = std::max(stops, kept.origin.stops + 1);
    } else if (container.keptApartFrom() == changes && !base) {
      base = kept;
    }
  }
  auto replaces = [&](const fs::path& folder) {
    return std::find(replaced.begin(), replaced.end(), folder) != replaced.end() || (base && base->folder == folder);
  };
  // The own folder unless it holds a journal that stays.
  const fs::path folder = present(own / kChangesName) && !replaces(own) ? freeBesideFolder(own) : own;
  Expected<fs::path> written =
      base ? writeJournal(container, folder, base->folder / kChangesName, std::max(stops, base->origin.stops + 1))
           : writeJournal(container, folder, std::nullopt, stops);
  if (!written.ok() && base) {
    // The copy it was kept apart from cannot take this run's changes: they go beside it.
    base.reset();
    written = writeJournal(container, freeBesideFolder(own), std::nullopt, stops);
  }
  if (!written.ok()) {
    if (!rootWasThere) ::rmdir(root.c_str());  // only when empty
    return written.error();
  }
  // The new copy holds what the journals it replaces held: they go.
  if (base) replaced.push_back(base->folder);
  for (const fs::path& journal : replaced) {
    if (journal != *written) removeJournal(journal);
  }
  // The journal holds them now: a later save (the one at exit) would put them into the store as
  // well, and the next start would then find a store changed since and not put them back.
  container.mainContext().abandonUnsavedChanges();
  return written;
}

void replayRecoveryJournal(const fs::path& store, const fs::path& root) {
  const std::vector<Kept> journals = keptJournals(store, root);
  for (const Kept& kept : journals) {
    const fs::path& folder = kept.folder;
    const fs::path changes = folder / kChangesName;
    const Origin& origin = kept.origin;
    // The first journal's notice takes the key the start's take-up replaces; others their own.
    const std::string key =
        &kept == &journals.front() ? std::string(kNoticeKey) : kNoticeKey + (":" + folder.filename().string());

    const std::optional<std::string> current = data_internal::SqliteStore::savedContentDigestOf(store);
    // Put back already by a start that ended before it removed the journal: nothing to do or tell.
    if (current && *current != origin.digest &&
        current == data_internal::SqliteStore::savedContentDigestOf(changes)) {
      removeJournal(folder);
      continue;
    }
    // Changed since the journal was made: putting it back would undo what was saved later. A
    // copy the disk damaged since would put damage in place of the store.
    const char* notPutBack = current && *current != origin.digest ? "the store has changed since"
                             : !data_internal::SqliteStore::isWholeFile(changes) ? "the kept copy is damaged"
                                                                                 : nullptr;
    if (notPutBack != nullptr) {
      const std::optional<fs::path> aside = setAside(folder);
      DataNotices::shared().set(key,
                                "Brivel found changes that could not be saved " + whenStopped(origin.stops) +
                                    ", but " + std::string(notPutBack) +
                                    ", so they were not put back. They are kept in " +
                                    aside.value_or(folder).string() + ".",
                                true);
      continue;
    }
    Status replaced = current ? data_internal::SqliteStore::replaceContent(store, changes)
                              : Status(Error::described(kModelStoreErrorDomain,
                                                        static_cast<long>(ModelStoreError::OpenFailed),
                                                        "The store at " + store.string() + " cannot be read."));
    if (!replaced.ok()) {
      DataNotices::shared().set(key,
                                "Brivel could not yet put back the changes that could not be saved " +
                                    whenStopped(origin.stops) + ": " + describe(replaced.error()) +
                                    " They are kept in " + folder.string() +
                                    ", and Brivel tries again when it next starts.",
                                false);
      // The store is as it was: the journals after this one wait with it.
      break;
    }
    DataNotices::shared().set(key, putBackNotice(folder, origin.stops, removeJournal(folder)), true);
  }
  nameSetAsideJournals(store, root);
}

void takeUpRecoveryJournal(ModelContainer& container, const fs::path& root) {
  if (container.url().empty()) return;
  const std::vector<Kept> kept = keptJournals(container.url(), root);
  if (kept.empty()) return;
  // The first journal, the one the start could not put back. Only a whole copy made over the
  // store as it is: the next start sets any other aside.
  const Kept& first = kept.front();
  const fs::path changes = first.folder / kChangesName;
  if (data_internal::SqliteStore::savedContentDigestOf(container.url()) != first.origin.digest ||
      !data_internal::SqliteStore::isWholeFile(changes)) {
    return;
  }
  if (Status loaded = container.loadUnsavedContentOf(changes); !loaded.ok()) {
    // Not shown, and so not saved over: the store stays as the copy was made over, what the
    // user changes now is kept with the copy's changes at the stop, and a start with room puts
    // back all of it.
    const std::string reason = describe(loaded.error());
    container.keepApartFrom(
        changes, Error::described(kRecoveryJournalErrorDomain, 4,
                                  "Brivel saves nothing into your data while the changes it kept " +
                                      whenStopped(first.origin.stops) +
                                      " are not shown; it keeps yours with them when it stops."));
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not show the changes it kept " + whenStopped(first.origin.stops) +
                                  " (they are kept in " + first.folder.string() + "): " + reason +
                                  " They are not shown here. Until they are put back Brivel saves nothing into "
                                  "your data: it keeps your changes with them each time it stops, and puts all "
                                  "of them back when it next starts with room to save.",
                              false);
    return;
  }
  // Once a save puts them into the store, the journal has done its work.
  container.mainContext().whenNextSaved([folder = first.folder, stops = first.origin.stops] {
    DataNotices::shared().set(kNoticeKey, putBackNotice(folder, stops, removeJournal(folder)), true);
  });
  DataNotices::shared().set(kNoticeKey,
                            "Brivel could not yet put back the changes that could not be saved " +
                                whenStopped(first.origin.stops) + " (they are kept in " + first.folder.string() +
                                "). They are shown here with the rest, and Brivel saves them with your new changes "
                                "as soon as it can save again; until then it keeps them, with yours, each time it "
                                "stops.",
                            false);
}

}  // namespace platform
