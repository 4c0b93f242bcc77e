/*
 * Records the current report's custom keys, log lines and non-fatal errors as record lines in its
 * files, and runs all file work one piece at a time under a single recursive logging lock. Key
 * writes append to the incremental file. Once the counter reaches the storage's limit, or a
 * removal is written, compaction merges both files through CRUserLoggingGetCompactedKVEntries into
 * a new compacted file that is renamed into place. Log and error writes go through
 * CRUserLoggingWriteAndCheckABFiles: it appends to the pair's active file, then
 * CRUserLoggingCheckAndSwapABFiles empties the other file and switches to it once the active one
 * is full. Active paths are read and swapped under a separate A/B lock. Queued work is drained by
 * whoever takes the logging lock next, so every write first runs the work handed in before it.
 */
#include "crash-reporting/reports/user_logging.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <ctime>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "crash-reporting/core/file.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/section_reader.h"
#include "crash-reporting/reports/file_manager.h"
#include "platform/dispatch/queue.h"
#include "platform/process_state/process_state.h"
#include "platform/foundation/text.h"

namespace {

// Guards the active path of every A/B pair.
std::mutex& abLock() {
  // A function-local static, so the mutex is built on first use, whatever the order of static
  // initialisation.
  static std::mutex lock;
  return lock;
}

// Held by every piece of logging work, on the caller's thread or in a block of the logging
// queue, so that no two of them touch the files at once. A write takes it on the calling
// thread instead of hopping onto the queue and back.
std::recursive_mutex& loggingLock() {
  // Recursive because locked work re-enters it: a key write calls compaction, and an A/B write
  // calls the swap check, and both take this lock again.
  static std::recursive_mutex lock;
  return lock;
}

// Work queued for the logging queue and not yet run, oldest first (under the logging lock).
// Whoever takes the lock next runs it first, the queue's block or a write on its caller's
// thread, so work runs in the order it was handed in.
std::deque<std::function<void()>>& queuedWork() {
  static std::deque<std::function<void()>> work;
  // A process-state reset drops the work still pending, under the logging lock so it cannot race a
  // drain.
  platform::addProcessStateReset(+[] {
    std::lock_guard lock(loggingLock());
    queuedWork().clear();
  });
  return work;
}

// Must run under the logging lock. It loops until the deque is empty, so work queued while
// draining also runs in this pass.
void runQueuedWork() {
  auto& queue = queuedWork();
  while (!queue.empty()) {
    // Moved out and popped before it runs. If the work calls a write that drains again through the
    // re-entrant lock, the inner drain cannot run this item a second time.
    const std::function<void()> next = std::move(queue.front());
    queue.pop_front();
    next();
  }
}

// Read at the write and rename steps of every compaction; stays None unless a test sets it.
std::atomic<CRCompactionFault> gCompactionFault{CRCompactionFault::None};

// Writes `content` beside `path` and renames it over `path`: readers see the old file or the
// new one, never a part. (Not synced to disk: it guards against the app dying, not the power.)
bool replaceFile(const char* path, const std::string& content) {
  const std::string temporary = std::string(path) + ".tmp";
  // O_TRUNC empties any temporary left from an earlier failed attempt.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A Write fault skips the write and counts as a failure, but the descriptor is still closed.
  bool ok = gCompactionFault.load() != CRCompactionFault::Write && CRWriteAll(fd, content);
  // A failed close counts as a failed write.
  if (::close(fd) != 0) ok = false;
  // On any failure the temporary is removed and `path` is left as it was.
  if (ok && gCompactionFault.load() != CRCompactionFault::Rename && ::rename(temporary.c_str(), path) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// Capacity of the backtrace buffer; deeper stacks are cut to this many frames.
constexpr int kMaxErrorFrames = 128;

// At most `maxBytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string utf8Prefix(const std::string& text, size_t maxBytes) {
  // Index maxBytes is in range here because the text is longer than maxBytes.
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The "kv" objects of one file; an empty list for a missing file, nullopt for one that
// exists and cannot be read.
std::optional<std::vector<nlohmann::json>> readKVFile(const char* path) {
  struct stat info;
  // A missing file is an empty list. Any other stat failure, or a path that is not a regular file,
  // gives nullopt.
  const bool found = ::stat(path, &info) == 0;
  if (!found && errno == ENOENT) return std::vector<nlohmann::json>{};
  auto sections = found && S_ISREG(info.st_mode) ? CRFileReadSections(path, false) : std::nullopt;
  if (!sections) {
    CRLogWarning("Unable to read file %s\n", path);
    return std::nullopt;
  }
  std::vector<nlohmann::json> entries;
  for (auto& section : *sections) {
    // Sections that are not objects, or have no object under "kv", are skipped without a warning.
    if (!section.is_object()) continue;
    const auto kv = section.find("kv");
    if (kv != section.end() && kv->is_object()) entries.push_back(std::move(*kv));
  }
  return entries;
}

// Keys in the order of their latest write.
class RecencyOrderedSet {
 public:
  // An overwrite leaves a hole in the old slot and appends a new one, so order follows the latest
  // write; a nullopt value only removes. Example: set a, set b, set a leaves slots [hole, b, a],
  // and entries are b, a.
  void set(const std::string& key, std::optional<std::string> value) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
      slots_[found->second].reset();
      index_.erase(found);
    }
    if (!value) return;
    index_.emplace(key, slots_.size());
    slots_.emplace_back(std::make_pair(key, std::move(*value)));
  }

  // Skips the holes; the reserve uses the live count, which is index_'s size.
  CRKeyValuePairs entries() const {
    CRKeyValuePairs out;
    out.reserve(index_.size());
    for (const auto& slot : slots_) {
      if (slot) out.emplace_back(slot->first, slot->second);
    }
    return out;
  }

 private:
  // One slot per write in write order; a hole marks a key overwritten or removed since.
  std::vector<std::optional<std::pair<std::string, std::string>>> slots_;
  // Key to its live slot in slots_; only live keys are present.
  std::unordered_map<std::string, size_t> index_;
};

// The pointer is into `object` and stays valid only while that object does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string jsonString(const std::string& text) {
  // Gives a quoted JSON string literal. The replace handler puts U+FFFD in place of invalid UTF-8
  // instead of throwing, and ensure_ascii false keeps other characters as they are.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A removal is written with a null value; readers accept a null value only from the incremental
// file.
void writeKVRecord(CRFile* file, const char* key, const char* value) {
  CRFileWriteSectionStart(file, "kv");
  CRFileWriteHashStart(file);
  CRFileWriteHashEntryHexEncodedString(file, "key", key);
  CRFileWriteHashEntryHexEncodedString(file, "value", value);
  CRFileWriteHashEnd(file);
  CRFileWriteSectionEnd(file);
}

void writeInfo(CRFile* file, const char* key, const std::map<std::string, platform::PlistValue>& info) {
  // An empty map writes nothing, not even the key.
  if (info.empty()) return;
  CRFileWriteHashKey(file, key);
  CRFileWriteArrayStart(file);
  // Pairs come in std::map key order. A value with no description (null) is dropped, and each kept
  // pair becomes a two-element array.
  for (const auto& [name, value] : info) {
    const auto description = CRUserLoggingDescription(value);
    if (!description) continue;
    CRFileWriteArrayStart(file);
    CRFileWriteArrayEntryHexEncodedString(file, name.c_str());
    CRFileWriteArrayEntryHexEncodedString(file, description->c_str());
    CRFileWriteArrayEnd(file);
  }
  CRFileWriteArrayEnd(file);
}

}  // namespace

