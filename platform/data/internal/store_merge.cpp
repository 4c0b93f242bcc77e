#include "platform/data/internal/store_merge.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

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

// A list's order ("<link>$position"): it moves with what else the list holds, never by an edit
// of the row itself.
bool isPosition(const std::string& column) { return column.find('$') != std::string::npos; }

// Whether the current rows of `a` and `b` (the same columns) differ in a column other than the
// key and the list positions.
bool edited(sqlite3_stmt* a, sqlite3_stmt* b, const std::vector<std::string>& columns) {
  for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
    if (!isPosition(columns[static_cast<size_t>(c)]) && !sameValue(a, b, c)) return true;
  }
  return false;
}

// The column list "a", "b", ... of `columns`, quoted.
std::string columnList(const std::vector<std::string>& columns) {
  std::string list;
  for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + sqlName(column);
  return list;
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

// Column `c` of the current row of `row` as an attribute of `type`; nothing when it holds none.
std::optional<AttributeValue> valueIn(sqlite3_stmt* row, int c, AttributeType type) {
  if (sqlite3_column_type(row, c) == SQLITE_NULL) return std::nullopt;
  auto text = [&] {
    const char* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
    return std::string(bytes != nullptr ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(row, c)));
  };
  switch (type) {
    case AttributeType::Integer:
      return AttributeValue(static_cast<std::int64_t>(sqlite3_column_int64(row, c)));
    case AttributeType::Boolean:
      return AttributeValue(sqlite3_column_int64(row, c) != 0);
    case AttributeType::Double:
      return AttributeValue(sqlite3_column_double(row, c));
    case AttributeType::Date:
      return AttributeValue(Date::fromTimeIntervalSinceReferenceDate(sqlite3_column_double(row, c)));
    case AttributeType::String:
      return AttributeValue(text());
    case AttributeType::Uuid:
      if (auto uuid = UUID::fromString(text())) return AttributeValue(*uuid);
      return std::nullopt;
    case AttributeType::DoubleArray:
      return std::nullopt;
  }
  return std::nullopt;
}

// A value as it reads without a format of its own: text in quotes, a number as it is.
std::string plainly(const AttributeValue& value) {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "\"" + held + "\"";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(held);
        } else if constexpr (std::is_same_v<T, double>) {
          char buffer[32];
          const auto end = std::to_chars(buffer, buffer + sizeof buffer, held).ptr;
          return std::string(buffer, end);
        } else if constexpr (std::is_same_v<T, bool>) {
          return held ? "yes" : "no";
        } else if constexpr (std::is_same_v<T, UUID>) {
          return held.uuidString();
        } else {
          return std::string();
        }
      },
      value);
}

// Rows said as the user knows them (EntityDescription::userWords), a linked row read from the
// first of `stores` that holds it.
class RowWords {
 public:
  RowWords(const Schema& schema, std::vector<sqlite3*> stores) : schema_(schema), stores_(std::move(stores)) {}

  // The current row of `row` (the columns `columns` of `table`, the key first).
  std::string of(const std::string& table, sqlite3_stmt* row, const std::vector<std::string>& columns) const {
    return said(table, row, columns, /*brief=*/false, 0);
  }
  // The row `key` of `table` by its kind and first field ('profile "Home"').
  std::string briefly(const std::string& table, std::int64_t key) const { return ofKey(table, key, 0); }

 private:
  // Links are followed this deep at most (a circle of links ends).
  static constexpr int kDeepest = 3;

  std::string ofKey(const std::string& table, std::int64_t key, int depth) const {
    for (sqlite3* db : stores_) {
      const std::vector<std::string> columns = columnsOf(db, table);
      if (columns.empty()) continue;
      Statement row(db, "SELECT " + columnList(columns) + " FROM " + sqlName(table) + " WHERE pk = ?1");
      if (!row) continue;
      sqlite3_bind_int64(row.get(), 1, key);
      if (sqlite3_step(row.get()) == SQLITE_ROW) return said(table, row.get(), columns, /*brief=*/true, depth);
    }
    const EntityDescription* entity = schema_.entity(table);
    const std::string kind = entity != nullptr && !entity->userWords.kind.empty() ? entity->userWords.kind : table;
    return kind + " " + std::to_string(key);
  }

