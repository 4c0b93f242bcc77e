#include "platform/data/internal/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/data/internal/file_layer.h"
#include "platform/data/internal/model_access.h"
#include "platform/data/internal/sqlite_support.h"
#include "platform/data/internal/store_holder.h"
#include "platform/data/model_container.h"
#include "platform/data/save_reporter.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data_notices.h"

namespace platform::data_internal {

namespace {

constexpr const char* kVersionKey = "schemaVersion";

uint32_t bigEndian32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

std::optional<std::vector<uint8_t>> readAll(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return bytes;
}

// The write-ahead log's checksum over `size` bytes (a multiple of 8), continuing `s`.
void walChecksum(bool bigEndian, const uint8_t* data, size_t size, uint32_t s[2]) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint32_t x0, x1;
    if (bigEndian) {
      x0 = bigEndian32(data + i);
      x1 = bigEndian32(data + i + 4);
    } else {
      std::memcpy(&x0, data + i, 4);
      std::memcpy(&x1, data + i + 4, 4);
    }
    s[0] += x0 + s[1];
    s[1] += x1 + s[0];
  }
}

// Why an open refuses a store whose journal lost saves, and how its user opens it all the same
// with what it still holds.
struct LogDamage {
  std::string problem;
  std::string remedy;
};

// Generations a log may go back by and still be told from another log's (whose salts are
// random): one that went back further is taken for another log.
constexpr std::uint32_t kGenerationsBack = 1u << 16;

// After an unclean stop the last saves may live only in the log "<store>-wal". The header of its
// index, which the file layer writes to "<store>-shm" whenever it changes, tells which generation
// of the log was in use (its salts), how many pages it held (up to a commit) and how many of those
// the store file had taken. SQLite reads no index header here: it rebuilds the index from the log
// at each open, taking the log's pages up to its last whole commit. So the header is evidence,
// and old evidence: the log is synced at every save before the index changes, the header never
// is, so after a power cut it may describe any earlier state of the log (an earlier generation,
// or fewer pages), never a later one, unless the log itself was lost or replaced. A log starts a
// new generation (salt-1 one up, salt-2 drawn anew, its checkpoint count one up) and is emptied
// only once the store file holds every page of the generation before, so an older header loses
// nothing and the store opens with every page SQLite accepts. It is refused only where the log
// provably lost pages it once held, which SQLite would drop silently (or lay its older pages over
// the store file's newer ones) and write on from there:
//   - the header's generation is the log's, with more pages than the log's sound ones (a page
//     cut off or failing its checksum);
//   - the header's generation follows the log's and holds pages (the log went back);
//   - the log is missing, or its header is not a log's, while the header holds pages the store
//     file had not taken (or there is no header to say).
// A header of another log altogether says nothing of this one. Answers why and what to do, or
// nothing when the log holds what it held.
std::optional<LogDamage> damagedLog(const std::filesystem::path& store) {
  const std::filesystem::path walPath = store.string() + "-wal";
  const std::filesystem::path shmPath = store.string() + "-shm";
  const std::string journal = "its journal " + walPath.string();
  const std::string safeCopy = "copy the folder " + store.parent_path().string() + " somewhere safe first, then ";
  const std::string fromJournal = "To open the store with every save its journal still holds, " + safeCopy + "delete " +
                                  shmPath.string() + ".";
  const std::string fromStoreFile = "To open the store with the saves the store file itself holds, " + safeCopy +
                                    "move " + walPath.string() + " and " + shmPath.string() + " out of that folder.";
  std::error_code error;
  const bool walExists = std::filesystem::exists(walPath, error);
  std::optional<std::vector<uint8_t>> wal = walExists ? readAll(walPath) : std::nullopt;
  if (walExists && !wal) return LogDamage{journal + " cannot be read", ""};

  // The index's header: two equal copies, then the checkpoint's progress.
  struct IndexHeader {
    uint32_t frames = 0;  // the log's pages up to its last commit
    uint32_t copied = 0;  // of which the store file holds
    uint8_t salts[8] = {};
  };
  std::optional<IndexHeader> header;
  if (auto shm = readAll(shmPath); shm && shm->size() >= 100 && std::memcmp(shm->data(), shm->data() + 48, 48) == 0 &&
                                   (*shm)[12] != 0) {
    header.emplace();
    std::memcpy(&header->frames, shm->data() + 16, 4);
    std::memcpy(header->salts, shm->data() + 32, 8);
    std::memcpy(&header->copied, shm->data() + 96, 4);
  }
  const bool uncopied = header && header->frames > header->copied;

  if (!walExists) {
    if (!uncopied) return std::nullopt;
    return LogDamage{journal + " is missing", "If it was moved, put it back. To open the store with the saves the "
                                              "store file itself holds, " + safeCopy + "delete " + shmPath.string() + "."};
  }
  // SQLite empties a log only once the store file holds all of it (a checkpoint at the end of a
  // run), so an empty one lost nothing, whatever an older header says.
  const std::vector<uint8_t>& log = *wal;
  if (log.empty()) return std::nullopt;

  const uint32_t magic = log.size() >= 32 ? bigEndian32(log.data()) : 0;
  const bool bigEndian = (magic & 1) != 0;
  uint32_t pageSize = log.size() >= 32 ? bigEndian32(log.data() + 8) : 0;
  if (pageSize == 1) pageSize = 65536;
  uint32_t sum[2] = {0, 0};
  if (log.size() >= 32) walChecksum(bigEndian, log.data(), 24, sum);
  if ((magic != 0x377f0682 && magic != 0x377f0683) || pageSize < 512 || (pageSize & (pageSize - 1)) != 0 ||
      sum[0] != bigEndian32(log.data() + 24) || sum[1] != bigEndian32(log.data() + 28)) {
    // SQLite would take the log for an empty one.
    if (header && !uncopied) return std::nullopt;
    return LogDamage{journal + (magic != 0x377f0682 && magic != 0x377f0683 ? " is damaged (its header is not a journal's)"
                                                                          : " is damaged (its header is broken)"),
                     fromStoreFile};
  }
  if (!header) return std::nullopt;

  // The log's pages that SQLite would accept: its own salts, checksums chained from its header.
  uint32_t soundFrames = 0;
  bool failsChecksum = false;
  const size_t frameSize = size_t{pageSize} + 24;
  for (size_t at = 32; at + frameSize <= log.size(); at += frameSize) {
    const uint8_t* frame = log.data() + at;
    if (std::memcmp(frame + 8, log.data() + 16, 8) != 0) break;  // an earlier generation's page
    walChecksum(bigEndian, frame, 8, sum);
    walChecksum(bigEndian, frame + 24, pageSize, sum);
    if (sum[0] != bigEndian32(frame + 16) || sum[1] != bigEndian32(frame + 20)) {
      failsChecksum = true;
      break;
    }
    ++soundFrames;
  }

  if (std::memcmp(header->salts, log.data() + 16, 8) == 0) {
    // The same generation: past the last commit a page a stop cut off is dropped as it should be;
    // up to it, every page must be there.
    if (soundFrames >= header->frames) return std::nullopt;
    // A save the store file took lies before the damage or after it: SQLite, reading the log's
    // sound pages, would lay older pages over it.
    return LogDamage{journal + (failsChecksum ? " is damaged (a saved page fails its checksum)"
                                              : " is cut short (it holds " + std::to_string(soundFrames) + " of " +
                                                    std::to_string(header->frames) + " pages)"),
                     soundFrames >= header->copied ? fromJournal : fromStoreFile};
  }
  const uint32_t headerSalt = bigEndian32(header->salts), logSalt = bigEndian32(log.data() + 16);
  // The header's generation came before the log's: wholly in the store file.
  if (const uint32_t ahead = logSalt - headerSalt; ahead >= 1 && ahead <= bigEndian32(log.data() + 12)) return std::nullopt;
  if (const uint32_t back = headerSalt - logSalt; header->frames > 0 && back >= 1 && back <= kGenerationsBack) {
    return LogDamage{journal + " is older than the one the store was using (it went back " + std::to_string(back) +
                         (back == 1 ? " generation)" : " generations)"),
                     fromStoreFile};
  }
  return std::nullopt;
}