std::optional<std::string> CRUserLoggingDescription(const platform::PlistValue& value) {
  using Kind = platform::PlistValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return std::nullopt;
    case Kind::String:
      return *value.asString();
    case Kind::Boolean:
      return *value.asBool() ? "1" : "0";
    case Kind::Integer:
      return std::to_string(*value.asInteger());
    case Kind::UnsignedInteger:
      return std::to_string(*value.asUnsignedInteger());
    case Kind::Real: {
      std::string text = platform::doubleDescription(*value.asReal());
      // Drops a trailing ".0" so 3.0 reads "3" while 3.5 stays "3.5"; the size check leaves a bare
      // ".0" alone.
      if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
      return text;
    }
    case Kind::Date: {
      // The cast drops fractional seconds.
      const time_t seconds = static_cast<time_t>(value.asDate()->timeIntervalSince1970());
      struct tm utc;
      gmtime_r(&seconds, &utc);
      char text[40];
      // The fixed format takes 25 characters, well within the 40-byte buffer.
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
      return std::string(text);
    }
    // Every other kind uses the value's stream operator.
    default: {
      std::ostringstream text;
      text << value;
      return text.str();
    }
  }
}

CRUserLoggingKVStorage* CRUserLoggingUserKVStorage() {
  // Null until the read-only context exists.
  return crReadOnlyContext ? &crReadOnlyContext->logging.userKVStorage : nullptr;
}

