/*
 * Keeps the transport's events, batches and small keyed values as files under one root, doing the
 * disk work of its public calls on a serial queue whose blocks hold the storage alive through
 * shared_from_this. Each event is archived and written atomically to <event data>/<target>/<name>,
 * where the name carries the event ID, tier, expiration seconds and an escaped mapping ID, so a
 * sweep reads them back without opening the file. Small archives are also kept in memory, in write
 * order and up to kKeptEventBytes, for takeEvent to hand out once. Batches are directories named
 * target-batchID-expiration. checkForExpirations lists batches and event files before acting on
 * them, puts back or renames entries whose names do not parse, deletes expired events and old
 * atomic-write temporaries, then resets the size tracker.
 */
#include "transport/events/flat_file_storage.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/file_names.h"
#include "platform/foundation/paths.h"
#include "platform/process_state/process_state.h"
#include "transport/events/application.h"
#include "transport/events/console.h"
#include "transport/events/registrar.h"

namespace fs = std::filesystem;

namespace {

// Name given to the background tasks begun around a queued store and on backgrounding.
constexpr const char* kStorageTaskName = "ETStorage";
// 86400 seconds: an atomic write's temporary whose last write is older than this is deleted by
// removeExpiredTemporaries.
constexpr double kTemporaryMaxAgeSeconds = 24 * 60 * 60;

// The error handed to callers when nothing more specific is known: an event with no data, an
// archive that failed without an error, or a write that failed without one.
platform::Error inconsistencyError() {
  return platform::Error(platform::kInternalInconsistencyException, -1);
}

// create_directories also succeeds when the directory already exists; on failure the system error
// text fills the %s of failureFormat and the caller goes on with the path.
void makeDirectory(const fs::path& path, const char* failureFormat) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) ET_ASSERT(false, failureFormat, error.message().c_str());
}

// Always yields at least one part, keeping empty ones: "a-b--c" gives "a", "b", "", "c", a
// trailing dash gives an empty last part, and "" gives one empty part. When no dash is left, dash
// - start is huge and substr clamps it to the rest of the text.
std::vector<std::string> splitAtDashes(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return parts;
}

// Names join their parts with "-"; a part that could hold one (an event ID, a tier) has it
// written %2D, so every name splits back into the parts it was made of.
constexpr const char* kNameSeparator = "-";

// The whole text as an integer written the way the names write them (decimal, no sign
// unless allowed, no leading zeros, no spaces); std::nullopt for anything else, so a name
// that does not parse back exactly is never taken for what it seems to say.
template <class Integer>
std::optional<Integer> exactInteger(const std::string& text) {
  // from_chars already refuses a leading '+', spaces and values out of range; the to_string
  // comparison also refuses leading zeros and "-0", so "0100" parses as 100 but is rejected
  // because to_string gives "100". A sign is only accepted for signed Integer types.
  Integer value{};
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end || std::to_string(value) != text) return std::nullopt;
  return value;
}

// Truncates toward zero, so 1000.7 seconds becomes 1000; a date at or before the epoch becomes 0,
// so a name never carries a negative expiration.
uint64_t expirationSeconds(platform::Date date) {
  const double seconds = date.timeIntervalSince1970();
  return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds);
}

