// ModelContainer: one store file opened for a Schema, with its main context.
//
// Opening loads the whole object graph into the main context. The store is an SQLite file
// in WAL mode; it carries the schema version it was made with, and a file of any other
// version (or a file that is not such a store) is refused with an error, never changed.
// The main context saves on its own at the end of each main-loop turn with changes and when
// the container goes away.
//
//   auto opened = ModelContainer::open(schema, ModelConfiguration{.url = dir / "My.store"});
//   if (!opened.ok()) { report(opened.error()); }
//   ModelContext& context = (*opened)->mainContext();
//
// Threads: open and use a container on the main thread.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/data/model_context.h"
#include "platform/data/schema.h"
#include "platform/foundation/expected.h"

namespace platform {

// Errors of the store, in kModelStoreErrorDomain.
inline constexpr const char* kModelStoreErrorDomain = "platform.data.store";
enum class ModelStoreError : long {
  OpenFailed = 1,              // the file cannot be opened or created
  NotAStore = 2,               // the file is not a store of this kind
  UnknownSchemaVersion = 3,    // the store was made with another schema version
  IncompatibleSchema = 4,      // the store's tables do not fit the schema
  SaveFailed = 5,              // writing failed; nothing of the save was kept
  InjectedFault = 6,           // a test made the save fail
  DamagedJournal = 7,          // the journal of an unclean stop is damaged or missing; not opened
  ConflictingChanges = 8,      // changes kept apart add rows under keys that other changes use
  ReadOnly = 9,                // the store's disk is read-only: the changes were refused and undone
};

struct ModelConfiguration {
  // Where the store file lives. Empty: "<data directory>/<name or 'default'>.store".
  std::optional<std::filesystem::path> url;
  std::string name;
  bool isStoredInMemoryOnly = false;
  bool allowsSave = true;
  // Whether the main context saves on its own (turn ends and shutdown).
  bool autosaveEnabled = true;
};

class ModelContainer {
 public:
  // The opened container, or why it could not be opened.
  static Expected<std::shared_ptr<ModelContainer>> open(const Schema& schema, const ModelConfiguration& configuration);
  // Why the latest open() in this process failed (nothing once one succeeds), for the screen
  // that tells the user the store could not be opened.
  static std::optional<Error> lastOpenFailure();

  ~ModelContainer();
  ModelContainer(const ModelContainer&) = delete;
  ModelContainer& operator=(const ModelContainer&) = delete;

  ModelContext& mainContext() { return *mainContext_; }
  const Schema& schema() const { return schema_; }
  const ModelConfiguration& configuration() const { return configuration_; }
  // Copies everything saved into the store file itself and empties its journal (saves copy it
  // shortly after on their own, keeping the journal's length; call this before the program
  // ends). Main thread.
  void checkpoint();
  // For a stop whose save failed: writes what the main context saved (the store, or the copy
  // its saves are diverted to) plus every change of the main context not saved yet as a new
  // store file at `file` (elsewhere, say another disk), leaving the store itself as it is. The
  // file stands alone once this returns (its journal copied into it, synced); any failure on
  // the way fails the call. Answers the digest of the store's saved content the copy was made
  // over (recovery_journal.h). Main thread.
  Expected<std::string> writeCopyWithUnsavedChanges(const std::filesystem::path& file);
  // For a start that found changes an earlier stop kept elsewhere and could not put into the
  // store (recovery_journal.h): makes the main context hold what the store file `copy` (a
  // copy of this store with those changes saved into it) holds, as changes not saved yet, so
  // that they are shown and edited like any, the next save puts them into the store, and a
  // copy the next stop makes holds them with this run's own. New objects take keys above
  // those of both. Call before the main context is used; on failure it is left as it was.
  // Main thread.
  Status loadUnsavedContentOf(const std::filesystem::path& copy);
  // Makes loadUnsavedContentOf fail (as a copy that cannot be read) while `fault` answers
  // true; an empty function turns it off. For tests.
  void setLoadFaultInjection(std::function<bool()> fault) { loadFault_ = std::move(fault); }
  // For a start that could not take up such copies (loadUnsavedContentOf failed): the main
  // context saves nothing into the store from now on (a saved change would leave the copies
  // nothing to be put back over), every save failing with `reason` until divertSavesTo gives
  // them another place, and new objects take keys above `largestKeys` (by entity name: the
  // largest each copy uses, as far as they are known), so that this run's changes can be
  // added to the copies'. Main thread.
  void keepApartFrom(const std::map<std::string, std::int64_t>& largestKeys, Error reason);
  // After keepApartFrom: the main context's saves go into the store file `copy` (a copy of the
  // store as saved, just made) instead of the store, so that each save is kept on disk; the
  // store stays open and as it is. Fails, changing nothing, when the copy cannot be opened.
  Status divertSavesTo(const std::filesystem::path& copy);
  // The copy the saves go to, if any.
  const std::optional<std::filesystem::path>& savesDivertedTo() const { return divertedTo_; }
  // The copy that loadUnsavedContentOf took up, if any.
  const std::optional<std::filesystem::path>& takenUp() const { return takenUp_; }
  // The digest of the saved content of the store file itself (not of a copy the saves go to).
  std::string storeDigest();
  // The largest row key of each entity (by name) that the main context uses or has used.
  std::map<std::string, std::int64_t> largestKeys();
  // The store file (empty for an in-memory store).
  const std::filesystem::path& url() const { return url_; }

 private:
  ModelContainer(Schema schema, ModelConfiguration configuration, std::filesystem::path url);
  // Fails, saying so, for a store kept in memory only (it has no files to copy or divert).
  Status keepsFiles() const;

  Schema schema_;
  ModelConfiguration configuration_;
  std::filesystem::path url_;
  std::unique_ptr<ModelContext> mainContext_;
  std::optional<std::filesystem::path> takenUp_;
  std::optional<std::filesystem::path> divertedTo_;
  // The store itself while the main context's saves go to a copy.
  std::shared_ptr<data_internal::SqliteStore> store_;
  std::function<bool()> loadFault_;
};

}  // namespace platform
