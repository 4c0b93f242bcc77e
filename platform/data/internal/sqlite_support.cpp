#include "platform/data/internal/sqlite_support.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/data/internal/file_layer.h"
#include "platform/foundation/data_notices.h"

namespace platform::data_internal {

namespace {

// The system's error behind an I/O failure of `db`, or 0. SQLite keeps it for a failure within
// a statement; a write of the journal at a commit it does not, but the journal file keeps its
// own last error, and so does the store file.
int systemErrorOf(sqlite3* db) {
  if (const int error = sqlite3_system_errno(db); error != 0) return error;
  int error = 0;
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK && journal != nullptr &&
      journal->pMethods != nullptr &&
      journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK && error != 0) {
    return error;
  }
  error = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK ? error : 0;
}

}  // namespace

std::string sqlName(const std::string& identifier) {
  std::string result = "\"";
  for (char c : identifier) {
    result += c;
    if (c == '"') {
      result += '"';
    }
  }
  return result + "\"";
}

Error storeError(ModelStoreError code, const std::string& description) {
  return Error(kModelStoreErrorDomain, static_cast<long>(code),
               {{kErrorLocalizedDescriptionKey, PlistValue(description)}});
}

// What an SQLite failure of `db` (extended code `code`) means to a person, for the messages
// the user reads, with what to do about it. SQLite reports most failures of the disk as an
// I/O error (the shared-memory index that cannot grow on a full disk, a write that a disk
// turned read-only refuses): the system's error, which SQLite keeps, says which.
std::string reasonOf(sqlite3* db, int code, const std::string& fallback) {
  const int primary = code & 0xff;
  const int systemError = db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) ? systemErrorOf(db) : 0;
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  const std::filesystem::path folder =
      file != nullptr && *file != '\0' ? std::filesystem::path(file).parent_path() : std::filesystem::path();
  // A disk mounted read-only (or turned so after an error) makes SQLite open the file for
  // reading only, and a write then fails as "read-only" with no system error to tell.
  struct statvfs disk {};
  const bool diskReadOnly =
      systemError == EROFS ||
      (!folder.empty() && (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) &&
       ::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0);
  if (primary == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT) {
    return "the disk is full; free some space on it";
  }
  if (diskReadOnly) return describeFileProblem(EROFS, folder) + "; make it writable again";
  switch (primary) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "the data folder is read-only";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      if (systemError == EACCES || systemError == EPERM) return describeFileProblem(systemError, folder);
      if (primary == SQLITE_CANTOPEN) return "the file cannot be opened";
      if (systemError != 0 && systemError != EIO) {
        return "the disk reported an error (" + std::string(std::strerror(systemError)) + ")";
      }
      return "the disk reported an I/O error; check the disk";
    default:
      return fallback;
  }
}

std::optional<std::string> execute(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return text;
  }
  return std::nullopt;
}

Connection openFile(const std::filesystem::path& file, int flags) {
  useStoreFileLayer();
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(file.c_str(), &opened, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(opened);  // a failed open's handle is closed too
  if (status != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_exec(db.get(), "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  return db;
}

bool sameValue(sqlite3_stmt* a, sqlite3_stmt* b, int c) {
  const int type = sqlite3_column_type(a, c);
  if (type != sqlite3_column_type(b, c)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(a, c) == sqlite3_column_int64(b, c);
    case SQLITE_FLOAT: {
      const double x = sqlite3_column_double(a, c), y = sqlite3_column_double(b, c);
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default: {
      const void* x = type == SQLITE_BLOB ? sqlite3_column_blob(a, c) : sqlite3_column_text(a, c);
      const void* y = type == SQLITE_BLOB ? sqlite3_column_blob(b, c) : sqlite3_column_text(b, c);
      const int size = sqlite3_column_bytes(a, c);
      return size == sqlite3_column_bytes(b, c) && (size == 0 || std::memcmp(x, y, static_cast<size_t>(size)) == 0);
    }
  }
}

bool sameRow(sqlite3_stmt* a, sqlite3_stmt* b) {
  const int columns = sqlite3_column_count(a);
  for (int c = 1; c < columns; ++c) {
    if (!sameValue(a, b, c)) return false;
  }
  return true;
}

}  // namespace platform::data_internal
