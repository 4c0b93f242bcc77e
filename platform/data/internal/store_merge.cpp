// The merge of changes made apart: SqliteStore::applyChanges (sqlite_store.h) writes into one
// store file what another holds over the store both started from, as one transaction of the
// target, so that a stop half-way leaves the target as it was. Rows are compared in key order,
// column by column: the columns a row's change touched are written, the others are left as the
// target has them. A new row whose key the target uses for another row fails the whole merge as
// changes that cannot both be kept (ModelStoreError::ConflictingChanges). A row is never put
// back half: a row the changes edited that the target deleted meanwhile (itself, or with what
// owned it), and a row they added to an owner, or moved to one, that the target deleted, are left
// out whole (a moved row stays where the target has it), and named with what they held for the
// user to see. Which column names a row's owner the schema says (EntityDescription::
// ownerRelationship); owners' tables are merged before the tables of what they own, so that an
// owner the changes added is there for what they added to it.
#include <algorithm>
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

// The owner of the rows of a table: the column that holds the owner's key, and the owner's table.
struct Owner {
  std::string column;
  std::string table;
};

// The owners the schema declares, by the name of the table they own.
std::map<std::string, Owner> ownersIn(const Schema& schema) {
  std::map<std::string, Owner> owners;
  for (const EntityDescription* entity : schema.entities()) {
    if (entity->ownerRelationship.empty()) continue;
    const std::optional<std::size_t> index = entity->indexOf(entity->ownerRelationship);
    if (!index) continue;
    const PropertyDescription& property = entity->properties[*index];
    if (property.kind != PropertyKind::ToOne || property.destination == nullptr) continue;
    owners[entity->name] = Owner{property.name, property.destination().name};
  }
  return owners;
}

// How many owners stand above the rows of `table` (owners owned in turn counted too; a circle of
// owners counts once round).
std::size_t ownersAbove(const std::string& table, const std::map<std::string, Owner>& owners) {
  std::size_t depth = 0;
  for (auto at = owners.find(table); at != owners.end() && depth < owners.size(); at = owners.find(at->second.table)) {
    ++depth;
  }
  return depth;
}

// The changes of one table of `changed` over `base` written into `target` (a transaction of the
// target is open), `owner` the owner of its rows (none: they have none). The message of a
// failure, or nothing; `clash` tells a failure because a new row's key is taken. Rows left out
// are named in `leftOut`.
std::optional<std::string> applyTableChanges(sqlite3* target, sqlite3* changed, sqlite3* base, const std::string& table,
                                             const std::vector<std::string>& columns, const Owner* owner,
                                             bool* clash, std::vector<std::string>& leftOut) {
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
  // The owner's column among `columns` and a look for an owner's row in the target.
  int ownerColumn = 0;
  std::unique_ptr<Statement> ownerThere;
  if (owner != nullptr) {
    const auto at = std::find(columns.begin() + 1, columns.end(), owner->column);
    if (at != columns.end()) {
      ownerColumn = static_cast<int>(at - columns.begin());
      ownerThere = std::make_unique<Statement>(target, "SELECT 1 FROM " + sqlName(owner->table) + " WHERE pk = ?1");
      if (!*ownerThere) return failure(target);
    }
  }
  // Whether the target lacks the owner that the current row of `changed` names (false when the
  // row names none); nothing when the target cannot be read.
  auto ownerGone = [&]() -> std::optional<bool> {
    if (ownerColumn == 0 || sqlite3_column_type(inChanged.get(), ownerColumn) == SQLITE_NULL) return false;
    sqlite3_bind_int64(ownerThere->get(), 1, sqlite3_column_int64(inChanged.get(), ownerColumn));
    const int found = sqlite3_step(ownerThere->get());
    sqlite3_reset(ownerThere->get());
    if (found != SQLITE_ROW && found != SQLITE_DONE) return std::nullopt;
    return found == SQLITE_DONE;
  };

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
      if (found != SQLITE_ROW && found != SQLITE_DONE) return failure(target);
      // Added to an owner the target deleted meanwhile: it would stand alone. Left out, and named.
      const std::optional<bool> orphan = same ? false : ownerGone();
      if (!orphan) return failure(target);
      if (*orphan) {
        leftOut.push_back(describedRow(inChanged.get(), table, columns));
      } else if (found == SQLITE_ROW && !same) {
        *clash = true;
        return "the new " + table + " numbered " + std::to_string(changedKey) +
               " takes a number that other kept changes use for another";
      } else if (found == SQLITE_DONE && !insertChanged()) {
        return failure(target);
      }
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
      // Moved to an owner the target deleted meanwhile: the whole edit is left out (the row stays
      // where the target has it), and named.
      const bool moved = std::find(differing.begin(), differing.end(), ownerColumn) != differing.end();
      const std::optional<bool> orphan = moved ? ownerGone() : false;
      if (!orphan) return failure(target);
      if (*orphan) {
        leftOut.push_back(describedRow(inChanged.get(), table, columns));
      } else if (!differing.empty()) {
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
                                 const std::filesystem::path& base, const Schema& schema,
                                 std::vector<std::string>* leftOut) {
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
  // Owners first: what the changes added to an owner they added finds it there.
  const std::map<std::string, Owner> owners = ownersIn(schema);
  std::stable_sort(tables.begin(), tables.end(), [&](const std::string& a, const std::string& b) {
    return ownersAbove(a, owners) < ownersAbove(b, owners);
  });
  if (auto message = execute(into.get(), "BEGIN IMMEDIATE")) {
    return failed(reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message));
  }
  std::vector<std::string> left;
  for (const std::string& table : tables) {
    const std::vector<std::string> columns = columnsOf(from.get(), table);
    if (columns.empty()) continue;  // not a table of ours
    bool clash = false;
    const auto owner = owners.find(table);
    if (auto message = applyTableChanges(into.get(), from.get(), over.get(), table, columns,
                                         owner != owners.end() ? &owner->second : nullptr, &clash, left)) {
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
