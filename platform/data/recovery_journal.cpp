#include "platform/data/recovery_journal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/data/internal/sqlite_store.h"
#include "platform/data/internal/store_merge.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

using data_internal::LeftOutRow;
using data_internal::SqliteStore;
using Roots = std::vector<fs::path>;

constexpr const char* kChangesName = "changes.store";
constexpr const char* kOriginName = "origin";
// Written into a journal's folder just before its changes go into the store: the digest the
// store has once they are in, so that a start that finds the folder still there after that
// knows them put back.
constexpr const char* kPutBackName = "put-back";
constexpr const char* kNoticeKey = "store.recovery";

// The journal's own account of itself, one line each:
//   store <path>          the store the copy was made over
//   folder <dev>:<ino>/<name>  the same store by its folder's identity, whatever path reaches it
//   home <hex>            the identity the store's folder keeps in "<store>.identity": the
//                         store wherever its folder is copied or moved, never another
//   digest <hex>          the digest of that store's saved content then
//   stops <n>             how many stops in a row kept their changes in it
//   order <n>             its place among the journals of the store (the order they were written)
//   id <hex>              its name for `holds` lines of later journals
//   holds <id>            a journal whose changes this one holds too (it goes once this is whole)
//   key <table> <n>       the largest row key of a table that the copy may use
// A journal written by an earlier version has only the first, third and perhaps fourth, and
// one written before the folder kept its identity no "home".
struct Origin {
  std::string store;
  std::string folder;
  std::string home;
  std::string digest;
  int stops = 1;
  long long order = 0;
  std::string id;
  std::vector<std::string> holds;
  std::map<std::string, std::int64_t> keys;
};

std::optional<long long> number(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoll(std::string(text));
}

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
    start = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string_view word = std::string_view(line).substr(0, space);
    const std::string rest = line.substr(space + 1);
    if (word == "store") origin.store = rest;
    if (word == "folder") origin.folder = rest;
    if (word == "home") origin.home = rest;
    if (word == "digest") origin.digest = rest;
    if (word == "id") origin.id = rest;
    if (word == "holds" && !rest.empty()) origin.holds.push_back(rest);
    if (word == "stops") {
      if (auto count = number(rest); count && *count < 1000000) origin.stops = std::max(1, static_cast<int>(*count));
    }
    if (word == "order") {
      if (auto order = number(rest)) origin.order = *order;
    }
    if (word == "key") {
      const size_t gap = rest.rfind(' ');
      auto key = gap == std::string::npos ? std::nullopt : number(std::string_view(rest).substr(gap + 1));
      if (key) origin.keys[rest.substr(0, gap)] = *key;
    }
  }
  if (origin.store.empty() || origin.digest.empty()) return std::nullopt;
  return origin;
}

std::string originText(const Origin& origin) {
  std::string text = "store " + origin.store + "\n";
  if (!origin.folder.empty()) text += "folder " + origin.folder + "\n";
  if (!origin.home.empty()) text += "home " + origin.home + "\n";
  text += "digest " + origin.digest + "\nstops " + std::to_string(origin.stops) + "\norder " +
          std::to_string(origin.order) + "\nid " + origin.id + "\n";
  for (const std::string& held : origin.holds) text += "holds " + held + "\n";
  for (const auto& [table, key] : origin.keys) {
    if (key >= 0) text += "key " + table + " " + std::to_string(key) + "\n";
  }
  return text;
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

// Makes the folder `folder` and any missing above it, each with mode 0700 (a user's state folder
// on a new system, say); one that is there is left as it is.
void makeFolders(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) makeFolders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

// The device of the nearest folder at or above `path` that is there; nullopt when none is.
std::optional<dev_t> deviceOf(fs::path path) {
  struct stat seen {};
  for (;;) {
    if (::stat(path.c_str(), &seen) == 0) return seen.st_dev;
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    path = path.parent_path();
  }
}

// `roots` in the order a stop tries them: those kept by a restart first, those on another disk
// than the store's before the store's own (which is likely the full one), in memory last.
Roots preferred(const Roots& roots, const fs::path& store) {
  std::error_code error;
  const std::optional<dev_t> storeDevice = deviceOf(fs::absolute(store, error).parent_path());
  auto rank = [&](const fs::path& root) {
    if (inMemoryFolder(root)) return 2;
    return storeDevice && deviceOf(root) == storeDevice ? 1 : 0;
  };
  Roots ordered = roots;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const fs::path& a, const fs::path& b) { return rank(a) < rank(b); });
  return ordered;
}

// False when `path` names nothing, not even a dangling link.
bool present(const fs::path& path) {
  struct stat seen {};
  return ::lstat(path.c_str(), &seen) == 0 || errno != ENOENT;
}