  std::string said(const std::string& table, sqlite3_stmt* row, const std::vector<std::string>& columns, bool brief,
                   int depth) const {
    const EntityDescription* entity = schema_.entity(table);
    if (entity == nullptr || entity->userWords.kind.empty()) return storeWords(table, row, columns, brief);
    std::string words = entity->userWords.kind;
    for (const UserWords::Field& field : entity->userWords.fields) {
      const auto column = std::find(columns.begin(), columns.end(), field.property);
      const std::optional<std::size_t> index = entity->indexOf(field.property);
      if (column == columns.end() || !index) continue;
      const int c = static_cast<int>(column - columns.begin());
      const PropertyDescription& property = entity->properties[*index];
      std::string value;
      if (property.kind == PropertyKind::Attribute) {
        const std::optional<AttributeValue> held = valueIn(row, c, property.type);
        const std::string* text = held ? std::get_if<std::string>(&*held) : nullptr;
        if (!held || (text != nullptr && text->empty())) continue;
        value = field.format ? field.format(*held) : plainly(*held);
      } else if (property.kind == PropertyKind::ToOne && property.destination != nullptr && depth < kDeepest) {
        if (sqlite3_column_type(row, c) == SQLITE_NULL) continue;
        value = ofKey(property.destination().name, sqlite3_column_int64(row, c), depth + 1);
      }
      if (value.empty()) continue;
      words += (words == entity->userWords.kind ? " " : ", ") + (field.label.empty() ? value : field.label + " " + value);
      if (brief) break;
    }
    return words;
  }

  // An entity without words of its own: its name, the row's key and, unless `brief`, its values.
  static std::string storeWords(const std::string& table, sqlite3_stmt* row, const std::vector<std::string>& columns,
                                bool brief) {
    std::string values;
    for (int c = 1; !brief && c < static_cast<int>(columns.size()); ++c) {
      const int type = sqlite3_column_type(row, c);
      if (type == SQLITE_NULL || type == SQLITE_BLOB) continue;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
      std::string value = text != nullptr ? text : "";
      if (type == SQLITE_TEXT) value = "\"" + value + "\"";
      values += (values.empty() ? "" : ", ") + columns[static_cast<size_t>(c)] + " " + value;
    }
    return table + " " + std::to_string(sqlite3_column_int64(row, 0)) + (values.empty() ? "" : " (" + values + ")");
  }

  const Schema& schema_;
  std::vector<sqlite3*> stores_;
};

// Why a row was left out, in the user's words.
const char* const kRowDeleted = "it was deleted by changes kept at another stop";
std::string ownerDeleted(const std::string& owner) { return owner + " was deleted by changes kept at another stop"; }
std::string moveToDeletedOwner(const std::string& owner) {
  return "it was moved to " + owner + ", which changes kept at another stop deleted; it stays where it was";
}

// Runs a statement to its end and makes it ready again; false on failure.
bool run(sqlite3_stmt* statement) {
  const int status = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return status == SQLITE_DONE || status == SQLITE_ROW;
}

// A look for a row of `table` by its key in `db`: whether it is there; nothing when `db` cannot
// be read.
class RowThere {
 public:
  RowThere(sqlite3* db, const std::string& table) : statement_(db, "SELECT 1 FROM " + sqlName(table) + " WHERE pk = ?1") {}
  explicit operator bool() const { return static_cast<bool>(statement_); }
  std::optional<bool> operator()(std::int64_t key) const {
    sqlite3_bind_int64(statement_.get(), 1, key);
    const int found = sqlite3_step(statement_.get());
    sqlite3_reset(statement_.get());
    if (found != SQLITE_ROW && found != SQLITE_DONE) return std::nullopt;
    return found == SQLITE_ROW;
  }

 private:
  Statement statement_;
};