// Letters, marks and numbers of any script stay as they are, and so does '-', which is why a
// mapping ID may span several dash-separated parts. Everything else, '%' included, is
// percent-encoded, so a literal '%' in an encoded ID always starts an escape.
bool keptInMappingID(UChar32 c) {
  return c == '-' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Uppercase hex, two digits per byte: the byte 0x2F becomes "%2F". encodedMappingID depends on
// this exact form for its round-trip test.
void appendPercentEncoded(std::string& out, const uint8_t* bytes, size_t count) {
  static const char* kHex = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out += '%';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
}

// Accepts both cases, so the decoder takes "%2f" as well; the round trip in
// eventComponentsFromFilename then rejects it, since encoding writes "%2F".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Host byte order, four bytes; syncThreadUnsafeNextBatchID reads the counter back with memcpy in
// the same order.
ETBytes int32Bytes(int32_t value) {
  ETBytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

}  // namespace

// ---- Making and naming ----------------------------------------------------------------

std::shared_ptr<ETFlatFileStorage> ETFlatFileStorage::sharedInstance() {
  // The holder is allocated on first use and never deleted; getOrMake makes the storage once,
  // rooted at ETEventsRootURL, and later calls return that same object.
  static auto* storage = new platform::ProcessValue<std::shared_ptr<ETFlatFileStorage>>();
  return storage->getOrMake([] { return make(ETEventsRootURL()); });
}

void ETFlatFileStorage::load(const std::shared_ptr<ETRegistrar>& registrar) {
  auto storage = sharedInstance();
  // The one shared storage is registered for each of the five targets 999 through 1003 inclusive.
  for (long target = 999; target <= 1003; ++target) registrar->registerStorage(storage, target);
}

std::shared_ptr<ETFlatFileStorage> ETFlatFileStorage::make(fs::path root,
                                                           std::shared_ptr<ETApplicationProtocol> application) {
  // Must be owned by a shared_ptr: every queued block captures shared_from_this.
  return std::shared_ptr<ETFlatFileStorage>(new ETFlatFileStorage(std::move(root), std::move(application)));
}

// The four paths are only computed here; the removed-data directory sits beside the others, hidden
// by its leading dot, outside the event tree the expiry walk visits.
ETFlatFileStorage::ETFlatFileStorage(fs::path root, std::shared_ptr<ETApplicationProtocol> application)
    : root_(std::move(root)),
      eventDataPath_(root_ / "ETFlatFileStorage" / "et_event_data"),
      batchDataPath_(root_ / "ETFlatFileStorage" / "et_batch_data"),
      libraryDataPath_(root_ / "ETFlatFileStorage" / "et_library_data"),
      removedDataPath_(root_ / "ETFlatFileStorage" / ".et_removed_data"),
      queue_(platform::DispatchQueue::makeSerial("ziz.ozudor.ETFlatFileStorage")),
      application_(application ? std::move(application) : ETApplication::sharedApplication()),
      tracker_(root_.string()) {
  // Called for their side effect: each accessor creates its directory, and the returned paths are
  // dropped.
  eventDataStoragePath();
  batchDataStoragePath();
  libraryDataStoragePath();
  // Deleted batches a killed process had no time to unlink.
  purgeRemovedData();
}

// Each accessor creates its directory on every call, so a directory deleted while the storage runs
// is back before the next use; the member fields alone never create anything.
fs::path ETFlatFileStorage::eventDataStoragePath() const {
  makeDirectory(eventDataPath_, "Creating the event data path failed: %s");
  return eventDataPath_;
}

fs::path ETFlatFileStorage::batchDataStoragePath() const {
  makeDirectory(batchDataPath_, "Creating the batch data path failed: %s");
  return batchDataPath_;
}

fs::path ETFlatFileStorage::libraryDataStoragePath() const {
  makeDirectory(libraryDataPath_, "Creating the library data path failed: %s");
  return libraryDataPath_;
}

// The canonical path of an event with these fields; repairEventFile compares a misnamed file's
// path against it.
fs::path ETFlatFileStorage::pathForTarget(long target, const std::string& eventID, long qosTier,
                                          platform::Date expirationDate, const std::string& mappingID) const {
  return eventFilePath(target, eventFileName(eventID, qosTier, expirationDate, mappingID));
}

// The name is "<eventID>-<tier>-<seconds>-<mapping ID>", the ID and tier escaped against "-" and
// the mapping ID percent-encoded. Example: eventID "e1", tier 2, expiration 1000.7 s, mapping ID
// "m 1" give "e1-2-1000-m%201". A negative tier such as -1 has its dash escaped, so the name still
// splits into four leading parts.
std::string ETFlatFileStorage::eventFileName(const std::string& eventID, long qosTier, platform::Date expirationDate,
                                             const std::string& mappingID) {
  // 48 bytes hold the two dashes, up to 20 digits of a uint64_t and the terminator.
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "-%" PRIu64 "-", expirationSeconds(expirationDate));
  std::string name = platform::fileNamePartForID(eventID, kNameSeparator);
  name += kNameSeparator;
  name += platform::fileNamePartForID(std::to_string(qosTier), kNameSeparator);
  name += numbers;
  name += encodedMappingID(mappingID);
  return name;
}

// Built as text so the string overload of ETWriteFileAtomically can use it directly; it uses the
// field, not eventDataStoragePath, so no directory is made here.
std::string ETFlatFileStorage::eventFilePath(long target, const std::string& name) const {
  // The write makes the directories when they are missing.
  std::string path = eventDataPath_.native();
  path += '/';
  path += std::to_string(target);
  path += '/';
  path += name;
  return path;
}

// Example: target 1000, batch 7 and an expiration of 50.0 s give "<batch data>/1000-7-50"; this
// call also creates the batch data directory.
fs::path ETFlatFileStorage::batchPathForTarget(long target, ETBatchID batchID, platform::Date expirationDate) const {
  char name[96];
  std::snprintf(name, sizeof name, "%ld-%" PRId64 "-%" PRIu64, target, batchID, expirationSeconds(expirationDate));
  return batchDataStoragePath() / name;
}