// Syncs a file or folder to the disk; the system's error, or 0.
int syncPath(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

std::string describe(const Error& error) {
  std::string text = error.localizedDescription();
  return text.empty() || text.back() == '.' ? text : text + ".";
}

// "when it last stopped", or "at its last 3 stops" for changes kept by several in a row.
std::string whenStopped(int stops) {
  return stops > 1 ? "at its last " + std::to_string(stops) + " stops" : "when it last stopped";
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return list;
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

// The store's path as its folder really is (links and ".." resolved).
std::string storeIdentity(const fs::path& store) {
  std::error_code error;
  const fs::path absolute = fs::absolute(store, error).lexically_normal();
  const fs::path real = fs::weakly_canonical(absolute, error);
  return (error ? absolute : real).string();
}

// The store by its folder's identity: the same through a link, a bind mount or a new name of
// the folder. Empty when the folder cannot be looked at.
std::string folderIdentity(const fs::path& store) {
  std::error_code error;
  const fs::path absolute = fs::absolute(store, error).lexically_normal();
  struct stat seen {};
  if (error || ::stat(absolute.parent_path().c_str(), &seen) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(seen.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(seen.st_ino)) + "/" + absolute.filename().string();
}

std::string newId() {
  std::random_device random;
  char id[33];
  std::snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
  return id;
}

fs::path identityFile(const fs::path& store) { return store.string() + ".identity"; }

// The identity the store's folder keeps in "<store>.identity" (a copy of the folder carries it
// along); empty when the file is missing or damaged, and then `damaged` says which.
std::string identityOf(const fs::path& store, bool* damaged = nullptr) {
  const fs::path file = identityFile(store);
  auto bytes = readFileContents(file);
  std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const bool valid = text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (damaged != nullptr) *damaged = !valid && present(file);
  return valid ? text : std::string();
}

// Makes the store's folder keep an identity: one it keeps stays; where the file is missing or
// damaged, `wanted` (a new one when empty) is written in its place. Answers the identity the
// folder keeps now; empty when none could be written.
std::string keepIdentity(const fs::path& store, const std::string& wanted) {
  bool damaged = false;
  if (std::string kept = identityOf(store, &damaged); !kept.empty()) return kept;
  const fs::path file = identityFile(store);
  const std::string id = (wanted.empty() ? newId() : wanted) + "\n";
  const fs::path making = file.string() + "." + std::to_string(::getpid()) + ".new";
  if (writeFileAtomically(making, std::vector<uint8_t>(id.begin(), id.end())).ok()) {
    // Written whole beside it, then linked in where it is missing (a start that meets another
    // one making it keeps the first one's) or renamed over a damaged one.
    const bool placed = damaged ? ::rename(making.c_str(), file.c_str()) == 0 : ::link(making.c_str(), file.c_str()) == 0;
    if (placed) (void)syncPath(file.parent_path());
  }
  ::unlink(making.c_str());
  return identityOf(store);
}

std::string journalName(const std::string& identity) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : identity) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "store-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// The names earlier versions gave the store's journals: after its real path, and after the
// path as it was given. Their folders, and "<name>-N" beside them, are still read.
std::vector<std::string> earlierNames(const fs::path& store) {
  std::error_code error;
  std::vector<std::string> names = {journalName(storeIdentity(store)),
                                    journalName(fs::absolute(store, error).lexically_normal().string())};
  if (names[0] == names[1]) names.pop_back();
  return names;
}

// Whether a journal's folder `name` is of one of the names in `names` (itself or "<name>-N").
bool namedAfter(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& own) {
    return name == own || (name.rfind(own + "-", 0) == 0 && number(std::string_view(name).substr(own.size() + 1)));
  });
}

// What a start knows of the data folder it runs on, to set beside a journal's origin.
struct DataFolder {
  fs::path store;
  std::string path;      // the store's real path
  std::string node;      // its folder's device and inode, and the store's name
  std::string identity;  // what the folder keeps in "<store>.identity"; empty when missing or damaged
};

DataFolder dataFolderOf(const fs::path& store) {
  return DataFolder{store, storeIdentity(store), folderIdentity(store), identityOf(store)};
}

// Where a journal stands to the data folder a start runs on: the rows of the header's table.
enum class Place { Own, Moved, Copy, WithoutIdentity, AnotherFolder, Unrelated };
// What the data folder's store holds over the journal: its columns.
enum class Holds { WhatItWasMadeOver, ItAlready, SomethingElse, Unreadable };
enum class Decision { Take, Remove, SetAside, Wait, Leave };

// The header's table, row by row (Place, Unrelated aside) and column by column (Holds).
constexpr Decision kDecisions[][4] = {
    /* its folder */ {Decision::Take, Decision::Remove, Decision::SetAside, Decision::Wait},
    /* moved */ {Decision::Take, Decision::Remove, Decision::SetAside, Decision::Wait},
    /* a copy */ {Decision::Leave, Decision::Leave, Decision::Leave, Decision::Leave},
    /* no identity */ {Decision::Take, Decision::Remove, Decision::Leave, Decision::Leave},
    /* another folder */ {Decision::Leave, Decision::Leave, Decision::Leave, Decision::Leave},
};

constexpr Decision decide(Place place, Holds holds) {
  return kDecisions[static_cast<int>(place)][static_cast<int>(holds)];
}

// Whether a start in `place` may take the journal, as its store holds.
constexpr bool mayTake(Place place) {
  return place != Place::Unrelated && decide(place, Holds::WhatItWasMadeOver) == Decision::Take;
}

// Whether a start in `place` leaves the journal whatever its store holds (its store is then not read).
constexpr bool leftWhateverTheStoreHolds(Place place) {
  if (place == Place::Unrelated) return false;
  for (Holds holds : {Holds::WhatItWasMadeOver, Holds::ItAlready, Holds::SomethingElse, Holds::Unreadable}) {
    if (decide(place, holds) != Decision::Leave) return false;
  }
  return true;
}

// Where the journal made with `origin` stands to `folder`. The folder it was kept from is known by
// its identity together with its path or its device and inode; a journal of an earlier version,
// which keeps no identity, and a folder that lost its own, by the path or device and inode alone.
Place placeOf(const Origin& origin, const DataFolder& folder) {
  const bool here = storeIdentity(origin.store) == folder.path || (!origin.folder.empty() && origin.folder == folder.node);
  if (origin.home.empty()) return here ? Place::Own : Place::Unrelated;
  if (folder.identity.empty()) return here ? Place::WithoutIdentity : Place::Unrelated;
  if (origin.home != folder.identity) return here ? Place::AnotherFolder : Place::Unrelated;
  if (here) return Place::Own;
  return identityOf(origin.store) == origin.home ? Place::Copy : Place::Moved;
}