// Whether the disk holding `store` is mounted read-only.
bool onReadOnlyDisk(const std::filesystem::path& store) {
  const std::filesystem::path folder = store.has_parent_path() ? store.parent_path() : std::filesystem::path(".");
  struct statvfs disk {};
  return ::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

// `path` as the path of a "file:" URI.
std::string uriPath(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(path, error);
  for (const unsigned char c : (error ? path : whole).string()) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      result += '%';
      result += kHex[c >> 4];
      result += kHex[c & 15];
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

const char* columnType(const PropertyDescription& property) {
  if (property.kind != PropertyKind::Attribute) {
    return "INTEGER";
  }
  switch (property.type) {
    case AttributeType::Integer:
    case AttributeType::Boolean:
      return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date:
      return "REAL";
    case AttributeType::String:
    case AttributeType::Uuid:
      return "TEXT";
    case AttributeType::DoubleArray:
      return "BLOB";
  }
  return "BLOB";
}

bool inverseIsList(const PropertyDescription& property) {
  if (property.kind != PropertyKind::ToOne) {
    return false;
  }
  auto inverse = property.destination().indexOf(property.inverse);
  return inverse && property.destination().properties[*inverse].kind == PropertyKind::ToMany;
}

int bindAttribute(sqlite3_stmt* statement, int index, const AttributeValue& value) {
  return std::visit(
      [&](const auto& held) -> int {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(statement, index, held);
        } else if constexpr (std::is_same_v<T, bool>) {
          return sqlite3_bind_int(statement, index, held ? 1 : 0);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(statement, index, held);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sqlite3_bind_text(statement, index, held.data(), static_cast<int>(held.size()),
                                   SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, UUID>) {
          std::string text = held.uuidString();
          return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        } else if constexpr (std::is_same_v<T, Date>) {
          return sqlite3_bind_double(statement, index, held.timeIntervalSinceReferenceDate);
        } else {
          static_assert(std::is_same_v<T, std::vector<double>>);
          return sqlite3_bind_blob(statement, index, held.data(),
                                   static_cast<int>(held.size() * sizeof(double)),
                                   SQLITE_TRANSIENT);
        }
      },
      value);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 36-character 8-4-4-4-12 form in either case, as UUIDs are stored; anything else is not
// a UUID. Reads the text in place (one UUID per row makes this a hot path of loading).
std::optional<UUID> parseUUID(const char* text, std::size_t length) {
  if (length != 36) {
    return std::nullopt;
  }
  UUID::Bytes bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    int high = hexDigit(text[i]);
    int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return UUID(bytes);
}

// Reads one attribute column. A NULL, or a value that cannot be what the property holds,
// reads as absent for an optional attribute and as the declared initial value otherwise.
AttributeValue readAttribute(sqlite3_stmt* statement, int column,
                             const PropertyDescription& property) {
  auto fallback = [&] {
    return property.isOptional ? AttributeValue() : property.defaultValue.make();
  };
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
    return fallback();
  }
  switch (property.type) {
    case AttributeType::Integer:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case AttributeType::Boolean:
      return sqlite3_column_int64(statement, column) != 0;
    case AttributeType::Double:
      return sqlite3_column_double(statement, column);
    case AttributeType::Date:
      return Date::fromTimeIntervalSinceReferenceDate(sqlite3_column_double(statement, column));
    case AttributeType::String: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text ? text : "", static_cast<std::size_t>(
                                               sqlite3_column_bytes(statement, column)));
    }
    case AttributeType::Uuid: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      std::optional<UUID> uuid =
          text ? parseUUID(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : std::nullopt;
      if (!uuid) {
        return fallback();
      }
      return *uuid;
    }
    case AttributeType::DoubleArray: {
      const void* blob = sqlite3_column_blob(statement, column);
      int bytes = sqlite3_column_bytes(statement, column);
      if (bytes % static_cast<int>(sizeof(double)) != 0) {
        return fallback();
      }
      std::vector<double> values(static_cast<std::size_t>(bytes) / sizeof(double));
      if (bytes > 0) {
        std::memcpy(values.data(), blob, static_cast<std::size_t>(bytes));
      }
      return values;
    }
  }
  return fallback();
}

}  // namespace

namespace {

// A store file of 0 bytes with no journal holds nothing SQLite would read: opened as it is,
// it would silently become a new empty store. It is set aside and the user is told, like any
// other damaged file, before a new store is made in its place.
void setAsideEmptyStore(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || status.type() != std::filesystem::file_type::regular) return;
  if (std::filesystem::file_size(path, error) != 0 || error) return;
  const std::filesystem::path wal = path.string() + "-wal";
  if (std::filesystem::exists(wal, error) && std::filesystem::file_size(wal, error) != 0) return;
  std::filesystem::path aside = path.string() + ".empty";
  for (int n = 2; std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found &&
                  n < 1000;
       ++n) {
    aside = path.string() + ".empty-" + std::to_string(n);
  }
  std::filesystem::rename(path, aside, error);
  std::string text = error ? "Brivel found the store " + path.string() +
                                 " empty (0 bytes), so everything saved in it is gone; it starts with a new, empty "
                                 "store."
                           : "Brivel found the store " + path.string() +
                                 " empty (0 bytes), so everything saved in it is gone; it starts with a new, empty "
                                 "store. The empty file was set aside as " +
                                 aside.string() + ".";
  DataNotices::shared().set("aside:" + path.string(), std::move(text), true);
}