// Needs at least four parts: the first three are the ID, tier and expiration, and the rest are
// joined back with "-" because mapping IDs keep their dashes, so "e1-2-1000-a-b" gives mapping ID
// "a-b".
std::optional<ETEventComponents> ETFlatFileStorage::eventComponentsFromFilename(const std::string& name) {
  const std::vector<std::string> parts = splitAtDashes(name);
  std::optional<std::string> eventID;
  std::optional<long> tier;
  std::optional<uint64_t> expiration;
  if (parts.size() >= 4) {
    eventID = platform::idFromFileNamePart(parts[0], kNameSeparator);
    if (auto tierText = platform::idFromFileNamePart(parts[1], kNameSeparator)) tier = exactInteger<long>(*tierText);
    expiration = exactInteger<uint64_t>(parts[2]);
  }
  std::string mappingID = parts.size() >= 4 ? parts[3] : std::string();
  for (size_t i = 4; i < parts.size(); ++i) mappingID += "-" + parts[i];
  // The round trip accepts only a mapping ID exactly as encodedMappingID writes it: "m%2f", "%41"
  // (an escaped letter) or a bare "." all fail, so any file this accepts gets the same name when
  // stored again.
  if (!eventID || eventID->empty() || !tier || !expiration || mappingID.empty() ||
      encodedMappingID(decodedMappingID(mappingID)) != mappingID) {
    ET_LOG_DEBUG("Couldn't parse the event file name: %s", name.c_str());
    return std::nullopt;
  }
  ETEventComponents components;
  components.eventID = std::move(*eventID);
  components.qosTier = *tier;
  // The expiration comes back in whole seconds, so it can be up to a second earlier than the
  // event's own date.
  components.expiration = platform::Date::fromTimeIntervalSince1970(static_cast<double>(*expiration));
  components.mappingID = std::move(mappingID);
  return components;
}

// Exactly three parts, each an exact integer: "1000-7-50" gives target 1000, batch 7 and an
// expiration of 50 s, while "1000-07-50" or "1000-7-50-x" fail.
std::optional<ETBatchComponents> ETFlatFileStorage::batchComponentsFromFilename(const std::string& name) {
  const std::vector<std::string> parts = splitAtDashes(name);
  std::optional<long> target;
  std::optional<ETBatchID> batchID;
  std::optional<uint64_t> expiration;
  if (parts.size() == 3) {
    target = exactInteger<long>(parts[0]);
    batchID = exactInteger<ETBatchID>(parts[1]);
    expiration = exactInteger<uint64_t>(parts[2]);
  }
  if (!target || !batchID || !expiration) {
    ET_LOG_DEBUG("Couldn't parse the batch directory name: %s", name.c_str());
    return std::nullopt;
  }
  ETBatchComponents components;
  components.target = *target;
  components.batchID = *batchID;
  components.expiration = platform::Date::fromTimeIntervalSince1970(static_cast<double>(*expiration));
  return components;
}