// A journal kept for a data folder: its folder, origin, and where it stands to the folder of
// the start that found it.
struct Kept {
  fs::path folder;
  Origin origin;
  Place place = Place::Own;
  fs::path changes() const { return folder / kChangesName; }
};

// What the store, whose digest is `current` (nothing: it cannot be read), holds over `kept`.
Holds whatTheStoreHolds(const Kept& kept, const std::optional<std::string>& current) {
  if (!current) return Holds::Unreadable;
  if (*current == kept.origin.digest) return Holds::WhatItWasMadeOver;
  // Put back by a start that ended before it removed the journal.
  auto putBack = readFileContents(kept.folder / kPutBackName);
  if ((putBack && std::string(putBack->begin(), putBack->end()) == *current) ||
      current == SqliteStore::savedContentDigestOf(kept.changes())) {
    return Holds::ItAlready;
  }
  return Holds::SomethingElse;
}

// The number after the last "-" of a folder's name (1 without), to order the journals of
// earlier versions, which were written in that order.
long long nameNumber(const fs::path& folder) {
  const std::string name = folder.filename().string();
  const size_t dash = name.rfind('-');
  auto n = dash == std::string::npos ? std::nullopt : number(std::string_view(name).substr(dash + 1));
  return n && name.size() - dash - 1 < 5 ? *n : 1;
}

// Whether the journals of `store` below `root` (made when missing) are only this user's to
// read and write: the root, and every folder named after the store, private folders (what
// another user could have put there is never read or written).
Status usableJournals(const fs::path& store, const fs::path& root) {
  if (Status usable = checkPrivateFolder(root); !usable.ok()) return usable;
  std::vector<std::string> names = earlierNames(store);
  names.push_back(recoveryJournalFolder(root, store).filename().string());
  std::error_code error;
  for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
    if (!namedAfter(at->path().filename().string(), names)) continue;
    if (Status usable = checkPrivateFolder(at->path()); !usable.ok()) return usable;
  }
  return Status();
}

// The journals below `root` that stand in any place to `folder` but Unrelated. None when they
// are not this user's alone (usableJournals; the user is told). Folders set aside
// (".not-applied") and journals being written (".*") are not among them.
void addKeptJournals(const DataFolder& folder, const fs::path& root, std::vector<Kept>& kept) {
  if (!present(root)) return;
  if (Status usable = usableJournals(folder.store, root); !usable.ok()) {
    DataNotices::shared().set(kNoticeKey + (":" + root.string()),
                              "Brivel did not look for changes kept when it last stopped: " + describe(usable.error()),
                              true);
    return;
  }
  std::error_code error;
  for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
    const fs::path journal = at->path();
    const std::string name = journal.filename().string();
    if (name.empty() || name[0] == '.' || name.find(".not-applied") != std::string::npos) continue;
    if (!checkPrivateFolder(journal).ok()) continue;
    std::error_code missing;
    if (!fs::exists(journal / kChangesName, missing)) continue;
    auto origin = readOrigin(journal / kOriginName);
    if (!origin) continue;
    const Place place = placeOf(*origin, folder);
    if (place == Place::Unrelated) continue;
    if (origin->id.empty()) origin->id = "folder:" + name;
    kept.push_back(Kept{journal, *origin, place});
  }
}

// The journals kept below `roots` that stand in any place to `folder` but Unrelated, in the
// order they were written.
std::vector<Kept> keptJournals(const DataFolder& folder, const Roots& roots) {
  std::vector<Kept> kept;
  for (const fs::path& root : roots) addKeptJournals(folder, root, kept);
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return std::tuple(a.origin.order, nameNumber(a.folder), a.folder) <
           std::tuple(b.origin.order, nameNumber(b.folder), b.folder);
  });
  return kept;
}

// Removes a journal's folder; the reason when it is still there afterwards.
std::optional<std::string> removeJournal(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error && !present(folder)) return std::nullopt;
  return error ? error.message() : std::string("it is still there");
}

std::vector<std::string> foldersOf(const std::vector<Kept>& journals) {
  std::vector<std::string> folders;
  for (const Kept& kept : journals) folders.push_back(kept.folder.string());
  return folders;
}

int mostStops(const std::vector<Kept>& journals) {
  int stops = 1;
  for (const Kept& kept : journals) stops = std::max(stops, kept.origin.stops);
  return stops;
}

// What to say once the journals are in the store: put back, and gone unless `notRemoved`
// says why not.
std::string putBackNotice(const std::vector<Kept>& journals, const std::optional<std::string>& notRemoved) {
  const std::string when = whenStopped(mostStops(journals));
  const std::string where = listed(foldersOf(journals));
  if (!notRemoved) return "Brivel put back the changes that could not be saved " + when + " (they were kept in " + where + ").";
  return "Brivel saved in the store the changes that could not be saved " + when + ", but the copy that kept them in " +
         where + " could not be removed (" + *notRemoved + "); remove that folder yourself.";
}

std::optional<std::string> removeJournals(const std::vector<Kept>& journals) {
  std::optional<std::string> notRemoved;
  for (const Kept& kept : journals) {
    if (auto why = removeJournal(kept.folder); why && !notRemoved) notRemoved = why;
  }
  return notRemoved;
}

// Why a start leaves `kept` as it is (its place is a row of Leave, or its store holds something
// else), in the user's words.
std::string whyLeft(const Kept& kept, const DataFolder& folder) {
  const std::string keptFor = fs::path(kept.origin.store).parent_path().string();
  switch (kept.place) {
    case Place::Copy:
      return "this data folder is a copy of " + keptFor +
             ", which they were kept for and which is still there; they go back into that folder when Brivel starts "
             "with it";
    case Place::AnotherFolder:
      return "they were kept for the data folder that was at " + keptFor + ", and this folder's identity (" +
             identityFile(folder.store).string() +
             ") is not that folder's; they go back into that folder when Brivel starts with it, wherever it is now";
    default:
      if (!present(folder.store)) {
        return "they were kept for a data folder that was at " + keptFor +
               ", and this one holds none of its data; they go back into that folder when Brivel starts with it, "
               "wherever it is now";
      }
      return "this data folder's identity file (" + identityFile(folder.store).string() +
             ") was missing or damaged, and its data is not what they were kept over, so Brivel cannot tell that "
             "they are this folder's";
  }
}