CRUserLoggingKVStorage* CRUserLoggingInternalKVStorage() {
  return crReadOnlyContext ? &crReadOnlyContext->logging.internalKVStorage : nullptr;
}

void CRUserLoggingSetCompactionFault(CRCompactionFault fault) {
  // Registers a reset that puts the fault back to None, so a set fault does not outlive a
  // process-state reset.
  platform::addProcessStateReset(+[] { gCompactionFault.store(CRCompactionFault::None); });
  gCompactionFault.store(fault);
}

void CRUserLoggingRunExclusive(const std::function<void()>& work) {
  std::lock_guard lock(loggingLock());
  // Earlier queued work runs first, keeping handover order.
  runQueuedWork();
  work();
}

void CRUserLoggingRunOnQueueAsync(std::function<void()> work) {
  const auto queue = CRContextLoggingQueue();
  // Without a queue the work runs at once on the caller, in its turn under the lock.
  if (!queue) {
    CRUserLoggingRunExclusive(work);
    return;
  }
  {
    std::lock_guard lock(loggingLock());
    // Pushed under the lock, so the deque's order is handover order.
    queuedWork().push_back(std::move(work));
  }
  // Each push posts a block, but the block may find the deque empty when a write on another thread
  // has drained it already.
  queue->async([] {
    std::lock_guard lock(loggingLock());
    runQueuedWork();
  });
}

void CRUserLoggingRecordUserKeyValue(const std::optional<std::string>& key, const std::optional<std::string>& value) {
  // All recording entry points return silently before the context is ready.
  if (!CRContextIsReady()) return;
  CRUserLoggingRecordKeyValue(key, value, &crReadOnlyContext->logging.userKVStorage,
                              &crWritableContext->logging.userKVCount);
}

void CRUserLoggingRecordUserKeysAndValues(const CRKeyValues& keysAndValues) {
  if (!CRContextIsReady()) return;
  CRUserLoggingRecordKeysAndValues(keysAndValues, &crReadOnlyContext->logging.userKVStorage,
                                   &crWritableContext->logging.userKVCount);
}

void CRRecordInternalKeyValue(const std::optional<std::string>& key, const std::optional<std::string>& value) {
  if (!CRContextIsReady()) return;
  CRUserLoggingRecordKeyValue(key, value, &crReadOnlyContext->logging.internalKVStorage,
                              &crWritableContext->logging.internalKVCount);
}

void CRUserLoggingWriteInternalKeyValue(const std::string& key, const std::string& value) {
  // Checks only that both contexts exist, not readiness, so it can write during start-up; it never
  // forces compaction.
  if (crReadOnlyContext == nullptr || crWritableContext == nullptr) return;
  CRUserLoggingWriteKeysAndValues({{key, value}}, &crReadOnlyContext->logging.internalKVStorage,
                                  &crWritableContext->logging.internalKVCount, false);
}