// Walks the UTF-8 with ICU's U8_NEXT; an ill-formed sequence yields c < 0 and its bytes are
// escaped, so any byte string becomes a name of letters, numbers, marks, '-' and escapes. Example:
// "é/x" becomes "é%2Fx".
std::string ETFlatFileStorage::encodedMappingID(const std::string& mappingID) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(mappingID.data());
  const int32_t length = static_cast<int32_t>(mappingID.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && keptInMappingID(c)) {
      out.append(mappingID, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      appendPercentEncoded(out, bytes + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

// Turns each well-formed %XX back into its byte; a '%' without two hex digits after it is copied
// as it stands. Example: "a%2Fb" gives "a/b".
std::string ETFlatFileStorage::decodedMappingID(const std::string& encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int high = hexValue(encoded[i + 1]);
      const int low = hexValue(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        // The bytes may form invalid UTF-8; encoding escapes them again, so such IDs still survive
        // the round trip.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += encoded[i];
  }
  return out;
}

// ---- Storing ----------------------------------------------------------------------------

void ETFlatFileStorage::storeEvent(const std::shared_ptr<ETEvent>& event, ETStoreCompletion onComplete) {
  ET_LOG_DEBUG("Saving event: %s", event ? event->description().c_str() : "(null)");
  // Refused before anything is queued: the completion runs at once on the caller's thread with the
  // inconsistency error.
  if (!event || !event->serializedDataObjectBytes() || event->serializedDataObjectBytes()->empty()) {
    ET_LOG_DEBUG("The event was nil, so it was not saved.");
    if (onComplete) onComplete(false, inconsistencyError());
    return;
  }
  // A logging completion stands in for a missing one, so the queued block can call onComplete on
  // every path.
  if (!onComplete) {
    onComplete = [event](bool written, const std::optional<platform::Error>& error) {
      ET_LOG_DEBUG("event %s stored. success:%s error:%s", event->description().c_str(), written ? "YES" : "NO",
                   error ? error->localizedDescription().c_str() : "(null)");
    };
  }
  // Begun on the caller's thread before queueing; the block ends it after its last step on every
  // branch.
  auto task = ETBackgroundTask::begin(application_, kStorageTaskName);
  queue_->async([self = shared_from_this(), event, onComplete = std::move(onComplete), task] {
    std::optional<platform::Error> archiveError;
    // An empty path only archives; nothing is written until the size check below has passed.
    std::optional<ETBytes> archive = ETArchiveObject(event, {}, &archiveError);
    // Taken with the archive: the completion below may change the caller's event.
    auto stored = archive ? event->archivedForm() : nullptr;
    // The name is taken from the event's fields when the block runs, not when storeEvent was
    // called.
    std::string name = eventFileName(event->eventID(), event->qosTier(), event->expirationDate(), event->mappingID());
    const std::string path = self->eventFilePath(event->target(), name);
    std::optional<platform::Error> error;
    if (!archive || archiveError) {
      onComplete(false, archiveError ? archiveError : inconsistencyError());
    } else if (self->tracker_.directoryContentSize() + archive->size() > kMaxStorageSizeBytes) {
      platform::Error refusal(ETFlatFileStorageErrorDomain, 0,
                              {{platform::kErrorLocalizedFailureReasonKey,
                                platform::PlistValue(std::string("Storage size limit has been reached."))}});
      if (auto delegate = self->delegate()) {
        ET_LOG_DEBUG("Delegate notified that event with mapping ID %s was dropped.", event->mappingID().c_str());
        delegate->storageDidDropEvent(*self, event);
      }
      onComplete(false, refusal);
    } else if (!ETWriteFileAtomically(*archive, path, &error)) {
      onComplete(false, error ? error : inconsistencyError());
    } else {
      // Bookkeeping follows the completion: the tracker counts the new file and the archived form
      // is kept for takeEvent.
      onComplete(true, std::nullopt);
      self->tracker_.fileWasAddedAtPath(path, archive->size());
      self->keepEvent(std::move(name), std::move(stored), archive->size());
      // A tier-4 event makes the coordinator upload its target at once instead of waiting.
      if (event->qosTier() == 4) {
        if (auto coordinator = self->uploadCoordinator()) coordinator->forceUploadForTarget(event->target());
      }
    }
    // Runs after every branch, the refusals and failures included.
    self->handOffRemovedData();
    task->end();
  });
}

// Total kept bytes stay at most kKeptEventBytes; an event whose archive alone is larger is not
// kept, and storing a kept name again first subtracts the old size.
void ETFlatFileStorage::keepEvent(std::string name, std::shared_ptr<ETEvent> stored, size_t archiveSize) {
  if (!stored || archiveSize > kKeptEventBytes) return;  // read back from its file
  auto [entry, inserted] = keptEvents_.try_emplace(name);
  if (!inserted) keptBytes_ -= entry->second.archiveSize;
  // Each call gets a new turn, which marks this write's entry in keptOrder_.
  const uint64_t turn = nextKeptTurn_++;
  entry->second = KeptEvent{std::move(stored), archiveSize, turn};
  keptOrder_.emplace_back(std::move(name), turn);
  keptBytes_ += archiveSize;
  // An entry of the order list stands for its event only while the event is kept under the
  // turn it was written with: a name handed out and stored again (the same event stored
  // twice) leaves its older entry behind, which is then skipped like a handed-out one.
  auto current = [this](const std::pair<std::string, uint64_t>& entry) {
    auto kept = keptEvents_.find(entry.first);
    return kept != keptEvents_.end() && kept->second.turn == entry.second;
  };
  // Oldest first: with a 100-byte limit, keeping 60 bytes (A) then 50 (B) makes 110, so A is
  // evicted and 50 remain. Stale entries are popped without touching the byte count.
  while (keptBytes_ > kKeptEventBytes && !keptOrder_.empty()) {
    auto oldest = keptEvents_.find(keptOrder_.front().first);
    const bool isCurrent = oldest != keptEvents_.end() && oldest->second.turn == keptOrder_.front().second;
    keptOrder_.pop_front();
    if (!isCurrent) continue;  // already handed out
    keptBytes_ -= oldest->second.archiveSize;
    keptEvents_.erase(oldest);
  }
  // Entries that stand for nothing leave the list as they reach its front, or all at once
  // when they come to outnumber the kept events.
  while (!keptOrder_.empty() && !current(keptOrder_.front())) keptOrder_.pop_front();
  // The order list grows when takeEvent removes events from the map only; with 10 kept events it
  // is compacted once it holds more than 84 entries.
  if (keptOrder_.size() > 2 * keptEvents_.size() + 64) {
    std::erase_if(keptOrder_, [&current](const auto& entry) { return !current(entry); });
  }
}

// The kept events are keyed by file name alone, so the path is split into directory and name.
std::shared_ptr<ETEvent> ETFlatFileStorage::takeEvent(const fs::path& path, std::optional<platform::Error>* error) {
  return takeEvent(path.parent_path(), path.filename().string(), error);
}

// A kept event is handed out once and forgotten; its entry in keptOrder_ stays until keepEvent
// prunes it. Otherwise the file is read and counted in eventFilesRead_. The file itself is left on
// disk either way.
std::shared_ptr<ETEvent> ETFlatFileStorage::takeEvent(const fs::path& directory, const std::string& name,
                                                      std::optional<platform::Error>* error) {
  auto kept = keptEvents_.find(name);
  if (kept == keptEvents_.end()) {
    ++eventFilesRead_;
    return ETUnarchiveFile<ETEvent>(directory / name, error);
  }
  auto event = std::move(kept->second.event);
  keptBytes_ -= kept->second.archiveSize;
  keptEvents_.erase(kept);
  return event;
}

// ---- Expiry -------------------------------------------------------------------------------

void ETFlatFileStorage::checkForExpirations() {
  // Queued, so it runs after stores queued before it.
  queue_->async([self = shared_from_this()] {
    ET_LOG_DEBUG("Checking for expired events and batches");
    const double now = platform::Date::now().timeIntervalSince1970();
    ETEventSet expired;

    // Listed first: restoring a batch removes entries from the directory being listed.
    std::vector<std::string> batchNames;
    std::error_code listError;
    for (fs::directory_iterator it(self->batchDataStoragePath(), listError), end; !listError && it != end;
         it.increment(listError)) {
      batchNames.push_back(it->path().filename().string());
    }
    // An expiration equal to now is not yet expired. A batch whose directory survives its removal
    // has its events expired one by one.
    for (const std::string& name : batchNames) {
      const fs::path directory = self->batchDataPath_ / name;
      auto components = batchComponentsFromFilename(name);
      if (!components) {
        self->recoverUnnamedBatch(directory);
        continue;
      }
      if (components->expiration.timeIntervalSince1970() >= now) continue;
      self->syncThreadUnsafeRemoveBatchWithID(components->batchID, false);
      std::error_code existsError;
      if (fs::exists(directory, existsError)) self->expireEventsOfKeptBatch(directory, now, expired);
    }

    // Files are gathered before acting because repairs rename files inside the tree being walked.
    // The walk stops at its first error; the files gathered until then are still handled.
    std::vector<fs::path> entries;
    std::error_code walkError;
    fs::recursive_directory_iterator walk(self->eventDataStoragePath(), walkError);
    for (; !walkError && walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
      std::error_code typeError;
      if (walk->is_regular_file(typeError)) entries.push_back(walk->path());
    }
    for (fs::path path : entries) {
      const std::string name = path.filename().string();
      if (name.empty() || name[0] == '.') continue;  // temporaries, removed below when stale
      auto components = eventComponentsFromFilename(name);
      if (!components) {
        // A misnamed file is moved to the name its content gives and parsed again; an unreadable
        // one is deleted by repairEventFile and skipped.
        auto renamed = self->repairEventFile(path);
        if (!renamed) continue;
        path = *renamed;
        components = eventComponentsFromFilename(path.filename().string());
        if (!components) continue;
      }
      self->removeIfExpired(path, *components, now, expired);
    }
    // Recursive for the per-target subdirectories of the events; the library directory is flat.
    self->removeExpiredTemporaries(self->eventDataPath_, true);
    self->removeExpiredTemporaries(self->libraryDataPath_, false);

    // The delegate is only told when at least one readable event expired, and gets its own copy of
    // the set.
    if (auto delegate = self->delegate(); delegate && !expired.empty()) {
      ET_LOG_DEBUG("Delegate notified that %zu events were dropped.", expired.size());
      delegate->storageDidRemoveExpiredEvents(*self, ETEventSet(expired));
    }
    // Deletions here are not reported to the tracker file by file, so its cached total is dropped
    // instead.
    self->tracker_.resetCachedSize();
    self->handOffRemovedData();
  });
}

// The file is deleted even when it cannot be read; only events that could be read reach the
// expired set.
void ETFlatFileStorage::removeIfExpired(const fs::path& path, const ETEventComponents& components, double now,
                                        ETEventSet& expired) {
  if (components.expiration.timeIntervalSince1970() >= now) return;
  std::optional<platform::Error> readError;
  auto event = ETUnarchiveFile<ETEvent>(path, &readError);
  if (!event) {
    ET_LOG_DEBUG("Error deserializing event while checking for expired events: %s",
                 readError ? readError->localizedDescription().c_str() : "(null)");
  }
  std::error_code removeError;
  if (fs::remove(path, removeError)) {
    ET_LOG_DEBUG("Item deleted because it expired: %s", path.c_str());
    if (event) expired.insert(event);
  } else {
    ET_LOG_DEBUG("There was an error deleting an expired item: %s", path.c_str());
  }
}

// Returns the path the event now lives at. When the canonical path equals the current one nothing
// moves, and the caller's second parse fails again and skips it.
std::optional<fs::path> ETFlatFileStorage::repairEventFile(const fs::path& path) {
  std::optional<platform::Error> readError;
  auto event = ETUnarchiveFile<ETEvent>(path, &readError);
  std::error_code error;
  if (!event) {
    if (fs::remove(path, error)) {
      ET_LOG_ERROR(ETMCStorageRepair, "Removed a file of the event store that holds no event: %s", path.c_str());
    }
    return std::nullopt;
  }
  const fs::path named = pathForTarget(event->target(), event->eventID(), event->qosTier(), event->expirationDate(),
                                       event->mappingID());
  if (named == path) return named;
  // Its error is not checked here; a missing parent surfaces as moveItem's failure.
  fs::create_directories(named.parent_path(), error);
  std::optional<platform::Error> moveError;
  if (!moveItem(path, named, &moveError)) {
    ET_LOG_ERROR(ETMCStorageRepair, "An event file whose name does not parse could not be renamed: %s: %s",
                 path.c_str(), moveError ? moveError->localizedDescription().c_str() : "(null)");
    return std::nullopt;
  }
  ET_LOG_ERROR(ETMCStorageRepair, "An event file whose name did not parse was renamed: %s to %s", path.c_str(),
               named.c_str());
  return named;
}

// Puts a misnamed batch's events back: non-regular and hidden entries are deleted, event files
// move to their canonical event-store paths through repairEventFile, and the directory goes only
// once nothing is left. Anything else is retried on the next sweep.
void ETFlatFileStorage::recoverUnnamedBatch(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    if (fs::remove(path, error)) {
      ET_LOG_ERROR(ETMCStorageRepair, "Removed an entry of the batch directory that is no batch: %s", path.c_str());
    }
    return;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
  // A failed listing means some entries may not have been seen, so the directory is kept.
  bool emptied = !error;
  for (const fs::path& entry : entries) {
    std::error_code entryError;
    const std::string name = entry.filename().string();
    if (!fs::is_regular_file(entry, entryError) || name.empty() || name[0] == '.') {
      fs::remove_all(entry, entryError);
    } else if (!repairEventFile(entry)) {
      std::error_code existsError;
      if (fs::exists(entry, existsError)) emptied = false;
    }
    if (entryError) emptied = false;
  }
  if (emptied && fs::remove(path, error)) {
    ET_LOG_ERROR(ETMCStorageRepair, "The events of a batch whose name does not parse were put back: %s", path.c_str());
  } else {
    ET_LOG_ERROR(ETMCStorageRepair, "A batch whose name does not parse could not be emptied yet: %s", path.c_str());
  }
}

// Only expired files with names that parse are deleted; the rest stay, and the directory is
// removed once it is empty.
void ETFlatFileStorage::expireEventsOfKeptBatch(const fs::path& directory, double now, ETEventSet& expired) {
  ET_LOG_ERROR(ETMCStorageRepair, "A batch's events could not all be moved back; those past their age go: %s",
               directory.c_str());
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (auto components = eventComponentsFromFilename(name)) removeIfExpired(entry, *components, now, expired);
  }
  std::error_code removeError;
  if (fs::is_empty(directory, error) && !error && fs::remove(directory, removeError)) {
    ET_LOG_DEBUG("Batch removed at path: %s", directory.c_str());
  }
}

// Only regular files with temporary names whose last write is over a day old qualify. They are
// collected before deletion so removals do not disturb the iterator.
void ETFlatFileStorage::removeExpiredTemporaries(const fs::path& directory, bool recursive) {
  const auto cutoff = fs::file_time_type::clock::now() -
                      std::chrono::duration_cast<fs::file_time_type::duration>(
                          std::chrono::duration<double>(kTemporaryMaxAgeSeconds));
  std::vector<fs::path> stale;
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code error;
    if (!ETIsTemporaryFileName(entry.path().filename().string()) || !entry.is_regular_file(error)) return;
    const auto written = entry.last_write_time(error);
    if (!error && written < cutoff) stale.push_back(entry.path());
  };
  std::error_code error;
  if (recursive) {
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) consider(*it);
  } else {
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) consider(*it);
  }
  for (const fs::path& path : stale) {
    std::error_code removeError;
    fs::remove(path, removeError);
  }
}