// Each start names the journals it leaves for another folder (`left`), and the journals of its
// own folder that were set aside and are still there.
void nameJournalsNotTaken(const DataFolder& folder, const Roots& roots, const std::vector<Kept>& left) {
  for (const Kept& kept : left) {
    DataNotices::shared().set(kNoticeKey + (":left:" + kept.folder.filename().string()),
                              "Brivel keeps changes that could not be saved at a stop in " + kept.folder.string() +
                                  ", and did not put them back here: " + whyLeft(kept, folder) +
                                  ". Remove that folder once you no longer need them.",
                              true);
  }
  std::vector<std::string> aside;
  for (const fs::path& root : roots) {
    if (!present(root) || !checkPrivateFolder(root).ok()) continue;
    std::error_code error;
    for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
      const std::string name = at->path().filename().string();
      if (name.find(".not-applied") == std::string::npos || !checkPrivateFolder(at->path()).ok()) continue;
      auto origin = readOrigin(at->path() / kOriginName);
      if (origin && mayTake(placeOf(*origin, folder))) aside.push_back(at->path().string());
    }
  }
  if (aside.empty()) return;
  std::sort(aside.begin(), aside.end());
  DataNotices::shared().set(kNoticeKey + std::string(":aside"),
                            "Changes that Brivel could not put back into your data are still kept in " + listed(aside) +
                                " (each a copy of the store holding them). They are not in your data; remove a "
                                "folder once you no longer need what it holds.",
                            true);
}

// Journals being written when a stop or start was cut short: ".<name>.partial-…" beside them.
std::string partialPrefix(const fs::path& root, const fs::path& store) {
  return "." + recoveryJournalFolder(root, store).filename().string() + ".partial";
}

void removeLeftovers(const fs::path& store, const Roots& roots) {
  for (const fs::path& root : roots) {
    if (!present(root) || !checkPrivateFolder(root).ok()) continue;
    const std::string prefix = partialPrefix(root, store);
    std::vector<fs::path> left;
    std::error_code error;
    for (fs::directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
      if (at->path().filename().string().rfind(prefix, 0) == 0) left.push_back(at->path());
    }
    for (const fs::path& folder : left) removeJournal(folder);
  }
}


// A journal being written: a folder of its own beside the kept ones, under a name no journal
// is read from, renamed into place only once its copy and origin are whole on the disk; any
// failure before that leaves nothing of it.
class NewJournal {
 public:
  NewJournal(const fs::path& root, const fs::path& store) : root_(root), store_(store) {
    folder_ = root / (partialPrefix(root, store) + "-" + std::to_string(::getpid()) + "-" + newId().substr(0, 8));
  }
  ~NewJournal() {
    if (!committed_) removeJournal(folder_);
  }
  NewJournal(const NewJournal&) = delete;
  NewJournal& operator=(const NewJournal&) = delete;

  Status begin() {
    if (Status made = makePrivateFolder(root_); !made.ok()) return made;
    return makePrivateFolder(folder_);
  }
  fs::path changes() const { return folder_ / kChangesName; }
  // Writes the origin, syncs the folder and renames it to the store's own name, or the first
  // "<own>-N" free. Answers where it went.
  Expected<fs::path> commit(Origin origin) {
    origin.store = storeIdentity(store_);
    origin.folder = folderIdentity(store_);
    origin.home = keepIdentity(store_, "");
    origin.id = newId();
    const std::string text = originText(origin);
    if (Status written = writeFileAtomically(folder_ / kOriginName, std::vector<uint8_t>(text.begin(), text.end()));
        !written.ok()) {
      return written.error();
    }
    if (const int error = syncPath(folder_); error != 0) return Error::posix(error, folder_.string());
    const fs::path own = recoveryJournalFolder(root_, store_);
    fs::path target = own;
    for (int n = 2; present(target) && n < 100000; ++n) target = own.string() + "-" + std::to_string(n);
    // rename() never replaces a folder that holds anything: a journal is never written over.
    if (::rename(folder_.c_str(), target.c_str()) != 0) return Error::posix(errno, target.string());
    committed_ = true;
    if (const int error = syncPath(root_); error != 0) return Error::posix(error, root_.string());
    return target;
  }

 private:
  fs::path root_, store_, folder_;
  bool committed_ = false;
};

// A journal being written in the first of `roots` where its folder can be made (the order a
// stop prefers them in).
Status beginJournal(std::optional<NewJournal>& journal, const Roots& roots, const fs::path& store) {
  Status failure = Error::posix(ENOENT, "no folder to keep the changes in");
  for (const fs::path& root : preferred(roots, store)) {
    if (!present(root) && root.has_parent_path()) makeFolders(root.parent_path());
    journal.emplace(root, store);
    failure = journal->begin();
    if (failure.ok()) return failure;
    journal.reset();
  }
  return failure;
}

// The next `order` for a journal written after `journals`.
long long nextOrder(const std::vector<Kept>& journals) {
  long long order = 0;
  for (const Kept& kept : journals) order = std::max(order, kept.origin.order);
  return order + 1;
}