// A new store is made whole beside its place (a first page written and synced) and then linked
// in, so no crash while it is made can leave a 0-byte store, which the next start could not
// tell from one whose contents were lost. A leftover of a start killed meanwhile is replaced.
// Where this cannot be done (a read-only folder, say) the open below reports the problem.
void createStoreWhole(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) return;
  const std::string making = path.string() + ".new";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((making + suffix).c_str());
  useStoreFileLayer();
  int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  sqlite3* db = nullptr;
  bool made = sqlite3_open_v2(making.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA synchronous=FULL; CREATE TABLE brivel_new(x); DROP TABLE brivel_new;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
  made = sqlite3_close(db) == SQLITE_OK && made;
  if (made) {
    fd = ::open(making.c_str(), O_RDONLY | O_CLOEXEC);
    made = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  // link() never replaces: a store another process made meanwhile is kept.
  if (made && ::link(making.c_str(), path.c_str()) == 0) {
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  for (const char* suffix : {"", "-journal"}) ::unlink((making + suffix).c_str());
}

}  // namespace

// The connection and queue the checkpoints after saves run on. The connection is opened on
// first use and closed before the store's own, so that the store's close still empties and
// removes the journal as the last connection to the file.
struct SqliteStore::Checkpointer {
  std::string location;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("store.checkpoint");
  std::atomic<bool> pending{false};
  sqlite3* db = nullptr;  // on the queue only
  bool closed = false;    // on the queue only
  bool reading = false;   // on the queue only: the connection has read the file

  void run() {
    pending = false;
    if (closed) return;
    if (db == nullptr) {
      db = openFile(location, SQLITE_OPEN_READWRITE).release();
      if (db == nullptr) return;  // the next save tries again
      sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    // A connection finds the file's journal when it first reads the file.
    if (!reading) reading = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!reading) return;
    // The store file takes every save the journal holds, and the journal keeps its length:
    // the next save finds it all copied and starts it over, writing its pages over blocks the
    // file already has, so its one sync at the commit carries no change of the file's size (a
    // journal emptied to nothing made every save grow it again, a few milliseconds dearer).
    // Pages left past the new log's end belong to the old one, which SQLite and the open's
    // check (damagedLog) both tell apart by their salts. The checkpoint is passive: a save
    // meanwhile neither waits for it nor is waited for (what it left is copied next time).
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  void close() {
    queue->sync([this] {
      closed = true;
      sqlite3_close(db);
      db = nullptr;
    });
  }
};

Expected<std::shared_ptr<SqliteStore>> SqliteStore::open(const std::filesystem::path& path, const Schema& schema) {
  std::string location = path.empty() ? std::string(":memory:") : path.string();
  std::string name = location;  // as SQLite is given it
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  bool readOnly = false;
  if (!path.empty()) {
    if (path.has_parent_path()) {
      std::error_code error;
      std::filesystem::create_directories(path.parent_path(), error);
      if (error || !std::filesystem::is_directory(path.parent_path(), error)) {
        // A file in the folder's place reads "exists" to create_directories.
        int code = error && error.value() != EEXIST ? error.value() : ENOTDIR;
        return storeError(ModelStoreError::OpenFailed,
                          "The store at " + location + " cannot be opened: " +
                              describeFileProblem(code, path.parent_path()) + ".");
      }
    }
    // On a disk mounted read-only (or turned so after an error) the store is read as it is.
    readOnly = onReadOnlyDisk(path);
    // Another program reading the store would keep this open waiting for it, and then fail.
    if (auto holder = otherHolder(path, !readOnly)) {
      return storeError(ModelStoreError::OpenFailed, "The store at " + location + " cannot be opened: " + *holder +
                                                         " has " + path.filename().string() +
                                                         " open: close that program.");
    }
    if (auto damage = damagedLog(path)) {
      return storeError(ModelStoreError::DamagedJournal,
                        "The store at " + location + " was not opened because " + damage->problem +
                            ". Saved changes may be missing from it, so nothing was changed: every file "
                            "is left as it was." +
                            (damage->remedy.empty() ? "" : " " + damage->remedy));
    }
    if (readOnly) {
      flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
      // SQLite reads a journal on a read-only disk through its index file; without one it reads
      // the store only as a file that cannot change, which it is, but leaves any journal unread:
      // so only where the journal holds nothing (else the open says the disk is read-only).
      std::error_code error;
      const std::filesystem::path wal = path.string() + "-wal";
      if (!std::filesystem::exists(path.string() + "-shm", error) &&
          (!std::filesystem::exists(wal, error) || std::filesystem::file_size(wal, error) < 32)) {
        name = "file:" + uriPath(path) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
      }
    } else {
      setAsideEmptyStore(path);
      createStoreWhole(path);
      // Only this user may read the store: a new file is made 0600 before SQLite opens it (its
      // journal files take the store's permissions), an existing one is brought to 0600.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        int code = errno;
        return storeError(ModelStoreError::OpenFailed, "The store at " + location + " cannot be opened: " +
                                                           describeFileProblem(code, path) + ".");
      }
      ::fchmod(fd, 0600);
      ::close(fd);
      for (const char* suffix : {"-wal", "-shm"}) ::chmod((path.string() + suffix).c_str(), 0600);
    }
  }
  useStoreFileLayer();
  sqlite3* db = nullptr;
  int status = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (status != SQLITE_OK) {
    const std::string reason = reasonOf(db, db ? sqlite3_extended_errcode(db) : status,
                                        db ? sqlite3_errmsg(db) : sqlite3_errstr(status));
    sqlite3_close(db);
    return storeError(ModelStoreError::OpenFailed, "The store at " + location + " cannot be opened: " + reason + ".");
  }
  std::shared_ptr<SqliteStore> store(new SqliteStore(db, schema));
  store->readOnly_ = readOnly;
  if (!path.empty() && !readOnly) {
    store->checkpointer_ = std::make_shared<Checkpointer>();
    store->checkpointer_->location = location;
  }
  if (Status prepared = store->prepareSchema(); !prepared.ok()) return prepared.error();
  if (Status prepared = store->prepareStatements(); !prepared.ok()) return prepared.error();
  const std::string readOnlyNotice = kReadOnlyNoticeKeyPrefix + location;
  if (readOnly) {
    store->readOnlyNotice_ = "Saving is off: " + describeFileProblem(EROFS, path.parent_path()) + ", so Brivel shows " +
                             location + " as it was last saved and cannot save changes to it. Make the disk "
                             "writable again, then start Brivel again.";
    DataNotices::shared().set(readOnlyNotice, store->readOnlyNotice_, false);
  } else if (!path.empty()) {
    DataNotices::shared().clear(readOnlyNotice);
  }
  return store;
}

SqliteStore::SqliteStore(sqlite3* db, const Schema& schema)
    : db_(db), entities_(schema.entities()), version_(schema.version().text()) {
  sqlite3_busy_timeout(db_, 5000);
  for (const EntityDescription* entity : entities_) {
    Table table{entity, {}};
    for (std::size_t i = 0; i < entity->properties.size(); ++i) {
      const PropertyDescription& property = entity->properties[i];
      if (property.kind == PropertyKind::ToMany) {
        continue;
      }
      table.columns.push_back({i, false, property.name});
      if (inverseIsList(property)) {
        table.columns.push_back({i, true, property.name + "$position"});
      }
    }
    tables_.push_back(std::move(table));
  }
}

SqliteStore::~SqliteStore() {
  if (checkpointer_) checkpointer_->close();
  for (Table& table : tables_) {
    sqlite3_finalize(table.insert);
    sqlite3_finalize(table.update);
    sqlite3_finalize(table.remove);
  }
  sqlite3_close(db_);
}

Error SqliteStore::sqliteError(long code, const std::string& what) const {
  return storeError(static_cast<ModelStoreError>(code), what + ": " + sqlite3_errmsg(db_));
}

Status SqliteStore::prepareSchema() {
  // A failed read of the file: a file that is not a database, or a disk that is full,
  // read-only or failing (not the file's fault).
  auto readFailure = [this] {
    const int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) == SQLITE_BUSY) {
      // Another program took the file between the open's look for one and its first read.
      const char* file = sqlite3_db_filename(db_, "main");
      return storeError(ModelStoreError::OpenFailed,
                        "The store cannot be opened: another program has " +
                            std::filesystem::path(file != nullptr ? file : "").filename().string() +
                            " open: close that program.");
    }
    if ((code & 0xff) != SQLITE_NOTADB && (code & 0xff) != SQLITE_CORRUPT) {
      return storeError(ModelStoreError::OpenFailed,
                        "The store cannot be opened: " + reasonOf(db_, code, sqlite3_errmsg(db_)) + ".");
    }
    return storeError(ModelStoreError::NotAStore, std::string("The file is not a store: ") + sqlite3_errmsg(db_));
  };

  // The file is only read until it is known to be a store of this version: a file that is
  // refused is left exactly as it was (switching to WAL would rewrite its header and leave
  // -wal and -shm files beside it).
  std::set<std::string> tables;
  {
    Statement list(db_, "SELECT name FROM sqlite_master WHERE type='table'");
    if (!list) {
      return readFailure();
    }
    int status;
    while ((status = sqlite3_step(list.get())) == SQLITE_ROW) {
      tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    }
    if (status != SQLITE_DONE) {
      return readFailure();
    }
  }

  bool isNew = tables.empty();
  if (!isNew) {
    if (tables.count(kMetadataTable) == 0) {
      return storeError(ModelStoreError::NotAStore,
                        "The database holds tables but is not a store of this kind.");
    }
    Statement read(db_, std::string("SELECT value FROM ") + kMetadataTable + " WHERE key=?");
    if (!read) {
      return storeError(ModelStoreError::NotAStore, sqlite3_errmsg(db_));
    }
    sqlite3_bind_text(read.get(), 1, kVersionKey, -1, SQLITE_STATIC);
    std::string stored;
    if (sqlite3_step(read.get()) == SQLITE_ROW && sqlite3_column_text(read.get(), 0)) {
      stored = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 0));
    }
    if (stored != version_) {
      return storeError(ModelStoreError::UnknownSchemaVersion,
                        "The store has schema version \"" + stored + "\"; this program reads " +
                            version_ + " only.");
    }
  }

  // A store read from a read-only disk is already in WAL mode: its journal is only read.
  if (!readOnly_) {
    Statement journal(db_, "PRAGMA journal_mode=WAL");
    if (!journal || sqlite3_step(journal.get()) != SQLITE_ROW) {
      return readFailure();
    }
  }
  if (auto message = execute(db_, "PRAGMA synchronous=FULL")) {
    return storeError(ModelStoreError::OpenFailed, *message);
  }
  // Temporary tables and sorts stay in memory: the temporary folder may be on the full disk.
  if (auto message = execute(db_, "PRAGMA temp_store=MEMORY")) {
    return storeError(ModelStoreError::OpenFailed, *message);
  }
  // A journal that one large save made long is cut back to this when it starts over.
  if (auto message = execute(db_, "PRAGMA journal_size_limit=1048576")) {
    return storeError(ModelStoreError::OpenFailed, *message);
  }

  std::string sql;
  if (isNew) {
    sql += std::string("CREATE TABLE ") + kMetadataTable +
           " (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
    sql += std::string("INSERT INTO ") + kMetadataTable + " VALUES ('" + kVersionKey + "', '" +
           version_ + "');";
  }
  for (const Table& table : tables_) {
    if (tables.count(table.entity->name) != 0) {
      continue;
    }
    sql += "CREATE TABLE " + sqlName(table.entity->name) + " (pk INTEGER PRIMARY KEY";
    for (const Column& column : table.columns) {
      sql += ", " + sqlName(column.name) + " " +
             (column.isPosition ? "INTEGER"
                                : columnType(table.entity->properties[column.property]));
    }
    sql += ");";
  }
  // Read-only, a store with every table needs nothing written (the write fails otherwise, and
  // says why); writable, the empty transaction finds out at once whether the store can be written.
  if (!sql.empty() || !readOnly_) {
    if (auto message = execute(db_, "BEGIN IMMEDIATE;" + sql + "COMMIT;")) {
      const int code = sqlite3_extended_errcode(db_);
      execute(db_, "ROLLBACK");
      return storeError(ModelStoreError::OpenFailed,
                        "The store cannot be set up: " + reasonOf(db_, code, *message) + ".");
    }
  }

  // Existing tables must have every column the schema needs.
  for (const Table& table : tables_) {
    std::set<std::string> columns;
    Statement info(db_, "PRAGMA table_info(" + sqlName(table.entity->name) + ")");
    while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
      columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
    }
    if (columns.count("pk") == 0) {
      return storeError(ModelStoreError::IncompatibleSchema,
                        "The store's table " + table.entity->name + " has no row key.");
    }
    for (const Column& column : table.columns) {
      if (columns.count(column.name) == 0) {
        return storeError(ModelStoreError::IncompatibleSchema,
                          "The store's table " + table.entity->name + " lacks the column " +
                              column.name + ".");
      }
    }
  }
  return {};
}