// ---- Library data -------------------------------------------------------------------------

void ETFlatFileStorage::libraryDataForKey(const std::string& key, ETLibraryDataFetch onFetchComplete,
                                          ETLibraryDataNewValue setNewValue) {
  queue_->async([self = shared_from_this(), key, onFetchComplete = std::move(onFetchComplete),
                 setNewValue = std::move(setNewValue)] {
    self->syncThreadUnsafeLibraryDataForKey(key, onFetchComplete, setNewValue);
  });
}

// Must run on the queue. A missing file reaches onFetchComplete as no data plus the read error. A
// new value that is absent or empty writes nothing, and the tracker sees a replacement as the old
// size removed and the new one added.
void ETFlatFileStorage::syncThreadUnsafeLibraryDataForKey(const std::string& key,
                                                          const ETLibraryDataFetch& onFetchComplete,
                                                          const ETLibraryDataNewValue& setNewValue) {
  const fs::path path = libraryDataStoragePath() / platform::fileNameForID(key);
  std::optional<platform::Error> readError;
  std::optional<ETBytes> data = ETReadFile(path, &readError);
  if (onFetchComplete) onFetchComplete(data, readError);
  if (!setNewValue) return;
  std::optional<ETBytes> newValue = setNewValue();
  if (!newValue || newValue->empty()) return;
  // A small value of the stored value's size (the batch-ID counter) is written over it: no
  // new file to allocate, which the event files' churn makes slow.
  if (data && data->size() == newValue->size() && ETOverwriteFileInPlace(*newValue, path)) return;
  std::optional<platform::Error> writeError;
  if (ETWriteFileAtomically(*newValue, path, &writeError)) {
    tracker_.fileWasRemovedAtPath(path.string(), data ? data->size() : 0);
    tracker_.fileWasAddedAtPath(path.string(), newValue->size());
  } else {
    ET_LOG_DEBUG("Error writing new value in libraryDataForKey: %s",
                 writeError ? writeError->localizedDescription().c_str() : "(null)");
  }
}