void CRUserLoggingRecordKeyValue(const std::optional<std::string>& key, const std::optional<std::string>& value,
                                 const CRUserLoggingKVStorage* storage, uint32_t* counter) {
  // A missing key is rejected, while a missing value passes on as a removal.
  if (!key) {
    CRLogWarning("User provided bad key\n");
    return;
  }
  CRUserLoggingRecordKeysAndValues({{*key, value}}, storage, counter);
}

void CRUserLoggingRecordKeysAndValues(const CRKeyValues& keysAndValues, const CRUserLoggingKVStorage* storage,
                                      uint32_t* counter) {
  if (!CRContextIsReady()) return;
  if (keysAndValues.empty()) {
    CRLogWarning("User provided empty key/value dictionary\n");
    return;
  }
  bool hasRemoval = false;
  // Any removal forces compaction, so removed keys are merged out of the files at once.
  for (const auto& entry : keysAndValues) hasRemoval = hasRemoval || !entry.second;
  CRUserLoggingWriteKeysAndValues(keysAndValues, storage, counter, hasRemoval);
}

void CRUserLoggingWriteKeysAndValues(const CRKeyValues& keysAndValues, const CRUserLoggingKVStorage* storage,
                                     uint32_t* counter, bool forceCompaction) {
  if (storage == nullptr || counter == nullptr) {
    CRLogError("Bad parameters\n");
    return;
  }
  std::lock_guard lock(loggingLock());
  // Queued work handed in earlier is written before this write's records.
  runQueuedWork();
  CRFile file;
  // When the open fails the counter is not touched.
  if (!CRFileInit(&file, storage->incrementalPath, true)) {
    CRLogError("Unable to open k-v file\n");
    return;
  }
  for (const auto& [key, value] : keysAndValues) writeKVRecord(&file, key.c_str(), value ? value->c_str() : nullptr);
  // The counter then grows by the number of pairs, removals included. Example: at 9 with a limit
  // of 10, a write of 2 pairs makes 11, so compaction runs and, if it succeeds, the counter
  // returns to 0.
  CRFileShut(&file);
  *counter += static_cast<uint32_t>(keysAndValues.size());
  // Compacted at once, in this write's turn: the next write would run it first anyway.
  // A failed compaction keeps the count, so the next append tries again.
  if ((*counter >= storage->incrementalLimit || forceCompaction) && CRUserLoggingCompactKVEntries(storage)) {
    *counter = 0;
  }
}

std::optional<CRKeyValuePairs> CRUserLoggingGetCompactedKVEntries(const CRUserLoggingKVStorage* storage, bool decodeHex) {
  if (storage == nullptr) {
    CRLogError("storage invalid\n");
    return std::nullopt;
  }
  // Before the context is ready this is an empty list, not nullopt.
  if (!CRContextIsReady()) return CRKeyValuePairs{};
  const auto compacted = readKVFile(storage->compactedPath);
  const auto incremental = readKVFile(storage->incrementalPath);
  // One unreadable file fails the whole read, so compaction never replaces the compacted file with
  // part of the keys.
  if (!compacted || !incremental) return std::nullopt;

  // Only used on entries already checked to be strings.
  const auto text = [decodeHex](const nlohmann::json& value) {
    const std::string stored = value.get<std::string>();
    return decodeHex ? CRFileHexDecodeString(stored) : stored;
  };
  RecencyOrderedSet set;
  for (const auto& entry : *compacted) {
    const nlohmann::json* key = member(entry, "key");
    const nlohmann::json* value = member(entry, "value");
    // The compacted file holds no removals, so a null value there is dropped like a missing one.
    if (key == nullptr || value == nullptr || !key->is_string() || !value->is_string()) {
      CRLogError("compacted key/value contains a nil and must be dropped\n");
      continue;
    }
    set.set(text(*key), text(*value));
  }
  // Applied after the compacted entries and in file order, so a later write wins and moves its key
  // to the end.
  for (const auto& entry : *incremental) {
    const nlohmann::json* key = member(entry, "key");
    const nlohmann::json* value = member(entry, "value");
    if (key == nullptr || value == nullptr || !key->is_string() || !(value->is_string() || value->is_null())) {
      CRLogError("incremental key/value contains a nil and must be dropped\n");
      continue;
    }
    set.set(text(*key), value->is_null() ? std::nullopt : std::optional<std::string>(text(*value)));
  }
  return set.entries();
}

