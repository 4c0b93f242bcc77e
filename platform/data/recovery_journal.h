// The recovery journal: changes a stop could not save, kept on another disk until a start of
// the data folder they were kept from puts them back.
//
// Keeping. When the data folder's disk is full (or read-only) at a stop, writeRecoveryJournal
// keeps the unsaved changes in a journal: a folder holding a copy of the store with the changes
// saved into it and its origin (the data folder it was kept from, the digest of the store it was
// made over, its place among the folder's journals, the journals it holds, the largest keys its
// copy uses). It goes to the first of the roots (recoveryJournalRoots) where it can be written
// whole: those a restart of the computer keeps (the user's state folder, /var/tmp), on another
// disk than the store's first; only where none has room, one in memory ($XDG_RUNTIME_DIR, the
// temporary folder), which the stop then says lasts only until the computer restarts. Every
// start looks in all of them. Once the journal holds them, the container's main context lets
// them go and saves nothing more, so that no later save (the one at exit) writes them into the
// store behind the journal's back.
//
// A journal is written whole: its copy and origin are made in a folder under a name nothing
// reads, synced, and renamed into place; any failure leaves the journals there as they were and
// is told as a failure. A journal is never written over: a new one comes after those there.
// Roots and journals are this user's private folders (made 0700; used only when a folder, not a
// link, owned by this user, with mode 0700): a name another user made first in a shared
// temporary folder is neither written nor read, and the user is told why and where.
//
// Which folder a journal was kept from. The data folder keeps an identity in
// "<store>.identity", made at its first start; a journal records it with the store's real path
// and its folder's device and inode. A copy of the folder (cp -a) carries the identity along, so
// the identity alone does not tell a folder from its copies: its path or device and inode do.
// Who takes a journal is this table, and only this table: what a start finds, set beside the
// journal's origin (the rows), and what its store holds (the columns):
//
//                                      | store as the  | store holds  | store changed since  | store cannot
//   what the start finds               | journal was   | the journal  | (an older backup put | be read
//                                      | made over     | already      | back, or saved since)|
//   -----------------------------------+---------------+--------------+----------------------+--------------
//   its folder: the same identity, at  | take          | remove       | set aside            | wait
//     the same path or device and inode|               |              |                      |
//     (a link, a bind mount, a rename) |               |              |                      |
//   its folder moved: the same         | take          | remove       | set aside            | wait
//     identity elsewhere, and the path |               |              |                      |
//     holds no folder of that identity |               |              |                      |
//   a copy: the same identity          | leave         | leave        | leave                | leave
//     elsewhere, and the path still    |               |              |                      |
//     holds a folder of it             |               |              |                      |
//   no identity (its file missing or   | take; the     | remove; the  | leave                | leave
//     damaged), at the path or device  | identity put  | identity put |                      |
//     and inode                        | back          | back         |                      |
//   another folder at the path or      | leave         | leave        | leave                | leave
//     device and inode (another        |               |              |                      |
//     identity: one made in its place) |               |              |                      |
//
//   A journal of an earlier version keeps no identity: at its path or device and inode, it is
//   its folder's; elsewhere, and any journal in none of the rows, no concern of the start.
//
//   take       put back into the store before it opens (replayRecoveryJournal); where that
//              fails (the disk is still full), taken up by the main context once the store is
//              open (takeUpRecoveryJournal).
//   remove     the journal goes without a word: a put-back was cut short before it went.
//   set aside  renamed "<journal>.not-applied", and named at every start until the user
//              removes it.
//   wait       kept as it is, and the start says why; the next start tries again.
//   leave      kept as it is, for the folder it was kept from, and named at every start, with
//              why and where it goes back.
//
// A journal's own state comes first where the table takes it: one that a later whole journal
// of the folder holds is removed; one whose copy another program has open makes all of the
// folder's journals wait (the user is told which program to close; in use, not damaged); one
// whose copy is damaged is set aside. A folder with no identity writes a new one at its start
// (over a damaged one) unless it takes one back from a journal.
//
// Putting back. The journals a start takes go back in the order they were written, in one
// transaction of the store: several are first combined into one copy (internal/store_merge.h),
// each adding only what it changed over the store, so that no run's changes revert another's.
// A row the combining leaves out (a row without its owner, an edit of a row another journal
// deleted) is named on the page in the user's words and written down in the data folder's
// recoveryLeftOutFile, which is kept until the user deletes it, before any journal that held
// the row goes. Each journal learns the digest the store will have before the store is written,
// so a start cut short after the put-back finds it done. A journal is said to be put back only
// once its folder is gone.
//
// Taking up. Once the store is open, a start that could not put them back takes up what is
// left: the main context holds the copy's content as changes not saved yet (several journals
// are first combined into one that holds them), so the user sees them, edits on top of them, and
// new objects take keys past both; the first save that goes through puts them into the store
// and drops the journal, and a stop that cannot save keeps them with this run's own in a new
// journal that holds the one taken up (its origin counts the stops it holds). A take-up that
// fails, for whatever reason, leaves the journals as they are and says plainly that their
// changes are not shown; that run saves nothing into the store (so that they can still be put
// back over it): its saves go into a journal of its own after them, a copy of the store made at
// the take-up (or the last journal, when it holds nothing over the store), so that a crash loses
// nothing saved. That run numbers its new rows past the keys of every kept copy; where a copy's
// keys cannot be learnt (another program has it open), past 2^48.
//
//   at a stop:  auto kept = writeRecoveryJournal(*container, recoveryJournalRoots());
//   at start:   replayRecoveryJournal(dataDirectory / "Brivel.store", schema, recoveryJournalRoots());
//               auto container = open(...);
//               takeUpRecoveryJournal(*container, recoveryJournalRoots());
//
// Threads: the main thread, with the container's main context.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/data/model_container.h"
#include "platform/foundation/expected.h"

