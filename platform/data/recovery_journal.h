// The recovery journal: changes a stop could not save, kept on another disk until the next
// start puts them back.
//
// When the disk of the data folder is full or read-only at a stop, the unsaved changes would
// be lost. writeRecoveryJournal keeps them instead in a folder of a recovery root, as a copy of
// the store with the changes saved into it and the digest of the store it was made over. The
// roots (recoveryJournalRoots) are tried in order: first those a restart of the computer keeps
// (the user's state folder, /var/tmp), on another disk than the store's before one on its disk;
// only where none has room, one in memory ($XDG_RUNTIME_DIR, the temporary folder), which the
// stop then says lasts only until the computer restarts. Every start looks in all of them. Once the journal holds them, the
// container's main context lets them go and saves nothing more, so that no later save (the
// one at exit) writes them into the store behind the journal's back.
//
// The root and the journal's folder are this user's alone: each is made with mode 0700, and
// used only when it is a folder, not a link, owned by this user, with mode 0700. In a
// temporary folder shared with other users, one of them may have made the name first (as a
// link to a folder of their choosing, or a folder of their own): then nothing is written or
// read there, and the error, or the data notice at the next start, says why and where. At the next start on that data
// folder, before the store is opened, replayRecoveryJournal puts the copy's content into the
// store and tells the user on the page; a store that has changed since is left alone (the
// journal is then kept aside and the user told where), one that holds the journal's changes
// already (a replay that was cut short before it removed the journal) just drops the journal,
// and a replay that fails (the disk is still full) is told and tried again at the next start.
//
// A journal is a folder written whole: its copy (its log copied into it, synced) and its origin
// are made in a folder of their own under a name nothing reads ("."), which is then renamed into
// place at once; any failure before that leaves the journals there as they were and is told as
// a failure. A journal is never written over: a new one comes after those there, its origin
// saying its place in the order and which earlier ones it holds (those go once it is whole).
//
// Once the store is open, that start takes up what is left (takeUpRecoveryJournal): the main
// context holds the copy's content as changes not saved yet (several journals are first
// combined into one that holds them), so the user sees them, edits on top of them, and new
// objects take keys past both; the first save that goes through puts them into the store and
// drops the journal, and a stop that cannot save keeps them with this run's own in a new
// journal that holds the one taken up (its origin counts the stops it holds). A take-up that
// fails, for whatever reason, leaves the journals as they are and says plainly that their
// changes are not shown; that run saves nothing into the store (so that they can still be put
// back over it): its saves go into a journal of its own after them, a copy of the store made at
// the take-up (or the last journal, when it holds nothing over the store: an earlier such run
// that saved nothing), so that a crash loses nothing saved. Journals of one store are put back in the
// order they were written, each adding to the ones before it only what it changed over the
// store (the columns of a row it changed), so that no run's changes revert another's. A copy
// another program has open is in use, not damaged: nothing is put back until it is closed, and
// the user is told. A start names every journal of the store that was set aside, at each start,
// until the user removes it. A journal is said to be put back only once its folder is gone.
//
// A journal belongs to the store by the identity its folder keeps inside it ("<store>.identity",
// made at the folder's first start), so a start through a link, a bind mount, a new name of the
// data folder or a copy of it on another disk finds what a stop kept, and a new folder made in
// its place never takes it (a journal of an earlier version, known by the folder's device and
// inode or the store's path, is still found). A run whose take-up fails numbers its new rows
// past the keys of every kept copy; where a copy's keys cannot be learnt, past 2^48. When
// journals are combined (internal/store_merge.h), no row is left without its owner and none is
// dropped unsaid: a row either journal added or moved under an owner the other deleted, and an
// edit of a row the other deleted, are left out, named on the page in the user's words and
// written down in the data folder's recoveryLeftOutFile, kept until the user deletes it, before
// any journal that held them goes.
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

// Puts back a journal kept for `store` (of `schema`, which says what owns what when journals are
// combined) below any of `roots`, telling the user what happened (a data notice, also written to
// standard error). Nothing happens when there is none.
void replayRecoveryJournal(const std::filesystem::path& store, const Schema& schema,
                           const std::vector<std::filesystem::path>& roots);
inline void replayRecoveryJournal(const std::filesystem::path& store, const Schema& schema,
                                  const std::filesystem::path& root) {
  replayRecoveryJournal(store, schema, std::vector{root});
}

// After the store is opened at start: a journal kept for the container's store below `roots`
// that replayRecoveryJournal could not put back is taken up by the main context
// (ModelContainer::loadUnsavedContentOf) and dropped after its next successful save; the user
// is told. Only whole copies made over the store as it is now are taken up. When the take-up
// fails, the container is kept apart from the copies (ModelContainer::keepApartFrom), its
// saves go to a journal of its own (ModelContainer::divertSavesTo), and the user is told that
// those changes are not shown and where theirs are kept. Call before the main context is used.
void takeUpRecoveryJournal(ModelContainer& container, const std::vector<std::filesystem::path>& roots);
inline void takeUpRecoveryJournal(ModelContainer& container, const std::filesystem::path& root) {
  takeUpRecoveryJournal(container, std::vector{root});
}

}  // namespace platform