bool CRUserLoggingCompactKVEntries(const CRUserLoggingKVStorage* storage) {
  if (storage == nullptr) {
    CRLogError("Error: storage invalid\n");
    return false;
  }
  // Held across the read, the replace and the unlink, so no append can land between reading the
  // incremental file and deleting it.
  std::lock_guard lock(loggingLock());
  // Left undecoded, so the hex text is written back as it was stored.
  auto entries = CRUserLoggingGetCompactedKVEntries(storage, false);
  if (!entries) {
    CRLogWarning("Error: Unable to read the k-v files; compaction skipped\n");
    return false;
  }
  // Entries run oldest write first, so erasing from the front drops the oldest. Example: 103
  // entries with a maxCount of 100 erase the first 3.
  if (entries->size() > storage->maxCount) {
    const size_t excess = entries->size() - storage->maxCount;
    CRLogInfo("Truncating %d keys from KV set, which is above max %d\n", static_cast<int>(excess),
              static_cast<int>(storage->maxCount));
    // The most recently written keys stay.
    entries->erase(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(excess));
  }
  std::string content;
  for (const auto& [key, value] : *entries) {
    content += R"({"kv":{"key":)" + jsonString(key) + R"(,"value":)" + jsonString(value) + "}}\n";
  }
  // Written beside the old compacted file and renamed over it: until the rename both old
  // files hold every key.
  if (!replaceFile(storage->compactedPath, content)) {
    CRLogWarning("Error: Unable to open compacted k-v file\n");
    return false;
  }
  // A missing incremental file is expected; any other unlink failure is logged, and compaction
  // still reports success.
  if (::unlink(storage->incrementalPath) != 0 && errno != ENOENT) {
    CRLogWarning("Error: Unable to remove incremental KV store after compaction %s\n", std::strerror(errno));
  }
  return true;
}

// Measures with one copy of the list, then formats with a second, so the caller's list is only
// copied, never consumed.
std::string CRFormattedString(const char* format, va_list arguments) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error or an empty result both give an empty string.
  if (length <= 0) return {};
  // One extra byte for the terminator vsnprintf writes; the resize then drops it.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  va_copy(copy, arguments);
  std::vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(length));
  return text;
}

void CRLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = CRFormattedString(format, arguments);
  va_end(arguments);
  CRLogMessage(message);
}

void CRLogMessage(const std::optional<std::string>& message) {
  // Without both contexts it passes nulls, and CRLogToStorage warns (context not ready) or returns
  // (no storage).
  const bool hasContext = crReadOnlyContext != nullptr && crWritableContext != nullptr;
  CRLogToStorage(hasContext ? &crReadOnlyContext->logging.logStorage : nullptr,
                 hasContext ? &crWritableContext->logging.activeLogPath : nullptr, message);
}

void CRLogToStorageWithFormat(const CRUserLoggingABStorage* storage, const char** activePath, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = CRFormattedString(format, arguments);
  va_end(arguments);
  CRLogToStorage(storage, activePath, message);
}