// Empty data is refused at once on the caller's thread. The previous size is measured before the
// write so the tracker can swap it for the new one.
void ETFlatFileStorage::storeLibraryData(const ETBytes& data, const std::string& key, ETErrorCompletion onComplete) {
  if (data.empty()) {
    if (onComplete) onComplete(inconsistencyError());
    return;
  }
  queue_->async([self = shared_from_this(), data, key, onComplete = std::move(onComplete)] {
    const fs::path path = self->libraryDataStoragePath() / platform::fileNameForID(key);
    const uint64_t previous = ETDirectorySizeTracker::fileSizeAtURL(path);
    std::optional<platform::Error> error;
    if (ETWriteFileAtomically(data, path, &error)) {
      self->tracker_.fileWasRemovedAtPath(path.string(), previous);
      self->tracker_.fileWasAddedAtPath(path.string(), data.size());
    }
    if (onComplete) onComplete(error);
  });
}

// A key with no file counts as success: the completion gets no error.
void ETFlatFileStorage::removeLibraryDataForKey(const std::string& key, ETErrorCompletion onComplete) {
  queue_->async([self = shared_from_this(), key, onComplete = std::move(onComplete)] {
    const fs::path path = self->libraryDataStoragePath() / platform::fileNameForID(key);
    const uint64_t size = ETDirectorySizeTracker::fileSizeAtURL(path);
    std::optional<platform::Error> result;
    std::error_code existsError;
    if (fs::exists(path, existsError)) {
      std::error_code removeError;
      if (fs::remove(path, removeError)) {
        self->tracker_.fileWasRemovedAtPath(path.string(), size);
      } else {
        result = platform::Error::posix(removeError.value(), path.string());
      }
    }
    if (onComplete) onComplete(result);
  });
}