Status SqliteStore::prepareStatements() {
  for (Table& table : tables_) {
    std::string name = sqlName(table.entity->name);
    std::string insert = "INSERT INTO " + name + " (pk";
    std::string values = ") VALUES (?";
    std::string update = "UPDATE " + name + " SET ";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      insert += ", " + sqlName(table.columns[i].name);
      values += ", ?";
      update += (i ? ", " : "") + sqlName(table.columns[i].name) + "=?";
    }
    insert += values + ")";
    update += " WHERE pk=?";
    std::string remove = "DELETE FROM " + name + " WHERE pk=?";
    if (sqlite3_prepare_v3(db_, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &table.insert,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, update.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &table.update,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, remove.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &table.remove,
                           nullptr) != SQLITE_OK) {
      return sqliteError(static_cast<long>(ModelStoreError::IncompatibleSchema),
                         "The store's table " + table.entity->name + " cannot be written");
    }
  }
  return {};
}

SqliteStore::Table* SqliteStore::table(const EntityDescription& entity) {
  for (Table& table : tables_) {
    if (table.entity == &entity) {
      return &table;
    }
  }
  return nullptr;
}

SqliteStore::ReadRows SqliteStore::readRows(sqlite3* db, const Table& table,
                                            std::optional<std::pair<std::int64_t, std::int64_t>> range) {
  ReadRows read;
  const EntityDescription& entity = *table.entity;
  std::string sql = "SELECT pk";
  for (const Column& column : table.columns) {
    sql += ", " + sqlName(column.name);
  }
  sql += " FROM " + sqlName(entity.name) + (range ? " WHERE pk BETWEEN ?1 AND ?2" : "") + " ORDER BY pk";
  Statement select(db, sql);
  if (!select) {
    read.failed = true;
    return read;
  }
  sqlite3_stmt* row = select.get();
  if (range) {
    sqlite3_bind_int64(row, 1, range->first);
    sqlite3_bind_int64(row, 2, range->second);
    // Room for as many rows as the range has keys (ranges are made where keys lie close), and
    // their links, so that neither list is moved as it grows.
    constexpr std::uint64_t kMostRows = std::uint64_t{1} << 20;
    const std::uint64_t keys = static_cast<std::uint64_t>(range->second) - static_cast<std::uint64_t>(range->first) + 1;
    const auto rows = static_cast<std::size_t>(keys == 0 ? kMostRows : std::min(keys, kMostRows));
    std::size_t links = 0;
    for (const Column& column : table.columns) {
      links += entity.properties[column.property].kind != PropertyKind::Attribute && !column.isPosition ? 1 : 0;
    }
    read.models.reserve(rows);
    read.links.reserve(rows * links);
  }
  // Every attribute has a column, so new objects start without their initial values and
  // each is filled once from its row.
  MaterializingScope scope;
  int status;
  while ((status = sqlite3_step(row)) == SQLITE_ROW) {
    std::shared_ptr<PersistentModel> model = entity.makeEmpty();
    ModelAccess::setPrimaryKey(*model, sqlite3_column_int64(row, 0));
    int index = 1;
    for (const Column& column : table.columns) {
      const PropertyDescription& property = entity.properties[column.property];
      if (property.kind == PropertyKind::Attribute) {
        ModelAccess::value(*model, column.property) = readAttribute(row, index, property);
      } else if (!column.isPosition && sqlite3_column_type(row, index) != SQLITE_NULL) {
        // The list position, when there is one, is the next column.
        std::int64_t position = 0;
        if (&column != &table.columns.back() && (&column)[1].isPosition) {
          position = sqlite3_column_int64(row, index + 1);
        }
        read.links.push_back({read.models.size(), column.property, sqlite3_column_int64(row, index), position});
      }
      ++index;
    }
    read.models.push_back(std::move(model));
  }
  read.failed = status != SQLITE_DONE;
  return read;
}