// The largest row keys that the copies of `journals` use, table by table: what their origins
// say and, where the copy can be read, what it holds.
std::map<std::string, std::int64_t> largestKeysOf(const std::vector<Kept>& journals, const std::vector<std::string>& tables) {
  // Past any key a copy whose keys cannot be learnt may use: new rows there clash with none of
  // them (a journal of an earlier version says none, and its copy may be held by another
  // program).
  constexpr std::int64_t kPastUnknownKeys = std::int64_t{1} << 48;
  std::map<std::string, std::int64_t> keys;
  for (const Kept& kept : journals) {
    for (const auto& [table, key] : kept.origin.keys) keys[table] = std::max(keys[table], key);
    const bool readable = !SqliteStore::otherHolderOf(kept.changes());
    for (const std::string& table : tables) {
      if (auto largest = readable ? SqliteStore::largestKeyIn(kept.changes(), table) : std::nullopt) {
        keys[table] = std::max(keys[table], *largest);
      } else if (!readable && !kept.origin.keys.contains(table)) {
        keys[table] = std::max(keys[table], kPastUnknownKeys);
      }
    }
  }
  return keys;
}

// The changes of `journals` (in order; each made over the store `store` as it is now) in one
// copy at `file`: the first's copy, with each later one's changes over the store added. A
// journal whose changes cannot be added to the others' is left out, into `left` with why; a row
// that would stand without its owner, or an edit of a row another deleted, is left out and named
// in `rowsLeftOut` (internal/store_merge.h). `schema` is the store's.
Status combine(const std::vector<Kept>& journals, const fs::path& store, const Schema& schema, const fs::path& file,
               std::vector<std::pair<Kept, std::string>>& left, std::vector<Kept>& combined,
               std::vector<LeftOutRow>& rowsLeftOut) {
  if (Status copied = SqliteStore::copyFile(journals.front().changes(), file); !copied.ok()) return copied;
  combined.push_back(journals.front());
  for (size_t i = 1; i < journals.size(); ++i) {
    Status added = data_internal::mergeChanges(file, journals[i].changes(), store, schema, rowsLeftOut);
    if (added.ok()) {
      combined.push_back(journals[i]);
    } else if (added.error().domain == kModelStoreErrorDomain &&
               added.error().code == static_cast<long>(ModelStoreError::ConflictingChanges)) {
      left.emplace_back(journals[i], describe(added.error()));
    } else {
      return added;
    }
  }
  return SqliteStore::settleFile(file);
}

// Writes `rows`, left out when `journals` were combined, down in the data folder's file of
// changes left out (recoveryLeftOutFile), after what it holds: a section once per set of
// journals, however often a start that is cut short writes it.
Status writeDownLeftOut(const fs::path& store, const std::vector<LeftOutRow>& rows, const std::vector<Kept>& journals) {
  if (rows.empty()) return Status();
  const fs::path file = recoveryLeftOutFile(store);
  std::string text;
  if (auto bytes = readFileContents(file)) {
    text.assign(bytes->begin(), bytes->end());
  } else {
    text = "Changes that Brivel kept when it could not save them, and then left out when it put the changes kept\n"
           "at several stops back together, because changes kept at another stop deleted what they belong to.\n"
           "They are not in your data: enter again what you still want. Brivel only adds to this file; delete it\n"
           "once you no longer need it.\n";
  }
  std::string section = "changes kept " + whenStopped(mostStops(journals)) + " in " + listed(foldersOf(journals)) + ":\n";
  for (const LeftOutRow& row : rows) section += "- " + row.words + ": left out because " + row.why + ".\n";
  if (text.find(section) != std::string::npos) return Status();
  char when[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  text += "\n" + std::string(when) + ", " + section;
  if (Status written = writeFileAtomically(file, std::vector<uint8_t>(text.begin(), text.end())); !written.ok()) {
    return Error::described(kRecoveryJournalErrorDomain, 7,
                            "what had to be left out of them could not be written down in " + file.string() + " (" +
                                describe(written.error()) + ")");
  }
  return Status();
}

// Tells the user of rows left out when journals were combined, and where they are written down.
void nameRowsLeftOut(const fs::path& store, const std::vector<LeftOutRow>& rows) {
  if (rows.empty()) return;
  std::vector<std::string> named;
  for (const LeftOutRow& row : rows) named.push_back(row.words + " (" + row.why + ")");
  DataNotices::shared().set(kNoticeKey + std::string(":left-out"),
                            "Some changes that could not be saved were left out, because other changes kept with them "
                            "deleted what they belong to: " +
                                listed(named) + ". They are written down in " + recoveryLeftOutFile(store).string() +
                                ", which Brivel keeps until you delete it. Everything else was kept.",
                            true);
}

// Writes what the container holds (saved and not) as a new journal with `origin`'s order, stops
// and holds; answers its folder.
Expected<fs::path> writeJournalIn(ModelContainer& container, const fs::path& root, Origin origin) {
  const bool rootWasThere = present(root);
  if (!rootWasThere && root.has_parent_path()) makeFolders(root.parent_path());
  if (Status made = makePrivateFolder(root); !made.ok()) return made.error();
  Expected<fs::path> written = [&]() -> Expected<fs::path> {
    if (Status usable = usableJournals(container.url(), root); !usable.ok()) return usable.error();
    NewJournal journal(root, container.url());
    if (Status begun = journal.begin(); !begun.ok()) return begun.error();
    auto digest = container.writeCopyWithUnsavedChanges(journal.changes());
    if (!digest.ok()) return digest.error();
    origin.digest = *digest;
    origin.keys = container.largestKeys();
    return journal.commit(std::move(origin));
  }();
  if (!written.ok() && !rootWasThere) ::rmdir(root.c_str());  // only when empty
  return written;
}

// Writes the journal in the first of `roots` (in the order a stop prefers them) where it can
// be written whole; every root's failure when none can.
Expected<fs::path> writeJournal(ModelContainer& container, const Roots& roots, const Origin& origin) {
  std::optional<Error> first;
  std::string failures;
  for (const fs::path& root : preferred(roots, container.url())) {
    Expected<fs::path> written = writeJournalIn(container, root, origin);
    if (written.ok()) return written;
    failures += (failures.empty() ? "" : " ") + root.string() + ": " + describe(written.error());
    if (!first) first = written.error();
  }
  if (!first) return Error::posix(ENOENT, "no folder to keep the changes in");
  if (roots.size() == 1) return *first;
  return Error::described(first->domain, first->code, failures);
}

}  // namespace

