// SqliteStore: the SQLite file behind a ModelContainer.
//
// Layout: one table per entity, named after it, with an integer row key `pk`, one column
// per attribute, and for each to-one relationship a column with the target's row key (and,
// when the inverse is a list, a `<name>$position` column giving the object's place in that
// list). A `store_metadata` table records the schema version. The file is in WAL mode with
// full synchronous commits, so every save that returned survives a crash of the process.
//
// Used by one context on one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/model_context.h"
#include "platform/data/schema.h"
#include "platform/foundation/expected.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::data_internal {

class SqliteStore : public std::enable_shared_from_this<SqliteStore> {
 public:
  // Opens or creates the store file (":memory:" when `path` is empty). A new file gets the
  // schema's tables; an existing one must carry the schema's version and fit its tables.
  static Expected<std::shared_ptr<SqliteStore>> open(const std::filesystem::path& path, const Schema& schema);

  ~SqliteStore();
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Materialises every stored row into `context`, with relationships and list order.
  Status load(ModelContext& context);
  // Materialises into `context` (empty) what the store file `copy` holds instead, and notes as
  // changes not saved in this store every row in which the two differ: a row of the copy alone
  // is new here, a row of this store alone is deleted (a deleted object stands for it), so
  // that the context's next save makes this store hold what the copy holds. New objects take
  // keys above those of both.
  Status loadAsUnsaved(ModelContext& context, const std::filesystem::path& copy, const Schema& schema);
  // Writes the rows of `models` (inserted, changed or deleted) in one transaction; nothing
  // is kept when it fails.
  Status write(const std::vector<PersistentModel*>& models, const std::function<bool(SaveStep)>& fault);
  // Copies the journal into the store file and empties the journal; fails when anything of
  // the journal is left out of the store file (the disk is full, a reader holds it back).
  Status checkpoint();
  // Copies what the store holds as saved into a new store file at `file` (replaced when it
  // exists), through SQLite's backup, so the copy is whole or the call fails.
  Status copySavedTo(const std::filesystem::path& file);
  // A digest of every row of every table as saved: equal digests, equal saved content.
  std::string savedContentDigest();

  // The same for a store file that no container has open; nullopt when it cannot be read.
  static std::optional<std::string> savedContentDigestOf(const std::filesystem::path& store);
  // Copies the store file `from` (as saved) to a new store file `to`, through SQLite's backup.
  static Status copyFile(const std::filesystem::path& from, const std::filesystem::path& to);
  // The largest row key of `table` in the store file `file`; nullopt when it has no rows or
  // cannot be read.
  static std::optional<std::int64_t> largestKeyIn(const std::filesystem::path& file, const std::string& table);
  // Whether SQLite finds the store file `file` whole: every page readable, every index in step.
  // A file another program has open cannot be looked at and is not whole either: ask
  // otherHolderOf first to tell the two apart.
  static bool isWholeFile(const std::filesystem::path& file);
  // Another process that has the store file `file` open through SQLite (a lock on it), as
  // "another program (sqlite3, process 1234)"; nullopt when none. This process's own
  // connections are not others.
  static std::optional<std::string> otherHolderOf(const std::filesystem::path& file);
  // Makes a store file that was just written stand alone: everything its journal holds copied
  // into it, the journal gone, and the file synced to the disk. Fails when any of that fails;
  // the file may then lack what its journal held.
  static Status settleFile(const std::filesystem::path& file);
  // Makes the store file at `store` hold exactly what the store file at `copy` holds, in one
  // transaction of the store (so a stop half-way leaves it as it was).
  static Status replaceContent(const std::filesystem::path& store, const std::filesystem::path& copy);
  // Shortly (once for any number of calls before it runs), copies the journal into the store
  // file as checkpoint() does, but keeps the journal's length for the next saves to write
  // over. It runs on a queue of its own over a connection of its own, so that its syncs keep
  // no action of the main thread waiting, and it never holds up a save.
  void checkpointSoon();
  // Whether the store was opened for reading only (its disk is read-only), and then what the
  // user is told of it: that saving is off, and why.
  bool readOnly() const { return readOnly_; }
  const std::string& readOnlyNotice() const { return readOnlyNotice_; }

 private:
  struct Column {
    std::size_t property;
    bool isPosition;  // the list position of a to-one whose inverse is a list
    std::string name;
  };
  struct Table {
    const EntityDescription* entity;
    std::vector<Column> columns;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* remove = nullptr;
  };

  // The rows of one table read into new objects, with their to-one links to make once every
  // table is in (`row`: the object's place in `models`).
  struct ReadLink {
    std::size_t row;
    std::size_t property;
    std::int64_t targetKey;
    std::int64_t position;
  };
  struct ReadRows {
    std::vector<std::shared_ptr<PersistentModel>> models;
    std::vector<ReadLink> links;
    bool failed = false;
  };
  // Reads the table's rows whose keys lie in [first, last] (every row without a range), in key
  // order, on `db`, a connection of this thread's own.
  static ReadRows readRows(sqlite3* db, const Table& table, std::optional<std::pair<std::int64_t, std::int64_t>> range);
  // Every row of the table, in key order: a large table of a store file is read in key ranges
  // side by side, on connections of their own, the calling thread taking its share.
  std::vector<ReadRows> readTable(const Table& table);

  // How one table of a copy differs from this store's: keys whose rows differ, keys only in the
  // copy, keys only in the store; or why they could not be read.
  struct Difference {
    std::vector<std::int64_t> differing, added, gone;
    std::optional<Error> failure;
  };
  Difference compareTable(sqlite3* copy, const Table& table);

  SqliteStore(sqlite3* db, const Schema& schema);
  Status prepareSchema();
  Status prepareStatements();
  Table* table(const EntityDescription& entity);
  Status bindRow(sqlite3_stmt* statement, const Table& table, PersistentModel& model, int firstIndex);
  Error sqliteError(long code, const std::string& what) const;

  sqlite3* db_;
  std::vector<const EntityDescription*> entities_;
  std::string version_;
  std::vector<Table> tables_;
  struct Checkpointer;
  std::shared_ptr<Checkpointer> checkpointer_;  // none for a store in memory or read-only
  bool readOnly_ = false;                       // opened for reading only: its disk is read-only
  std::string readOnlyNotice_;
};

}  // namespace platform::data_internal