std::vector<SqliteStore::ReadRows> SqliteStore::readTable(const Table& table) {
  // Below this many rows a range is not worth a connection of its own.
  constexpr std::uint64_t kRowsPerRange = 8192;
  constexpr std::uint64_t kMostRanges = 4;
  // The extent of the keys (two lookups, not a count): keys are given in order, so it is
  // about the number of rows. Keys may be anywhere in the 64-bit range, negative ones too, so
  // the distance from the first to the last is taken without sign: it may exceed the largest
  // signed key.
  std::int64_t first = 0;
  std::uint64_t span = 0;  // the last key less the first
  std::uint64_t count = 0;
  if (checkpointer_) {
    Statement extent(db_, "SELECT min(pk), max(pk) FROM " + sqlName(table.entity->name));
    if (extent && sqlite3_step(extent.get()) == SQLITE_ROW && sqlite3_column_type(extent.get(), 0) != SQLITE_NULL) {
      first = sqlite3_column_int64(extent.get(), 0);
      span = static_cast<std::uint64_t>(sqlite3_column_int64(extent.get(), 1)) - static_cast<std::uint64_t>(first);
      count = span / kRowsPerRange >= kMostRanges ? kMostRanges : (span + 1) / kRowsPerRange;
    }
  }
  if (count < 2) {
    std::vector<ReadRows> whole;
    whole.push_back(readRows(db_, table, std::nullopt));
    return whole;
  }
  // Key ranges of about equal width, together [first, first + span].
  struct Job {
    std::string location;
    const Table* table = nullptr;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<ReadRows> read;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::size_t connected = 0;  // helpers with a connection of their own open
    bool over = false;          // every range is read: no helper opens a connection after this

    // Reads ranges not taken yet on `db` until none is left.
    void take(sqlite3* db) {
      for (std::size_t i; (i = next++) < ranges.size();) {
        ReadRows rows = readRows(db, *table, ranges[i]);
        std::lock_guard lock(mutex);
        read[i] = std::move(rows);
        ++done;
        finished.notify_all();
      }
    }
  };
  auto job = std::make_shared<Job>();
  job->location = checkpointer_->location;
  job->table = &table;
  // Offsets from the first key, unsigned so that none wraps; each range's keys are the first
  // key plus its offsets, which lie within the extent and so within the signed range.
  const std::uint64_t width = span / count + 1;
  const auto key = [first](std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset);
  };
  for (std::uint64_t offset = 0;; offset += width) {
    const std::uint64_t left = span - offset;
    job->ranges.emplace_back(key(offset), key(offset + std::min(left, width - 1)));
    if (left < width) break;
  }
  job->read.resize(job->ranges.size());
  // Helpers from the shared pool, each with a connection of its own; this thread reads what
  // they have not taken, so the load never waits for a helper that has not started.
  for (std::size_t helper = 1; helper < job->ranges.size(); ++helper) {
    DispatchQueue::global(QoS::UserInitiated)->async([job] {
      {
        std::lock_guard lock(job->mutex);
        if (job->over || job->next >= job->ranges.size()) return;
        ++job->connected;
      }
      if (Connection db = openFile(job->location, SQLITE_OPEN_READWRITE)) {
        job->take(db.get());
      }  // else the loading thread reads its ranges
      std::lock_guard lock(job->mutex);
      --job->connected;
      job->finished.notify_all();
    });
  }
  job->take(db_);
  // The load ends once every range is read and every helper's connection is closed: none
  // outlives it (the file may be removed right after, as a journal's copy is).
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done == job->ranges.size() && job->connected == 0; });
  job->over = true;
  return std::move(job->read);
}