std::vector<fs::path> recoveryJournalRoots() {
  // Always absolute folders (a relative one is passed over): a start from another working
  // directory must find what a stop kept. One per user: in a folder shared with others, each
  // user's is a name of its own.
  const std::string name = "brivel-recovery-" + std::to_string(::geteuid());
  std::vector<fs::path> roots;
  auto add = [&](const fs::path& base) {
    if (base.empty() || !base.is_absolute()) return;
    const fs::path root = base.lexically_normal() / name;
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  };
  // The user's state folder, made when missing: its parent, the home folder, must be there.
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::error_code error;
  if (state != nullptr && state[0] == '/') {
    add(state);
  } else if (home != nullptr && home[0] == '/' && fs::is_directory(home, error)) {
    add(fs::path(home) / ".local" / "state");
  }
  auto there = [](const char* folder) {
    std::error_code missing;
    return folder != nullptr && folder[0] == '/' && fs::is_directory(folder, missing);
  };
  if (there("/var/tmp")) add("/var/tmp");
  // Folders often in memory, last (what is kept there lasts until a restart; journals of earlier
  // versions are found there too): the runtime folder and the temporary folder, or /tmp when
  // neither is there.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path temporary = fs::temp_directory_path(error);
  const bool temporaryThere = !error && there(temporary.c_str());
  if (there(runtime)) add(runtime);
  if (temporaryThere) add(temporary);
  if (!there(runtime) && !temporaryThere) add("/tmp");
  return roots;
}

bool inMemoryFolder(const fs::path& folder) {
  fs::path at = folder;
  struct statfs disk {};
  for (;;) {
    if (::statfs(at.c_str(), &disk) == 0) {
      return disk.f_type == TMPFS_MAGIC || disk.f_type == RAMFS_MAGIC;
    }
    if (!at.has_parent_path() || at.parent_path() == at) return false;
    at = at.parent_path();
  }
}

fs::path recoveryJournalFolder(const fs::path& root, const fs::path& store) {
  // One name per store: a digest of its folder's identity (its real path where the folder
  // cannot be looked at).
  const std::string identity = folderIdentity(store);
  return root / journalName(identity.empty() ? storeIdentity(store) : identity);
}

fs::path recoveryLeftOutFile(const fs::path& store) {
  return store.parent_path() / (store.stem().string() + "-changes-left-out.txt");
}

Expected<fs::path> writeRecoveryJournal(ModelContainer& container, const Roots& roots) {
  // The journals there: those this run holds (it took one up, or its saves went to one) go
  // once the new copy holds them too; any other its folder may take stays as it is, and the new
  // one comes after it.
  const DataFolder folder = dataFolderOf(container.url());
  std::vector<Kept> journals, held;
  for (const Kept& kept : keptJournals(folder, roots)) {
    const bool holds = kept.changes() == container.takenUp() || kept.changes() == container.savesDivertedTo();
    if (holds) held.push_back(kept);
    if (holds || mayTake(kept.place)) journals.push_back(kept);
  }
  // A folder that lost its identity while the run went on takes back the one of what it holds.
  if (folder.identity.empty()) keepIdentity(container.url(), held.empty() ? std::string() : held.front().origin.home);
  Origin origin;
  // This stop counts once: a journal the saves went to counted it when it was made.
  origin.stops = container.savesDivertedTo() && !held.empty() ? mostStops(held)
                                                               : (journals.empty() ? 0 : mostStops(journals)) + 1;
  origin.order = nextOrder(journals);
  for (const Kept& kept : held) origin.holds.push_back(kept.origin.id);
  Expected<fs::path> written = writeJournal(container, roots, origin);
  if (!written.ok()) return written.error();
  removeJournals(held);
  // The journal holds them now: a later save (the one at exit) would put them into the store as
  // well, and the next start would then find a store changed since and not put them back.
  container.mainContext().abandonUnsavedChanges();
  return written;
}