// Without a callback nothing is queued.
void ETFlatFileStorage::storageSizeWithCallback(std::function<void(uint64_t size)> onComplete) {
  if (!onComplete) return;
  queue_->async([self = shared_from_this(), onComplete = std::move(onComplete)] {
    onComplete(self->tracker_.directoryContentSize());
  });
}

void ETFlatFileStorage::nextBatchID(std::function<void(std::optional<ETBatchID>)> onComplete) {
  queue_->async([self = shared_from_this(), onComplete = std::move(onComplete)] {
    const auto batchID = self->syncThreadUnsafeNextBatchID();
    if (onComplete) onComplete(batchID);
  });
}

// Values are read from the first four bytes, so a longer file still works. Example: counter 5 with
// batches 1 to 3 on disk returns 5 and writes 6. A counter at INT32_MAX is returned and the next
// one written is 0.
std::optional<ETBatchID> ETFlatFileStorage::syncThreadUnsafeNextBatchID() {
  int32_t working = -1;
  syncThreadUnsafeLibraryDataForKey(
      ETFlatFileStorageBatchIDCounterKey,
      [this, &working](const std::optional<ETBytes>& data, const std::optional<platform::Error>& error) {
        // A shorter file, or a read error without data (no counter yet), starts at 0.
        if (!error && data && data->size() >= 4) {
          std::memcpy(&working, data->data(), 4);
        } else if (!error || !data) {
          working = 0;  // no counter yet, or one too short to hold a value
        }
        // A negative counter, or one that names a batch still on disk (a lost or damaged
        // counter file), would make batches that are never listed or two batches of one ID,
        // where removing one removes the other's events: it starts again after the highest.
        const std::set<ETBatchID> onDisk = batchIDsOnDisk();
        // Example: the counter holds 3 while batches 0 and 3 are on disk, so it restarts at 4.
        // When the highest ID on disk is INT32_MAX or more, the smallest ID not on disk is used.
        if (working < 0 || onDisk.contains(working)) {
          const int32_t damaged = working;
          int32_t next = 0;
          if (!onDisk.empty() && *onDisk.rbegin() < INT32_MAX) {
            next = static_cast<int32_t>(*onDisk.rbegin() + 1);
          } else {
            while (onDisk.contains(next)) ++next;
          }
          working = next;
          ET_LOG_ERROR(ETMCStorageRepair, "The batch ID counter held %d; it goes on from %d, after the batches on disk",
                       damaged, next);
        }
      },
      [&working]() -> std::optional<ETBytes> {
        if (working == -1) return std::nullopt;
        return int32Bytes(working == INT32_MAX ? 0 : working + 1);
      });
  if (working == -1) return std::nullopt;
  return static_cast<ETBatchID>(working);
}