Status SqliteStore::load(ModelContext& context) {
  // The rows of every table as read, kept until every table is in: their to-one links are
  // made from them in place, each naming its object by its place in its registry.
  struct TableRead {
    const std::vector<std::shared_ptr<PersistentModel>>* rows;  // the entity's registry
    std::vector<ReadRows> ranges;
  };
  std::vector<TableRead> read;
  read.reserve(tables_.size());

  // Every registry first: references to them stay valid while rows are added.
  for (const Table& table : tables_) {
    ModelAccess::registryOf(context, *table.entity);
  }
  for (Table& table : tables_) {
    const EntityDescription& entity = *table.entity;
    TableRead& done = read.emplace_back(TableRead{&ModelAccess::registryOf(context, entity), readTable(table)});
    std::size_t count = 0;
    for (const ReadRows& range : done.ranges) {
      if (range.failed) {
        return sqliteError(static_cast<long>(ModelStoreError::IncompatibleSchema),
                           "The store's table " + entity.name + " cannot be read");
      }
      count += range.models.size();
    }
    ModelAccess::reserveRegistry(context, entity, count);
    for (ReadRows& range : done.ranges) {
      // Rows come in key order, so they go at the end of the registry in one run; a link's
      // row becomes the place of its object there.
      const std::size_t first = ModelAccess::registerLoadedRun(context, range.models);
      if (first != static_cast<std::size_t>(-1)) {
        for (ReadLink& link : range.links) link.row += first;
      } else {
        for (ReadLink& link : range.links) {
          const auto* model = ModelAccess::registered(context, entity, ModelAccess::primaryKey(*range.models[link.row]));
          link.row = static_cast<std::size_t>(model - done.rows->data());
        }
      }
      range.models = {};
    }
  }

  // How many members each list gets, so that each is laid out once at its size (with room for
  // the adds after the load): a long list grown one member at a time would be moved to new
  // memory at each growth.
  struct ListHash {
    std::size_t operator()(const std::pair<PersistentModel*, std::size_t>& list) const {
      return std::hash<const void*>()(list.first) ^ (list.second * 0x9e3779b97f4a7c15ULL);
    }
  };
  std::unordered_map<std::pair<PersistentModel*, std::size_t>, std::size_t, ListHash> members;
  for (const TableRead& table : read) {
    for (const ReadRows& range : table.ranges) {
      for (const ReadLink& link : range.links) {
        const PersistentModel& model = *(*table.rows)[link.row];
        const PropertyDescription& property = model.entity().properties[link.property];
        const std::size_t inverse = ModelAccess::inverseIndex(model, link.property);
        if (property.destination().properties[inverse].kind != PropertyKind::ToMany) continue;
        if (const auto* target = ModelAccess::registered(context, property.destination(), link.targetKey)) {
          ++members[{target->get(), inverse}];
        }
      }
    }
  }
  for (const auto& [list, count] : members) {
    auto& held = ModelAccess::list(*list.first, list.second);
    held.reserve(withRoomToGrow(held.size() + count));
  }
  members = {};

  // Lists whose members arrived out of their stored order (rows come in key order).
  std::vector<std::pair<PersistentModel*, std::size_t>> unordered;
  for (const TableRead& table : read) {
    for (const ReadRows& range : table.ranges) {
      for (const ReadLink& link : range.links) {
        const std::shared_ptr<PersistentModel>& self = (*table.rows)[link.row];
        PersistentModel* model = self.get();
        const PropertyDescription& property = model->entity().properties[link.property];
        const std::shared_ptr<PersistentModel>* target =
            ModelAccess::registered(context, property.destination(), link.targetKey);
        if (target == nullptr) {
          // A link to a row that is gone: dropped, and written back cleared at the next save.
          ModelAccess::noteChanged(context, model);
          continue;
        }
        ModelAccess::setTarget(*model, link.property, *target);
        ModelAccess::position(*model, link.property) = link.position;
        std::size_t inverse = ModelAccess::inverseIndex(*model, link.property);
        if ((*target)->entity().properties[inverse].kind == PropertyKind::ToMany) {
          auto& list = ModelAccess::list(**target, inverse);
          if (!list.empty() && ModelAccess::position(*list.back(), link.property) > link.position &&
              (unordered.empty() || unordered.back() != std::pair(target->get(), inverse))) {
            unordered.emplace_back(target->get(), inverse);
          }
          list.push_back(self);
        } else {
          ModelAccess::setTarget(**target, inverse, self);
        }
      }
    }
  }
  read.clear();
  std::sort(unordered.begin(), unordered.end());
  unordered.erase(std::unique(unordered.begin(), unordered.end()), unordered.end());
  for (const auto& [owner, property] : unordered) {
    auto& list = ModelAccess::list(*owner, property);
    std::size_t inverse = ModelAccess::inverseIndex(*owner, property);
    // Sorted as (position, arrival) pairs side by side, each member read once, rather than by
    // reading two members for every comparison: equal positions keep their arrival order.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(ModelAccess::position(*list[i], inverse), i);
    std::sort(order.begin(), order.end());
    PersistentModel::ModelList sorted;
    sorted.reserve(withRoomToGrow(list.size()));
    for (const auto& [position, i] : order) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
  }
  // Rows left without an owner are deleted by the next save.
  for (const Table& table : tables_) {
    const EntityDescription& entity = *table.entity;
    if (entity.ownerRelationship.empty()) {
      continue;
    }
    auto owner = entity.indexOf(entity.ownerRelationship);
    if (!owner) {
      continue;
    }
    for (const auto& model : ModelAccess::registeredModels(context, entity)) {
      if (!ModelAccess::hasTarget(*model, *owner)) {
        ModelAccess::noteChanged(context, model.get());
      }
    }
  }
  return {};
}

