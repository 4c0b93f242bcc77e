// The merge of changes made apart: SqliteStore::applyChanges (sqlite_store.h) writes into one
// store file what another holds over the store both started from, as one transaction of the
// target, so that a stop half-way leaves the target as it was. Rows are compared in key order,
// column by column: the columns a row's change touched are written, the others are left as the
// target has them. A new row whose key the target uses for another row fails the whole merge as
// changes that cannot both be kept (ModelStoreError::ConflictingChanges). A row the changes
// edited that the target deleted meanwhile (itself, or with what owned it) is never put back
// half: it is left out, and named with what it held for the user to see.
#include <map>
#include <memory>
#include <string_view>

#include "platform/data/internal/sqlite_store.h"
#include "platform/data/internal/sqlite_support.h"

namespace platform::data_internal {

namespace {

// The columns of `table` in `db`, the row key first; empty when it has no row key.
std::vector<std::string> columnsOf(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns{"pk"};
  bool keyed = false;
  Statement info(db, "PRAGMA table_info(" + sqlName(table) + ")");
  while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
    if (name == nullptr) continue;
    if (std::string_view(name) == "pk") {
      keyed = true;
    } else {
      columns.emplace_back(name);
    }
  }
  return keyed ? columns : std::vector<std::string>();
}

// The changes of one table of `changed` over `base` written into `target` (a transaction of the
// target is open). The message of a failure, or nothing; `clash` tells a failure because a new
// row's key is taken.
// A row of `row` (its columns `columns`, the key first) as the user reads it: the table, its
// number and the values it holds.
std::string describedRow(sqlite3_stmt* row, const std::string& table, const std::vector<std::string>& columns) {
  std::string values;
  for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
    const int type = sqlite3_column_type(row, c);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) continue;
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
    std::string value = text != nullptr ? text : "";
    if (type == SQLITE_TEXT) value = "\"" + value + "\"";
    values += (values.empty() ? "" : ", ") + columns[static_cast<size_t>(c)] + " " + value;
  }
  return table + " " + std::to_string(sqlite3_column_int64(row, 0)) + (values.empty() ? "" : " (" + values + ")");
}

