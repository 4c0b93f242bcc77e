// What the store's files share with the code around them: SQLite statements and connections
// made alike everywhere, the store's errors, and what a failure of SQLite means to a person.
//
// Threads: any; each connection is used on one thread at a time.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/data/model_container.h"
#include "platform/foundation/expected.h"

namespace platform::data_internal {

// The table that holds the store's schema version.
inline constexpr const char* kMetadataTable = "store_metadata";

// `identifier` quoted as an SQL name.
std::string sqlName(const std::string& identifier);

Error storeError(ModelStoreError code, const std::string& description);

// What an SQLite failure of `db` (extended code `code`) means to a person, for the messages
// the user reads, with what to do about it; `fallback` when it means nothing more.
std::string reasonOf(sqlite3* db, int code, const std::string& fallback);

// Runs one statement without results; the SQLite message on failure.
std::optional<std::string> execute(sqlite3* db, const std::string& sql);

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A connection closed when it goes (after the statements made on it since, declared later).
struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Every connection but the store's own: through the store's file layer, with its temporary
// tables and sorts in memory (a full disk under the temporary folder fails none of them). Null
// when the file cannot be opened.
Connection openFile(const std::filesystem::path& file, int flags);

// Whether column `c` of the current rows of `a` and `b` holds the same value, type for type.
bool sameValue(sqlite3_stmt* a, sqlite3_stmt* b, int c);
// Whether the current rows of `a` and `b` (the same columns, the key first) hold the same values.
bool sameRow(sqlite3_stmt* a, sqlite3_stmt* b);

}  // namespace platform::data_internal