SqliteStore::Difference SqliteStore::compareTable(sqlite3* copy, const Table& table) {
  // Both files read side by side in key order (the tables' own order): no sort, so nothing
  // needs temporary storage, which may be on the full disk.
  std::string sql = "SELECT pk";
  for (const Column& column : table.columns) sql += ", " + sqlName(column.name);
  sql += " FROM " + sqlName(table.entity->name) + " ORDER BY pk";
  Difference difference;
  // The message of a failure read at once, before anything else runs on the connection.
  auto failed = [&](sqlite3* db, const char* which) {
    difference.failure = storeError(
        ModelStoreError::IncompatibleSchema,
        "The " + std::string(which) + "'s table " + table.entity->name + " cannot be read: " +
            reasonOf(db, sqlite3_extended_errcode(db), sqlite3_errmsg(db)) + ".");
    return difference;
  };
  Statement kept(copy, sql), saved(db_, sql);
  if (!kept) return failed(copy, "copy");
  if (!saved) return failed(db_, "store");
  int inKept = sqlite3_step(kept.get()), inSaved = sqlite3_step(saved.get());
  while (inKept == SQLITE_ROW || inSaved == SQLITE_ROW) {
    const std::int64_t keptKey = inKept == SQLITE_ROW ? sqlite3_column_int64(kept.get(), 0) : 0;
    const std::int64_t savedKey = inSaved == SQLITE_ROW ? sqlite3_column_int64(saved.get(), 0) : 0;
    if (inKept == SQLITE_ROW && (inSaved != SQLITE_ROW || keptKey < savedKey)) {
      difference.added.push_back(keptKey);
      inKept = sqlite3_step(kept.get());
    } else if (inKept != SQLITE_ROW || savedKey < keptKey) {
      difference.gone.push_back(savedKey);
      inSaved = sqlite3_step(saved.get());
    } else {
      if (!sameRow(kept.get(), saved.get())) difference.differing.push_back(keptKey);
      inKept = sqlite3_step(kept.get());
      inSaved = sqlite3_step(saved.get());
    }
  }
  if (inKept != SQLITE_DONE) return failed(copy, "copy");
  if (inSaved != SQLITE_DONE) return failed(db_, "store");
  return difference;
}

Status SqliteStore::loadAsUnsaved(ModelContext& context, const std::filesystem::path& copy, const Schema& schema) {
  std::vector<Difference> differences;
  {
    auto kept = SqliteStore::open(copy, schema);
    if (!kept.ok()) return kept.error();
    if (Status loaded = (*kept)->load(context); !loaded.ok()) return loaded;
    for (const Table& table : tables_) {
      differences.push_back(compareTable((*kept)->db_, table));
      if (differences.back().failure) return *differences.back().failure;
    }
  }  // The copy is closed here: no connection to it outlives the load.
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    const EntityDescription& entity = *tables_[i].entity;
    const Difference& difference = differences[i];
    for (std::int64_t key : difference.differing) {
      if (const auto* model = ModelAccess::registered(context, entity, key)) ModelAccess::noteChanged(context, model->get());
    }
    for (std::int64_t key : difference.added) {
      if (const auto* model = ModelAccess::registered(context, entity, key)) {
        ModelAccess::setPersisted(**model, false);
        ModelAccess::noteChanged(context, model->get());
      }
    }
    MaterializingScope scope;
    for (std::int64_t key : difference.gone) {
      std::shared_ptr<PersistentModel> model = entity.makeEmpty();
      ModelAccess::setPrimaryKey(*model, key);
      ModelAccess::registerLoaded(context, model);
      ModelAccess::setDeleted(*model);
      ModelAccess::noteChanged(context, model.get());
    }
  }
  return {};
}

Status SqliteStore::bindRow(sqlite3_stmt* statement, const Table& table,
                                          PersistentModel& model, int firstIndex) {
  int index = firstIndex;
  for (const Column& column : table.columns) {
    const PropertyDescription& property = table.entity->properties[column.property];
    int status;
    if (property.kind == PropertyKind::Attribute) {
      status = bindAttribute(statement, index, ModelAccess::value(model, column.property));
    } else {
      std::shared_ptr<PersistentModel> target = ModelAccess::target(model, column.property);
      bool linked = target && !target->isDeleted() &&
                    ModelAccess::context(*target) == ModelAccess::context(model);
      if (!linked) {
        status = sqlite3_bind_null(statement, index);
      } else if (column.isPosition) {
        status = sqlite3_bind_int64(statement, index,
                                    ModelAccess::position(model, column.property));
      } else {
        status = sqlite3_bind_int64(statement, index, ModelAccess::primaryKey(*target));
      }
    }
    if (status != SQLITE_OK) {
      return sqliteError(static_cast<long>(ModelStoreError::SaveFailed), "Cannot write a row");
    }
    ++index;
  }
  return {};
}

Status SqliteStore::write(const std::vector<PersistentModel*>& models, const std::function<bool(SaveStep)>& fault) {
  auto injected = [](const char* step) {
    return storeError(ModelStoreError::InjectedFault,
                      std::string("The save was made to fail at ") + step + ".");
  };
  auto rollback = [this] { execute(db_, "ROLLBACK"); };

  if (fault && fault(SaveStep::BeginTransaction)) {
    return injected("the start of the transaction");
  }
  if (auto message = execute(db_, "BEGIN IMMEDIATE")) {
    return storeError(ModelStoreError::SaveFailed, reasonOf(db_, sqlite3_extended_errcode(db_), "the save cannot start: " + *message));
  }
  // A save cut short by an exception (memory running out) leaves no transaction open behind it;
  // SQLite's own call allocates nothing of ours while the exception unwinds.
  struct OpenTransaction {
    sqlite3* db;
    ~OpenTransaction() {
      if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } unfinished{db_};
  for (PersistentModel* model : models) {
    bool persisted = ModelAccess::isPersisted(*model);
    if (model->isDeleted() && !persisted) {
      continue;  // made and deleted between two saves: never stored
    }
    if (fault && fault(SaveStep::WriteRow)) {
      rollback();
      return injected("a row");
    }
    Table* table = this->table(model->entity());
    if (table == nullptr) {
      rollback();
      return storeError(ModelStoreError::SaveFailed,
                        "The store has no table for " + model->entity().name + ".");
    }
    sqlite3_stmt* statement;
    Status bound;
    if (model->isDeleted()) {
      statement = table->remove;
      sqlite3_bind_int64(statement, 1, ModelAccess::primaryKey(*model));
    } else if (!persisted) {
      statement = table->insert;
      sqlite3_bind_int64(statement, 1, ModelAccess::primaryKey(*model));
      bound = bindRow(statement, *table, *model, 2);
    } else {
      statement = table->update;
      bound = bindRow(statement, *table, *model, 1);
      sqlite3_bind_int64(statement, static_cast<int>(table->columns.size()) + 1,
                         ModelAccess::primaryKey(*model));
    }
    int status = bound.ok() ? sqlite3_step(statement) : SQLITE_ERROR;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!bound.ok() || status != SQLITE_DONE) {
      Error failure = !bound.ok() ? bound.error()
                                  : storeError(ModelStoreError::SaveFailed,
                                         reasonOf(db_, sqlite3_extended_errcode(db_), "a " + model->entity().name + " cannot be written: " +
                                                                            sqlite3_errmsg(db_)));
      rollback();
      return failure;
    }
  }
  if (fault && fault(SaveStep::Commit)) {
    rollback();
    return injected("the commit");
  }
  if (auto message = execute(db_, "COMMIT")) {
    const int code = sqlite3_extended_errcode(db_);
    rollback();
    return storeError(ModelStoreError::SaveFailed, reasonOf(db_, code, "the save cannot be committed: " + *message));
  }
  return {};
}