// The changes of one table of `changed` over `base` written into `target` (a transaction of the
// target is open), `owner` the owner of its rows (none: they have none). The message of a
// failure, or nothing; `clash` tells a failure because a new row's key is taken. Rows left out
// are named in `leftOut`.
std::optional<std::string> mergeTable(sqlite3* target, sqlite3* changed, sqlite3* base, const std::string& table,
                                      const std::vector<std::string>& columns, const Owner* owner, const RowWords& words,
                                      bool* clash, std::vector<LeftOutRow>& leftOut) {
  const std::string list = columnList(columns);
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
  auto insertChanged = [&] {
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
      sqlite3_bind_value(insert.get(), c + 1, sqlite3_column_value(inChanged.get(), c));
    }
    return run(insert.get());
  };
  auto failure = [&](sqlite3* db) { return std::optional<std::string>(sqlite3_errmsg(db)); };
  // The owner's column among `columns` and a look for an owner's row in the target.
  int ownerColumn = 0;
  std::unique_ptr<RowThere> ownerThere;
  if (owner != nullptr) {
    const auto at = std::find(columns.begin() + 1, columns.end(), owner->column);
    if (at != columns.end()) {
      ownerColumn = static_cast<int>(at - columns.begin());
      ownerThere = std::make_unique<RowThere>(target, owner->table);
      if (!*ownerThere) return failure(target);
    }
  }
  // Whether the target lacks the owner that the current row of `changed` names (false when the
  // row names none); nothing when the target cannot be read.
  auto ownerGone = [&]() -> std::optional<bool> {
    if (ownerColumn == 0 || sqlite3_column_type(inChanged.get(), ownerColumn) == SQLITE_NULL) return false;
    const std::optional<bool> there = (*ownerThere)(sqlite3_column_int64(inChanged.get(), ownerColumn));
    if (!there) return std::nullopt;
    return !*there;
  };
  auto ownerOfChanged = [&] {
    return words.briefly(owner->table, sqlite3_column_int64(inChanged.get(), ownerColumn));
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
      const std::optional<bool> orphan = same ? false : ownerGone();
      if (!orphan) return failure(target);
      if (*orphan) {
        leftOut.push_back({words.of(table, inChanged.get(), columns), ownerDeleted(ownerOfChanged())});
      } else if (found == SQLITE_ROW && !same) {
        *clash = true;
        return "the new " + table + " numbered " + std::to_string(changedKey) +
               " takes a number that other kept changes use for another";
      } else if (found == SQLITE_DONE && !insertChanged()) {
        return failure(target);
      }
      atChanged = sqlite3_step(inChanged.get());
    } else if (atChanged != SQLITE_ROW || baseKey < changedKey) {
      // Deleted: an edit the target made of the row goes with it, and is named.
      sqlite3_bind_int64(inTarget.get(), 1, baseKey);
      const int found = sqlite3_step(inTarget.get());
      if (found != SQLITE_ROW && found != SQLITE_DONE) {
        sqlite3_reset(inTarget.get());
        return failure(target);
      }
      if (found == SQLITE_ROW && edited(inTarget.get(), inBase.get(), columns)) {
        leftOut.push_back({words.of(table, inTarget.get(), columns), kRowDeleted});
      }
      sqlite3_reset(inTarget.get());
      sqlite3_bind_int64(remove.get(), 1, baseKey);
      if (!run(remove.get())) return failure(target);
      atBase = sqlite3_step(inBase.get());
    } else {
      std::vector<int> differing;
      for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
        if (!sameValue(inChanged.get(), inBase.get(), c)) differing.push_back(c);
      }
      const bool moved = std::find(differing.begin(), differing.end(), ownerColumn) != differing.end();
      const std::optional<bool> orphan = moved ? ownerGone() : false;
      if (!orphan) return failure(target);
      if (*orphan) {
        leftOut.push_back({words.of(table, inChanged.get(), columns), moveToDeletedOwner(ownerOfChanged())});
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
        // bills).
        if (sqlite3_changes(target) == 0 && edited(inChanged.get(), inBase.get(), columns)) {
          leftOut.push_back({words.of(table, inChanged.get(), columns), kRowDeleted});
        }
      }
      atChanged = sqlite3_step(inChanged.get());
      atBase = sqlite3_step(inBase.get());
    }
  }
  if (atChanged != SQLITE_DONE) return failure(changed);
  if (atBase != SQLITE_DONE) return failure(base);
  return std::nullopt;
}