void replayRecoveryJournal(const fs::path& store, const Schema& schema, const Roots& roots) {
  // Another program has the store open: the open that follows says so at once, and nothing is
  // put back (or waited for) until it is closed.
  if (SqliteStore::otherHolderOf(store)) return;
  removeLeftovers(store, roots);
  const DataFolder folder = dataFolderOf(store);
  std::vector<Kept> journals = keptJournals(folder, roots);
  // Whether a journal's copy is whole, looked at once per copy: the check reads all of it.
  std::map<fs::path, bool> wholeCopies;
  auto isWhole = [&](const Kept& kept) {
    auto [at, added] = wholeCopies.try_emplace(kept.folder, false);
    if (added) at->second = SqliteStore::isWholeFile(kept.changes());
    return at->second;
  };
  // A journal of this folder that a later, whole one holds is in it already.
  std::vector<std::string> heldIds;
  for (const Kept& kept : journals) {
    if (mayTake(kept.place) && !kept.origin.holds.empty() && !SqliteStore::otherHolderOf(kept.changes()) &&
        isWhole(kept)) {
      heldIds.insert(heldIds.end(), kept.origin.holds.begin(), kept.origin.holds.end());
    }
  }
  std::erase_if(journals, [&](const Kept& kept) {
    const bool held =
        mayTake(kept.place) && std::find(heldIds.begin(), heldIds.end(), kept.origin.id) != heldIds.end();
    if (held) removeJournal(kept.folder);
    return held;
  });

  // Each journal as the header's table says. The store is read only when a journal's place
  // leaves the decision to what it holds.
  std::optional<std::optional<std::string>> current;
  auto storeDigest = [&]() -> const std::optional<std::string>& {
    if (!current) current = SqliteStore::savedContentDigestOf(store);
    return *current;
  };
  std::vector<Kept> ready, waiting, left, heldOpen;
  std::vector<std::string> inUse;
  for (const Kept& kept : journals) {
    if (leftWhateverTheStoreHolds(kept.place)) {
      left.push_back(kept);
      continue;
    }
    if (auto holder = SqliteStore::otherHolderOf(kept.changes())) {
      inUse.push_back(kept.changes().string() + " is open in " + *holder);
      heldOpen.push_back(kept);
      continue;
    }
    const Decision decision = decide(kept.place, whatTheStoreHolds(kept, storeDigest()));
    // The store is the one the journal was made over: a folder that lost its identity takes
    // back the one the journal keeps.
    if (kept.place == Place::WithoutIdentity && (decision == Decision::Take || decision == Decision::Remove)) {
      keepIdentity(store, kept.origin.home);
    }
    // Changed since the journal was made: putting it back would undo what was saved later. A
    // copy the disk damaged since would put damage in place of the store.
    const char* notPutBack = decision == Decision::SetAside                     ? "the store has changed since"
                             : decision == Decision::Take && !isWhole(kept) ? "the kept copy is damaged"
                                                                              : nullptr;
    if (notPutBack != nullptr) {
      // The first journal's notice takes the key the start's take-up replaces; others their own.
      const std::string key =
          &kept == &journals.front() ? std::string(kNoticeKey) : kNoticeKey + (":" + kept.folder.filename().string());
      const std::optional<fs::path> aside = setAside(kept.folder);
      DataNotices::shared().set(key,
                                "Brivel found changes that could not be saved " + whenStopped(kept.origin.stops) +
                                    ", but " + std::string(notPutBack) + ", so they were not put back. They are kept in " +
                                    aside.value_or(kept.folder).string() + ".",
                                true);
      continue;
    }
    if (decision == Decision::Remove) removeJournal(kept.folder);
    if (decision == Decision::Take) ready.push_back(kept);
    if (decision == Decision::Wait) waiting.push_back(kept);
    if (decision == Decision::Leave) left.push_back(kept);
  }
  if (!inUse.empty()) {
    // Each journal's changes are kept over the store as it is now: none goes in without the others.
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not yet put back the changes that could not be saved " +
                                  whenStopped(mostStops(heldOpen)) + ": " + listed(inUse) +
                                  ". Close that program; Brivel tries again when it next starts.",
                              false);
    nameJournalsNotTaken(folder, roots, left);
    return;
  }
  if (!waiting.empty()) {
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not yet put back the changes that could not be saved " +
                                  whenStopped(mostStops(waiting)) + ": the store at " + store.string() +
                                  " cannot be read. They are kept in " + listed(foldersOf(waiting)) +
                                  ", and Brivel tries again when it next starts.",
                              false);
    nameJournalsNotTaken(folder, roots, left);
    return;
  }
  if (ready.empty()) {
    nameJournalsNotTaken(folder, roots, left);
    return;
  }

  // Several journals go in together: their changes combined in one copy first.
  std::optional<NewJournal> combined;
  std::vector<LeftOutRow> rowsLeftOut;
  fs::path source = ready.front().changes();
  std::vector<Kept> putBack = {ready.front()};
  Status replaced;
  if (ready.size() > 1) {
    std::vector<std::pair<Kept, std::string>> notCombined;
    putBack.clear();
    replaced = beginJournal(combined, roots, store);
    if (replaced.ok()) replaced = combine(ready, store, schema, combined->changes(), notCombined, putBack, rowsLeftOut);
    for (const auto& [kept, why] : notCombined) {
      const std::optional<fs::path> aside = setAside(kept.folder);
      DataNotices::shared().set(kNoticeKey + (":" + kept.folder.filename().string()),
                                "Brivel found changes that could not be saved " + whenStopped(kept.origin.stops) +
                                    ", but they could not be put back with the others (" + why +
                                    "). They are kept in " + aside.value_or(kept.folder).string() + ".",
                                true);
    }
    source = combined->changes();
  }
  // What is left out is written down before any journal that holds it can go.
  if (replaced.ok()) replaced = writeDownLeftOut(store, rowsLeftOut, putBack);
  if (replaced.ok()) {
    // Each journal learns the digest the store will have, so that a start cut short after the
    // put-back, before the journals are gone, finds them done.
    if (auto result = SqliteStore::savedContentDigestOf(source)) {
      for (const Kept& kept : putBack) {
        (void)writeFileAtomically(kept.folder / kPutBackName, std::vector<uint8_t>(result->begin(), result->end()));
      }
    }
    replaced = SqliteStore::replaceContent(store, source);
  }
  if (!replaced.ok()) {
    for (const Kept& kept : putBack) ::unlink((kept.folder / kPutBackName).c_str());
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not yet put back the changes that could not be saved " +
                                  whenStopped(mostStops(ready)) + ": " + describe(replaced.error()) + " They are kept in " +
                                  listed(foldersOf(ready)) + ", and Brivel tries again when it next starts.",
                              false);
    nameJournalsNotTaken(folder, roots, left);
    return;
  }
  combined.reset();
  DataNotices::shared().set(kNoticeKey, putBackNotice(putBack, removeJournals(putBack)), true);
  nameRowsLeftOut(store, rowsLeftOut);
  nameJournalsNotTaken(folder, roots, left);
}