Status SqliteStore::checkpoint() {
  // Copies what the journal holds into the store and empties the journal, so that the store
  // file alone holds the data. A reader or a busy disk only makes it wait for the next time.
  int logged = 0, copied = 0;
  const int status = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
  if (status != SQLITE_OK) {
    return storeError(ModelStoreError::SaveFailed,
                      reasonOf(db_, sqlite3_extended_errcode(db_), std::string("the store's journal cannot be copied into it: ") +
                                                                     sqlite3_errmsg(db_)));
  }
  if (logged != copied) {
    return storeError(ModelStoreError::SaveFailed, "the store's journal could not be copied into it whole");
  }
  return {};
}

void SqliteStore::checkpointSoon() {
  if (!checkpointer_ || checkpointer_->pending.exchange(true)) return;
  try {
    checkpointer_->queue->asyncAfter(std::chrono::milliseconds(300), [checkpointer = checkpointer_] { checkpointer->run(); });
  } catch (const std::bad_alloc&) {
    checkpointer_->pending = false;  // the next save asks again
    throw;
  }
}

namespace {

// FNV-1a over the bytes of every row of every table (by name, rows by key), with each value's
// type and length, so that no two different contents read alike by accident of layout.
std::optional<std::string> digestOf(sqlite3* db) {
  std::vector<std::string> tables;
  {
    Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    if (!list) return std::nullopt;
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    }
  }
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  for (const std::string& table : tables) {
    mix(table.data(), table.size() + 1);
    Statement rows(db, "SELECT * FROM " + sqlName(table) + " ORDER BY rowid");
    if (!rows) return std::nullopt;
    int status;
    while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(rows.get());
      for (int c = 0; c < columns; ++c) {
        const int type = sqlite3_column_type(rows.get(), c);
        const void* data = type == SQLITE_BLOB ? sqlite3_column_blob(rows.get(), c)
                                               : static_cast<const void*>(sqlite3_column_text(rows.get(), c));
        const int size = sqlite3_column_bytes(rows.get(), c);
        mix(&type, sizeof type);
        mix(&size, sizeof size);
        if (data != nullptr && size > 0) mix(data, static_cast<size_t>(size));
      }
    }
    if (status != SQLITE_DONE) return std::nullopt;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

Status backup(sqlite3* from, sqlite3* to, const std::string& what) {
  sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
  if (copy == nullptr) {
    return storeError(ModelStoreError::SaveFailed, what + ": " + sqlite3_errmsg(to));
  }
  const int stepped = sqlite3_backup_step(copy, -1);
  const int finished = sqlite3_backup_finish(copy);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    return storeError(ModelStoreError::SaveFailed,
                      reasonOf(to, sqlite3_extended_errcode(to), what + ": " + sqlite3_errmsg(to)));
  }
  return {};
}

}  // namespace

namespace {

// Copies what `from` holds as saved into a new store file at `file` (replaced when it exists).
Status copyInto(sqlite3* from, const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(file.string() + suffix, ignored);
  Connection copy = openFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (copy == nullptr) {
    return storeError(ModelStoreError::SaveFailed, "A copy of the store cannot be made at " + file.string() + ".");
  }
  return backup(from, copy.get(), "The store cannot be copied to " + file.string());
}

}  // namespace

Status SqliteStore::copySavedTo(const std::filesystem::path& file) { return copyInto(db_, file); }

Status SqliteStore::copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  Connection db = openFile(from, SQLITE_OPEN_READWRITE);
  if (db == nullptr) return storeError(ModelStoreError::OpenFailed, "The store file " + from.string() + " cannot be opened.");
  return copyInto(db.get(), to);
}

std::optional<std::int64_t> SqliteStore::largestKeyIn(const std::filesystem::path& file, const std::string& table) {
  Connection db = openFile(file, SQLITE_OPEN_READWRITE);
  if (db == nullptr) return std::nullopt;
  Statement select(db.get(), "SELECT max(pk) FROM " + sqlName(table));
  if (!select || sqlite3_step(select.get()) != SQLITE_ROW || sqlite3_column_type(select.get(), 0) == SQLITE_NULL) {
    return std::nullopt;
  }
  return sqlite3_column_int64(select.get(), 0);
}

std::string SqliteStore::savedContentDigest() { return digestOf(db_).value_or(std::string()); }

std::optional<std::string> SqliteStore::savedContentDigestOf(const std::filesystem::path& store) {
  // Reading a store whose journal lost saves would take what is left as saved, and closing the
  // connection would copy it into the store file: that store is read by nobody until its open
  // has told the user.
  if (damagedLog(store)) return std::nullopt;
  Connection db = openFile(store, SQLITE_OPEN_READWRITE);
  if (db == nullptr) return std::nullopt;
  return digestOf(db.get());
}

bool SqliteStore::isWholeFile(const std::filesystem::path& file) {
  Connection db = openFile(file, SQLITE_OPEN_READWRITE);
  if (db == nullptr) return false;
  Statement check(db.get(), "PRAGMA integrity_check(1)");
  if (!check || sqlite3_step(check.get()) != SQLITE_ROW) return false;
  const unsigned char* answer = sqlite3_column_text(check.get(), 0);
  return answer != nullptr && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
}

Status SqliteStore::replaceContent(const std::filesystem::path& store, const std::filesystem::path& copy) {
  Connection from = openFile(copy, SQLITE_OPEN_READWRITE);
  Connection to = from ? openFile(store, SQLITE_OPEN_READWRITE) : nullptr;
  Status replaced = from && to ? backup(from.get(), to.get(), "The saved changes cannot be put back into " + store.string())
                               : storeError(ModelStoreError::OpenFailed,
                                            "The store at " + store.string() + " or its copy cannot be opened.");
  if (to != nullptr) sqlite3_wal_checkpoint_v2(to.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return replaced;
}

Status SqliteStore::settleFile(const std::filesystem::path& file) {
  auto failed = [&](const std::string& why) {
    return storeError(ModelStoreError::SaveFailed, "The copy " + file.string() + " could not be written whole: " + why + ".");
  };
  {
    Connection db = openFile(file, SQLITE_OPEN_READWRITE);
    if (db == nullptr) return failed("it cannot be opened");
    // A connection finds the file's journal when it first reads the file.
    int logged = 0, copied = 0;
    if (sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied) != SQLITE_OK) {
      return failed(reasonOf(db.get(), sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get())));
    }
    if (logged != copied) return failed("its journal could not be copied into it");
  }  // The last connection removes the emptied journal.
  struct stat seen {};
  if (::stat((file.string() + "-wal").c_str(), &seen) == 0 && seen.st_size > 0) {
    return failed("its journal is still beside it");
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(std::strerror(errno));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return failed(std::strerror(error));
  return {};
}

}  // namespace platform::data_internal