// The rows of `table` (owned by `owner`) that the target holds without their owner once every
// table is merged: the other side deleted the owner of a row that one side added, moved or kept
// there. A row `changed` holds under an owner the target has stays as `changed` has it (the move
// is left out); any other is taken out. Each is named in `leftOut`. The message of a failure, or
// nothing.
std::optional<std::string> leaveOutOrphans(sqlite3* target, sqlite3* changed, const std::string& table,
                                           const std::vector<std::string>& columns, const Owner& owner,
                                           const RowWords& words, std::vector<LeftOutRow>& leftOut) {
  const auto at = std::find(columns.begin() + 1, columns.end(), owner.column);
  if (at == columns.end()) return std::nullopt;
  const int ownerColumn = static_cast<int>(at - columns.begin());
  const std::string list = columnList(columns), name = sqlName(table);
  Statement orphans(target, "SELECT " + list + " FROM " + name + " WHERE " + sqlName(owner.column) +
                                " IS NOT NULL AND " + sqlName(owner.column) + " NOT IN (SELECT pk FROM " +
                                sqlName(owner.table) + ") ORDER BY pk");
  Statement inChanged(changed, "SELECT " + list + " FROM " + name + " WHERE pk = ?1");
  Statement remove(target, "DELETE FROM " + name + " WHERE pk = ?1");
  std::string assignments;
  for (size_t c = 1; c < columns.size(); ++c) {
    assignments += (c == 1 ? "" : ", ") + sqlName(columns[c]) + " = ?" + std::to_string(c);
  }
  Statement restore(target, "UPDATE " + name + " SET " + assignments + " WHERE pk = ?" + std::to_string(columns.size()));
  RowThere ownerThere(target, owner.table);
  if (!orphans || !inChanged || !remove || !restore || !ownerThere) return std::string(sqlite3_errmsg(target));

  struct Orphan {
    std::int64_t key;
    std::string words, owner;
  };
  std::vector<Orphan> found;
  int status;
  while ((status = sqlite3_step(orphans.get())) == SQLITE_ROW) {
    found.push_back({sqlite3_column_int64(orphans.get(), 0), words.of(table, orphans.get(), columns),
                     words.briefly(owner.table, sqlite3_column_int64(orphans.get(), ownerColumn))});
  }
  if (status != SQLITE_DONE) return std::string(sqlite3_errmsg(target));
  for (Orphan& orphan : found) {
    sqlite3_bind_int64(inChanged.get(), 1, orphan.key);
    const int held = sqlite3_step(inChanged.get());
    bool kept = false;
    if (held == SQLITE_ROW && sqlite3_column_type(inChanged.get(), ownerColumn) != SQLITE_NULL) {
      const std::optional<bool> there = ownerThere(sqlite3_column_int64(inChanged.get(), ownerColumn));
      if (!there) {
        sqlite3_reset(inChanged.get());
        return std::string(sqlite3_errmsg(target));
      }
      if (*there) {
        for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
          sqlite3_bind_value(restore.get(), c, sqlite3_column_value(inChanged.get(), c));
        }
        sqlite3_bind_int64(restore.get(), static_cast<int>(columns.size()), orphan.key);
        if (!run(restore.get())) {
          sqlite3_reset(inChanged.get());
          return std::string(sqlite3_errmsg(target));
        }
        kept = true;
      }
    } else if (held != SQLITE_ROW && held != SQLITE_DONE) {
      sqlite3_reset(inChanged.get());
      return std::string(sqlite3_errmsg(changed));
    }
    sqlite3_reset(inChanged.get());
    if (!kept) {
      sqlite3_bind_int64(remove.get(), 1, orphan.key);
      if (!run(remove.get())) return std::string(sqlite3_errmsg(target));
    }
    leftOut.push_back({orphan.words, kept ? moveToDeletedOwner(orphan.owner) : ownerDeleted(orphan.owner)});
  }
  return std::nullopt;
}

}  // namespace

Status mergeChanges(const std::filesystem::path& target, const std::filesystem::path& changed,
                    const std::filesystem::path& base, const Schema& schema, std::vector<LeftOutRow>& leftOut) {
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
  // Owners first: what the changes added to an owner they added finds it there, and a row
  // taken out for want of its owner is gone before the rows it owns are looked at.
  const std::map<std::string, Owner> owners = ownersIn(schema);
  std::stable_sort(tables.begin(), tables.end(), [&](const std::string& a, const std::string& b) {
    return ownersAbove(a, owners) < ownersAbove(b, owners);
  });
  if (auto message = execute(into.get(), "BEGIN IMMEDIATE")) {
    return failed(reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message));
  }
  // A row is said as the target holds it, else as the changes or the store both started from do.
  const RowWords words(schema, {into.get(), from.get(), over.get()});
  std::vector<LeftOutRow> left;
  std::optional<std::string> message;
  bool clash = false;
  for (const std::string& table : tables) {
    const std::vector<std::string> columns = columnsOf(from.get(), table);
    if (columns.empty()) continue;  // not a table of ours
    const auto owner = owners.find(table);
    message = mergeTable(into.get(), from.get(), over.get(), table, columns,
                         owner != owners.end() ? &owner->second : nullptr, words, &clash, left);
    if (message) break;
  }
  for (size_t i = 0; !message && i < tables.size(); ++i) {
    const auto owner = owners.find(tables[i]);
    const std::vector<std::string> columns = columnsOf(from.get(), tables[i]);
    if (owner == owners.end() || columns.empty()) continue;
    message = leaveOutOrphans(into.get(), from.get(), tables[i], columns, owner->second, words, left);
  }
  if (message) {
    const std::string reason = clash ? *message : reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *message);
    execute(into.get(), "ROLLBACK");
    return failed(reason, clash ? ModelStoreError::ConflictingChanges : ModelStoreError::SaveFailed);
  }
  if (auto committed = execute(into.get(), "COMMIT")) {
    const std::string reason = reasonOf(into.get(), sqlite3_extended_errcode(into.get()), *committed);
    execute(into.get(), "ROLLBACK");
    return failed(reason);
  }
  leftOut.insert(leftOut.end(), left.begin(), left.end());
  return {};
}

}  // namespace platform::data_internal