void takeUpRecoveryJournal(ModelContainer& container, const Roots& roots) {
  if (container.url().empty()) return;
  const DataFolder folder = dataFolderOf(container.url());
  std::vector<Kept> journals = keptJournals(folder, roots);
  std::erase_if(journals, [](const Kept& kept) { return !mayTake(kept.place); });
  // Of those it may take, only journals made over the store as it is: the next start decides on
  // any other. The digest reads the whole store: only when a journal waits.
  const std::string current = journals.empty() ? std::string() : container.storeDigest();
  std::erase_if(journals, [&](const Kept& kept) { return kept.origin.digest != current; });
  // The folder's identity, made at its first start (its store is open, so the folder is there),
  // so that what a later stop keeps follows the folder wherever it goes; a folder that lost its
  // own takes back the one of the journals it takes.
  std::string identity;
  for (const Kept& kept : journals) {
    if (kept.place == Place::WithoutIdentity && identity.empty()) identity = kept.origin.home;
  }
  keepIdentity(container.url(), identity);
  if (journals.empty()) return;
  const int stops = mostStops(journals);
  std::vector<std::string> tables;
  for (const EntityDescription* entity : container.schema().entities()) tables.push_back(entity->name);

  // The copy to show: the one journal, or all of them combined into a new one that holds them.
  std::optional<Kept> shown;
  std::vector<LeftOutRow> rowsLeftOut;
  Status failed;
  std::vector<std::string> inUse;
  for (const Kept& kept : journals) {
    if (auto holder = SqliteStore::otherHolderOf(kept.changes())) inUse.push_back(kept.changes().string() + " is open in " + *holder);
  }
  if (!inUse.empty()) {
    failed = Error::described(kRecoveryJournalErrorDomain, 5, listed(inUse) + "; close that program.");
  } else if (journals.size() == 1) {
    shown = journals.front();
  } else {
    std::optional<NewJournal> journal;
    std::vector<std::pair<Kept, std::string>> left;
    std::vector<Kept> combined;
    failed = beginJournal(journal, roots, container.url());
    if (failed.ok()) failed = combine(journals, container.url(), container.schema(), journal->changes(), left, combined, rowsLeftOut);
    if (failed.ok() && !left.empty()) {
      failed = Error::described(kRecoveryJournalErrorDomain, 6, left.front().second);
    }
    // What is left out is written down before the journals that hold it go.
    if (failed.ok()) failed = writeDownLeftOut(container.url(), rowsLeftOut, combined);
    if (failed.ok()) {
      Origin origin;
      origin.digest = current;
      origin.stops = stops;
      origin.order = nextOrder(journals);
      for (const Kept& kept : combined) origin.holds.push_back(kept.origin.id);
      origin.keys = largestKeysOf(combined, tables);
      Expected<fs::path> written = journal->commit(origin);
      if (written.ok()) {
        removeJournals(combined);
        journals = {Kept{*written, origin, Place::Own}};
        shown = journals.front();
      } else {
        failed = written.error();
      }
    }
  }
  if (shown && failed.ok()) failed = container.loadUnsavedContentOf(shown->changes());
  if (shown && failed.ok()) {
    nameRowsLeftOut(container.url(), rowsLeftOut);
    // Once a save puts them into the store, the journal has done its work.
    container.mainContext().whenNextSaved([journal = *shown] {
      DataNotices::shared().set(kNoticeKey, putBackNotice({journal}, removeJournal(journal.folder)), true);
    });
    DataNotices::shared().set(kNoticeKey,
                              "Brivel could not yet put back the changes that could not be saved " + whenStopped(stops) +
                                  " (they are kept in " + shown->folder.string() +
                                  "). They are shown here with the rest, and Brivel saves them with your new changes "
                                  "as soon as it can save again; until then it keeps them, with yours, each time it "
                                  "stops.",
                              false);
    return;
  }

  // Not shown, and so not saved over: the store stays as the copies were made over, and this
  // run's changes go to a journal of their own after them, saved there at each save; a start
  // with room puts back all of them, in the order they were kept.
  const std::string reason = describe(failed.error());
  const std::string where = listed(foldersOf(journals));
  container.keepApartFrom(largestKeysOf(journals, tables),
                          Error::described(kRecoveryJournalErrorDomain, 4,
                                           "Brivel saves nothing into your data while the changes it kept " +
                                               whenStopped(stops) + " are not shown; it keeps yours with them when it stops."));
  // The last journal may be one an earlier such run made and saved nothing into (another
  // program held a copy then as now): it holds the store as it is, and takes this run's saves
  // as well as a new whole copy of the store would.
  Expected<fs::path> own = Error::posix(ENOENT, "no journal of its own");
  const Kept& last = journals.back();
  if (!SqliteStore::otherHolderOf(last.changes()) && SqliteStore::savedContentDigestOf(last.changes()) == current) {
    own = last.folder;
  } else {
    Origin origin;
    origin.stops = stops + 1;
    origin.order = nextOrder(journals);
    own = writeJournal(container, roots, origin);
  }
  Status diverted = own.ok() ? container.divertSavesTo(*own / kChangesName) : Status(own.error());
  if (!diverted.ok() && own.ok() && *own != last.folder) removeJournal(*own);
  DataNotices::shared().set(
      kNoticeKey,
      "Brivel could not show the changes it kept " + whenStopped(stops) + " (they are kept in " + where + "): " + reason +
          " They are not shown here. " +
          (diverted.ok()
               ? "Your changes are saved in " + own->string() +
                     " as you make them, not in your data; when Brivel next starts and can put back what is kept, "
                     "it puts back all of them, in the order they were kept." +
                     (inMemoryFolder(*own) ? std::string(" That folder is in the computer's memory: what is kept there "
                                                         "lasts only until the computer restarts.")
                                           : std::string())
               : "Until they are put back Brivel saves nothing into your data: it keeps your changes with them "
                 "each time it stops, and puts all of them back when it next starts with room to save."),
      false);
}

}  // namespace platform