// Only names that parse as batches count; a listing error gives the IDs read up to that point.
std::set<ETBatchID> ETFlatFileStorage::batchIDsOnDisk() const {
  std::set<ETBatchID> batchIDs;
  std::error_code error;
  for (fs::directory_iterator it(batchDataStoragePath(), error), end; !error && it != end; it.increment(error)) {
    if (auto components = batchComponentsFromFilename(it->path().filename().string())) {
      batchIDs.insert(components->batchID);
    }
  }
  return batchIDs;
}

// ---- Delegate, coordinator, lifecycle -----------------------------------------------------

std::shared_ptr<ETStorageDelegate> ETFlatFileStorage::delegate() const {
  // Held weakly: null once the delegate is gone.
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void ETFlatFileStorage::setDelegate(const std::shared_ptr<ETStorageDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

// The lock is released before the shared coordinator is asked for, which happens only when none
// was set here.
std::shared_ptr<ETUploadCoordinatorProtocol> ETFlatFileStorage::uploadCoordinator() const {
  {
    std::lock_guard lock(mutex_);
    if (coordinator_) return coordinator_;
  }
  return ETSharedUploadCoordinator();
}

void ETFlatFileStorage::setUploadCoordinator(std::shared_ptr<ETUploadCoordinatorProtocol> coordinator) {
  std::lock_guard lock(mutex_);
  coordinator_ = std::move(coordinator);
}

// When the hook returns true, moveItem fails with EIO without touching the disk.
void ETFlatFileStorage::setMoveFault(MoveFaultHook hook) {
  std::lock_guard lock(mutex_);
  moveFault_ = std::move(hook);
}

// The hook is copied under the lock and called outside it. In Refuse mode renameat2 with
// RENAME_NOREPLACE fails on an existing destination; where it is unsupported (EINVAL, ENOSYS) an
// existence check and a plain rename are used.
bool ETFlatFileStorage::moveItem(const fs::path& from, const fs::path& to, std::optional<platform::Error>* error,
                                 ExistingDestination existing) const {
  MoveFaultHook fault;
  {
    std::lock_guard lock(mutex_);
    fault = moveFault_;
  }
  if (fault && fault(from, to)) {
    if (error) *error = platform::Error::posix(EIO, from.string());
    return false;
  }
  if (existing == ExistingDestination::Refuse) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
      if (error) *error = platform::Error::posix(errno, from.string());
      return false;
    }
    std::error_code existsError;
    // An error while checking for the destination also refuses the move, with that error's code.
    if (fs::exists(to, existsError) || existsError) {
      if (error) *error = platform::Error::posix(existsError ? existsError.value() : EEXIST, to.string());
      return false;
    }
  }
  // A plain rename replaces an existing destination.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = platform::Error::posix(errno, from.string());
    return false;
  }
  return true;
}

void ETFlatFileStorage::appWillBackground(const std::shared_ptr<ETApplication>& application) {
  // Queued behind any stores already waiting, so it runs after their writes.
  queue_->async([self = shared_from_this(), application] {
    ETBackgroundTask::begin(application, kStorageTaskName)->end();
    self->handOffRemovedData();
  });
}