void CRLogToStorage(const CRUserLoggingABStorage* storage, const char** activePath,
                    const std::optional<std::string>& message) {
  // A nullopt message is dropped without a warning.
  if (!message) return;
  if (!CRContextIsReady()) {
    CRConsoleWarning("WARNING: CRLog has been used before (or concurrently with) Vuzirerered initialization and "
                     "cannot be recorded. The message was: \n%s",
                     message->c_str());
    return;
  }
  if (storage == nullptr) return;
  std::string text = *message;
  if (text.size() > storage->maxSize) {
    CRConsoleWarning("WARNING: Attempted to write %zd bytes, but %d is the maximum size of the log. "
                     "Truncating to %d bytes.\n",
                     static_cast<ssize_t>(text.size()), static_cast<int>(storage->maxSize),
                     static_cast<int>(storage->maxSize));
    // Cut on a character boundary, so the stored message may be up to three bytes shorter than
    // maxSize.
    text = utf8Prefix(text, storage->maxSize);
  }
  struct timeval now;
  // When the clock cannot be read, the message is dropped.
  if (::gettimeofday(&now, nullptr) != 0) return;
  // Example: tv_sec 1 and tv_usec 500000 give 1500 milliseconds.
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
  // Captures by reference; the writer runs before CRUserLoggingWriteAndCheckABFiles returns.
  CRUserLoggingWriteAndCheckABFiles(storage, activePath, [&](CRFile* file) {
    CRFileWriteSectionStart(file, "log");
    CRFileWriteHashStart(file);
    CRFileWriteHashEntryHexEncodedString(file, "msg", text.c_str());
    CRFileWriteHashEntryUint64(file, "time", milliseconds);
    CRFileWriteHashEnd(file);
    CRFileWriteSectionEnd(file);
  });
}

void CRUserLoggingRecordError(const platform::Error* error, const std::map<std::string, platform::PlistValue>& extraInfo,
                              const std::optional<std::string>& rolloutsJSON) {
  if (error == nullptr || !CRContextIsReady()) return;
  void* frames[kMaxErrorFrames];
  // Taken on the calling thread before any locking, so the frames include this function's own.
  const int frameCount = ::backtrace(frames, kMaxErrorFrames);
  // Whole seconds, while log lines store milliseconds.
  const uint64_t seconds = static_cast<uint64_t>(::time(nullptr));
  CRUserLoggingWriteAndCheckABFiles(
      &crReadOnlyContext->logging.errorStorage, &crWritableContext->logging.activeErrorPath, [&](CRFile* file) {
        CRFileWriteSectionStart(file, "error");
        CRFileWriteHashStart(file);
        CRFileWriteHashEntryHexEncodedString(file, "domain", error->domain.c_str());
        CRFileWriteHashEntryInt64(file, "code", static_cast<int64_t>(error->code));
        CRFileWriteHashEntryUint64(file, "time", seconds);
        CRFileWriteHashKey(file, "stacktrace");
        CRFileWriteArrayStart(file);
        // Each return address is stored as an unsigned integer.
        for (int i = 0; i < frameCount; ++i) CRFileWriteArrayEntryUint64(file, reinterpret_cast<uintptr_t>(frames[i]));
        CRFileWriteArrayEnd(file);
        writeInfo(file, "info", error->userInfo);
        writeInfo(file, "extra_info", extraInfo);
        if (rolloutsJSON) {
          CRFileWriteHashKey(file, "rollouts");
          // The JSON is written without any check, so malformed text ends up in the record as it
          // stands.
          CRFileWriteRaw(file, rolloutsJSON->data(), rolloutsJSON->size());
          file->needComma = true;
        }
        CRFileWriteHashEnd(file);
        CRFileWriteSectionEnd(file);
      });
}