std::optional<std::string> applyTableChanges(sqlite3* target, sqlite3* changed, sqlite3* base, const std::string& table,
                                             const std::vector<std::string>& columns, bool* clash,
                                             std::vector<std::string>& leftOut) {
  std::string list;
  for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + sqlName(column);
  const std::string name = sqlName(table);
  const std::string select = "SELECT " + list + " FROM " + name;
  Statement inChanged(changed, select + " ORDER BY pk"), inBase(base, select + " ORDER BY pk"),
      inTarget(target, select + " WHERE pk = ?1");
  std::string marks;
  for (size_t i = 0; i < columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
  Statement insert(target, "INSERT INTO " + name + " (" + list + ") VALUES (" + marks + ")"),
      remove(target, "DELETE FROM " + name + " WHERE pk = ?1");
  if (!inChanged || !inBase || !inTarget || !insert || !remove) return std::string(sqlite3_errmsg(target));
  // An update of the columns that differ, one statement for each set of them.
  std::map<std::vector<int>, std::unique_ptr<Statement>> updates;
  auto run = [&](sqlite3_stmt* statement) {
    const int status = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return status == SQLITE_DONE || status == SQLITE_ROW;
  };
  auto insertChanged = [&] {
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
      sqlite3_bind_value(insert.get(), c + 1, sqlite3_column_value(inChanged.get(), c));
    }
    return run(insert.get());
  };
  auto failure = [&](sqlite3* db) { return std::optional<std::string>(sqlite3_errmsg(db)); };

  int atChanged = sqlite3_step(inChanged.get()), atBase = sqlite3_step(inBase.get());
  while (atChanged == SQLITE_ROW || atBase == SQLITE_ROW) {
    const std::int64_t changedKey = atChanged == SQLITE_ROW ? sqlite3_column_int64(inChanged.get(), 0) : 0;
    const std::int64_t baseKey = atBase == SQLITE_ROW ? sqlite3_column_int64(inBase.get(), 0) : 0;
    if (atChanged == SQLITE_ROW && (atBase != SQLITE_ROW || changedKey < baseKey)) {
      // Added: the key must be free in the target, or hold this very row (put there before).
      sqlite3_bind_int64(inTarget.get(), 1, changedKey);
      const int found = sqlite3_step(inTarget.get());
      const bool same = found == SQLITE_ROW && sameRow(inTarget.get(), inChanged.get());
      sqlite3_reset(inTarget.get());
      if (found == SQLITE_ROW && !same) {
        *clash = true;
        return "the new " + table + " numbered " + std::to_string(changedKey) +
               " takes a number that other kept changes use for another";
      }
      if (found != SQLITE_ROW && found != SQLITE_DONE) return failure(target);
      if (found == SQLITE_DONE && !insertChanged()) return failure(target);
      atChanged = sqlite3_step(inChanged.get());
    } else if (atChanged != SQLITE_ROW || baseKey < changedKey) {
      sqlite3_bind_int64(remove.get(), 1, baseKey);
      if (!run(remove.get())) return failure(target);
      atBase = sqlite3_step(inBase.get());
    } else {
      std::vector<int> differing;
      for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
        if (!sameValue(inChanged.get(), inBase.get(), c)) differing.push_back(c);
      }
      if (!differing.empty()) {
        auto& update = updates[differing];
        if (!update) {
          std::string sql = "UPDATE " + name + " SET ";
          for (size_t i = 0; i < differing.size(); ++i) {
            sql += (i == 0 ? "" : ", ") + sqlName(columns[static_cast<size_t>(differing[i])]) + " = ?" +
                   std::to_string(i + 1);
          }
          sql += " WHERE pk = ?" + std::to_string(differing.size() + 1);
          update = std::make_unique<Statement>(target, sql);
          if (!*update) return failure(target);
        }
        for (size_t i = 0; i < differing.size(); ++i) {
          sqlite3_bind_value(update->get(), static_cast<int>(i) + 1, sqlite3_column_value(inChanged.get(), differing[i]));
        }
        sqlite3_bind_int64(update->get(), static_cast<int>(differing.size()) + 1, changedKey);
        if (!run(update->get())) return failure(target);
        // Deleted there meanwhile, itself or with what owned it: put back, it would stand alone
        // (a bill without its profile) or come back without what it held (a profile without its
        // bills). Left out, and named.
        if (sqlite3_changes(target) == 0) leftOut.push_back(describedRow(inChanged.get(), table, columns));
      }
      atChanged = sqlite3_step(inChanged.get());
      atBase = sqlite3_step(inBase.get());
    }
  }
  if (atChanged != SQLITE_DONE) return failure(changed);
  if (atBase != SQLITE_DONE) return failure(base);
  return std::nullopt;
}

}  // namespace

Status SqliteStore::applyChanges(const std::filesystem::path& target, const std::filesystem::path& changed,
                                 const std::filesystem::path& base, std::vector<std::string>* leftOut) {
  auto failed = [&](const std::string& why, ModelStoreError code = ModelStoreError::SaveFailed) {
    return storeError(code, "The changes kept in " + changed.string() + " cannot be added to " + target.string() + ": " +
                                why + ".");
  };
  Connection into = openFile(target, SQLITE_OPEN_READWRITE);
  Connection from = into ? openFile(changed, SQLITE_OPEN_READWRITE) : nullptr;
  Connection over = from ? openFile(base, SQLITE_OPEN_READWRITE) : nullptr;
  if (over == nullptr) return failed("a file cannot be opened");
  std::vector<std::string> tables;
  {
    Statement list(from.get(),
                   std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> '") +
                       kMetadataTable + "' ORDER BY name");
    if (!list) return failed(sqlite3_errmsg(from.get()));
    int status;
    while ((status = sqlite3_step(list.get())) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    }
    if (status != SQLITE_DONE) return failed(sqlite3_errmsg(from.get()));
  }
  if (auto message = execute(into.get(), "BEGIN IMMEDIATE")) {
    return failed(reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message));
  }
  std::vector<std::string> left;
  for (const std::string& table : tables) {
    const std::vector<std::string> columns = columnsOf(from.get(), table);
    if (columns.empty()) continue;  // not a table of ours
    bool clash = false;
    if (auto message = applyTableChanges(into.get(), from.get(), over.get(), table, columns, &clash, left)) {
      const std::string reason = clash ? *message : reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message);
      execute(into.get(), "ROLLBACK");
      return failed(reason, clash ? ModelStoreError::ConflictingChanges : ModelStoreError::SaveFailed);
    }
  }
  if (auto message = execute(into.get(), "COMMIT")) {
    const std::string reason = reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message);
    execute(into.get(), "ROLLBACK");
    return failed(reason);
  }
  if (leftOut != nullptr) leftOut->insert(leftOut->end(), left.begin(), left.end());
  return {};
}

}  // namespace platform::data_internal