namespace platform {

// Where journals are kept and looked for, each "<place>/brivel-recovery-<uid>": the user's state
// folder ($XDG_STATE_HOME, else ~/.local/state), /var/tmp, $XDG_RUNTIME_DIR and the temporary
// folder (/tmp when neither is there), without repeats. Always absolute: a place named by a relative path, or
// missing (but for the state folder, made when a journal goes there), is passed over.
std::vector<std::filesystem::path> recoveryJournalRoots();

// Whether `folder` (or, when it is missing, the nearest folder above it) lies on a disk in the
// computer's memory (tmpfs, ramfs), emptied at every restart.
bool inMemoryFolder(const std::filesystem::path& folder);

// The folder below `root` that the first journal of the store file `store` takes (named after
// its folder's identity); later ones are "<folder>-N".
std::filesystem::path recoveryJournalFolder(const std::filesystem::path& root, const std::filesystem::path& store);

// The file in the data folder of the store file `store` where rows left out when kept changes
// were combined are written down for the user ("<store name>-changes-left-out.txt").
std::filesystem::path recoveryLeftOutFile(const std::filesystem::path& store);

// Errors of writeRecoveryJournal when the root or the journal's folder is not this user's private
// folder (the code is 1; other failures are POSIX errors or the store's).
inline constexpr const char* kRecoveryJournalErrorDomain = "platform.recovery-journal";

// Keeps the container's unsaved changes in its journal folder below the first of `roots` (in
// the order above) where they can be kept whole (the root is made when missing, and the
// folders above it); answers the folder. Once kept, the main context
// lets the changes go and refuses later saves (ModelContext::abandonUnsavedChanges); on
// failure it is left as it was, and so are the folders (what the call made is removed).
// A journal there that the container neither took up nor saved into stays as it is: the new
// one comes after it.
Expected<std::filesystem::path> writeRecoveryJournal(ModelContainer& container,
                                                     const std::vector<std::filesystem::path>& roots);
inline Expected<std::filesystem::path> writeRecoveryJournal(ModelContainer& container, const std::filesystem::path& root) {
  return writeRecoveryJournal(container, std::vector{root});
}

// Does what the table above says with each journal below any of `roots` that the data folder of
// `store` finds (`schema`, the store's, says what owns what when journals are combined), telling
// the user what happened (data notices, also written to standard error). The store is read only
// when a journal's place leaves the decision to what it holds.
void replayRecoveryJournal(const std::filesystem::path& store, const Schema& schema,
                           const std::vector<std::filesystem::path>& roots);
inline void replayRecoveryJournal(const std::filesystem::path& store, const Schema& schema,
                                  const std::filesystem::path& root) {
  replayRecoveryJournal(store, schema, std::vector{root});
}

// After the store is opened at start: the journals below `roots` that the table gives the
// container's folder to take, made over the store as it is now, and that replayRecoveryJournal
// could not put back, are taken up by the main context (ModelContainer::loadUnsavedContentOf)
// and dropped after its next successful save; the user is told. The folder's identity is made
// (or taken back from a journal taken) here. When the take-up
// fails, the container is kept apart from the copies (ModelContainer::keepApartFrom), its
// saves go to a journal of its own (ModelContainer::divertSavesTo), and the user is told that
// those changes are not shown and where theirs are kept. Call before the main context is used.
void takeUpRecoveryJournal(ModelContainer& container, const std::vector<std::filesystem::path>& roots);
inline void takeUpRecoveryJournal(ModelContainer& container, const std::filesystem::path& root) {
  takeUpRecoveryJournal(container, std::vector{root});
}

}  // namespace platform