const char* CRUserLoggingFindActiveABPath(const CRUserLoggingABStorage* storage) {
  if (storage == nullptr) return nullptr;
  struct stat a {};
  struct stat b {};
  const bool hasA = storage->aPath != nullptr && ::stat(storage->aPath, &a) == 0;
  const bool hasB = storage->bPath != nullptr && ::stat(storage->bPath, &b) == 0;
  // Neither file gives A, only B gives B, and only A gives A.
  if (!hasA || !hasB) return hasB ? storage->bPath : storage->aPath;
  if (storage->restrictBySize) {
    // Strictly over maxSize counts as full, the same test the swap uses on finalSize.
    const bool aFull = a.st_size > static_cast<off_t>(storage->maxSize);
    const bool bFull = b.st_size > static_cast<off_t>(storage->maxSize);
    if (aFull != bFull) return aFull ? storage->bPath : storage->aPath;
  }
  // Compares modification times to the nanosecond; equal times pick A.
  const bool bLater = b.st_mtim.tv_sec != a.st_mtim.tv_sec ? b.st_mtim.tv_sec > a.st_mtim.tv_sec
                                                           : b.st_mtim.tv_nsec > a.st_mtim.tv_nsec;
  return bLater ? storage->bPath : storage->aPath;
}

void CRUserLoggingWriteAndCheckABFiles(const CRUserLoggingABStorage* storage, const char** activePath,
                                       const std::function<void(CRFile*)>& writer) {
  if (storage == nullptr || activePath == nullptr || !writer) return;
  {
    std::lock_guard lock(abLock());
    // A null active path turns the pair off. It is checked before the logging lock, so writes to a
    // pair that is off never wait for it.
    if (*activePath == nullptr) return;
  }
  // A zero limit, of whichever kind the pair uses, also turns it off.
  if (storage->restrictBySize ? storage->maxSize == 0 : storage->maxEntries == 0) return;
  std::lock_guard lock(loggingLock());
  runQueuedWork();
  const char* path;
  {
    std::lock_guard abGuard(abLock());
    // Read under the A/B lock, because the swap changes the active path under that lock.
    path = *activePath;
  }
  CRFile file;
  if (!CRFileInit(&file, path, true)) {
    CRLogWarning("Unable to open log file\n");
    return;
  }
  writer(&file);
  int64_t finalSize = 0;
  // If the close fails, the entry is not counted and no rotation is checked.
  if (!CRFileCloseWithOffset(&file, &finalSize)) return;
  // Only pairs limited by entry count keep a count.
  if (!storage->restrictBySize && storage->entryCount != nullptr) *storage->entryCount += 1;
  // Rotated at once, so the next write finds the pair as this one left it.
  CRUserLoggingCheckAndSwapABFiles(storage, activePath, finalSize);
}

void CRUserLoggingCheckAndSwapABFiles(const CRUserLoggingABStorage* storage, const char** activePath,
                                      int64_t finalSize) {
  if (storage == nullptr || activePath == nullptr) return;
  std::lock_guard lock(loggingLock());
  if (!storage->restrictBySize) {
    if (storage->entryCount == nullptr) {
      CRLogError("Error: storage has invalid pointer, but is restricted by entry count\n");
      return;
    }
    // Below the limit nothing changes; at the limit the count starts over for the other file.
    if (*storage->entryCount < storage->maxEntries) return;
    *storage->entryCount = 0;
  } else if (finalSize <= static_cast<int64_t>(storage->maxSize)) {
    // Example: with maxSize 1000, a finalSize of 1000 stays and 1001 swaps.
    return;
  }
  const char* current;
  {
    std::lock_guard abGuard(abLock());
    current = *activePath;
  }
  // Matches by pointer first, then by content, so a separate copy of the A path still counts as A.
  const bool onA = current == storage->aPath || (current && storage->aPath && std::strcmp(current, storage->aPath) == 0);
  const char* other = onA ? storage->bPath : storage->aPath;
  // The other file is emptied before it becomes active, so the new generation starts from nothing
  // and the full one is kept.
  if (other != nullptr) ::unlink(other);
  // With no other path the active path becomes null, and later writes to the pair return early.
  std::lock_guard abGuard(abLock());
  *activePath = other;
}
