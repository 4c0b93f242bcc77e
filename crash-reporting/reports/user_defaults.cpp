/*
 * Keeps crash reporting's own key-value store: an in-memory dictionary guarded by a serial access
 * queue, with file reads and writes on a separate I/O queue. The constructor resolves the paths,
 * loads the file through `loadDefaults`, and writes back at once any entries salvaged from a
 * damaged file. `synchronize` takes a numbered snapshot on the access queue, writes it atomically
 * on the I/O queue, then records the newest written snapshot as persisted. Load state (damage,
 * set-aside path, lost keys) lives on the I/O queue and answers `mayHaveLostAtLoad`. Migration
 * from the standard defaults removes keys there only after a successful `synchronize`.
 */
#include "crash-reporting/reports/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "crash-reporting/core/internal_log.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data_notices.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist_salvage.h"
#include "platform/process_state/process_state.h"

namespace {

// The mutex guards `instance` between `standardUserDefaults` and the reset handler.
struct SharedInstance {
  std::mutex mutex;
  std::shared_ptr<CRUserDefaults> instance;
};

// A function-local static, so it is built on first call.
SharedInstance& sharedInstance() {
  static SharedInstance shared;
  return shared;
}

}  // namespace

// Each time the instance is made, a process-state reset is registered that drops it. The next call
// after a reset then builds a fresh instance that reloads the file.
std::shared_ptr<CRUserDefaults> CRUserDefaults::standardUserDefaults() {
  SharedInstance& shared = sharedInstance();
  std::lock_guard lock(shared.mutex);
  if (!shared.instance) {
    platform::addProcessStateReset(+[] {
      SharedInstance& fresh = sharedInstance();
      std::lock_guard freshLock(fresh.mutex);
      fresh.instance.reset();
    });
    shared.instance = std::make_shared<CRUserDefaults>();
  }
  return shared.instance;
}

CRUserDefaults::CRUserDefaults()
    : serialDictionaryQueue_(platform::DispatchQueue::makeSerial("dod.uzeruzaravi.CRUserDefaults.access")),
      synchronizationQueue_(platform::DispatchQueue::makeSerial("dod.uzeruzaravi.CRUserDefaults.io")) {
  // The paths are set on the access queue before the load, which reads `filePath_`.
  serialDictionaryQueue_->sync([this] {
    const auto directory = platform::FileLocations::applicationSupportDirectory() / "dod.uzeruzaravi";
    directoryPath_ = directory.string();
    filePath_ = (directory / "CRUserDefaults.plist").string();
  });
  auto loaded = loadDefaults();
  // `loadedDamaged_` lives on the I/O queue, so it is read there. The result is true only when a
  // damaged file still yielded entries.
  const bool salvaged = synchronizationQueue_->syncResult([&] { return loadedDamaged_ && loaded.has_value(); });
  serialDictionaryQueue_->sync([&] {
    dataDictionary_ = loaded.value_or(platform::PlistValue::Dictionary{});
    // What was still read of a damaged file (set aside) is not on disk yet.
    if (!salvaged) persistedDataDictionary_ = dataDictionary_;
  });
  // Written back at once, so that what this start obeys is what the next one reads.
  if (salvaged) synchronize();
}

// Returns a copy made on the access queue, so the caller never touches the shared dictionary.
std::optional<platform::PlistValue> CRUserDefaults::objectForKey(std::string_view key) const {
  return serialDictionaryQueue_->syncResult([&]() -> std::optional<platform::PlistValue> {
    const auto found = dataDictionary_.find(key);
    if (found == dataDictionary_.end()) return std::nullopt;
    return found->second;
  });
}

platform::PlistValue::Dictionary CRUserDefaults::dictionaryRepresentation() const {
  return serialDictionaryQueue_->syncResult([&] { return dataDictionary_; });
}

// A null value removes the key. A value that cannot be written as a property list is refused
// without changing the store.
void CRUserDefaults::setObject(platform::PlistValue value, std::string_view key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  if (!platform::isPlistEncodable(value)) {
    CRConsoleError("Cannot store a value for key %.*s that is not a property list", static_cast<int>(key.size()),
                   key.data());
    return;
  }
  serialDictionaryQueue_->sync([&] { dataDictionary_.insert_or_assign(std::string(key), std::move(value)); });
}

// Removing an absent key does nothing.
void CRUserDefaults::removeObjectForKey(std::string_view key) {
  serialDictionaryQueue_->sync([&] {
    const auto found = dataDictionary_.find(key);
    if (found != dataDictionary_.end()) dataDictionary_.erase(found);
  });
}

void CRUserDefaults::removeAllObjects() {
  serialDictionaryQueue_->sync([&] { dataDictionary_.clear(); });
}

std::optional<std::string> CRUserDefaults::stringForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

// A real counts as true when non-zero, so 0.5 reads as true. A string, even "YES", reads as false.
bool CRUserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || !value->isNumber()) return false;
  if (const bool* flag = value->asBool()) return *flag;
  if (const auto number = value->toDouble()) return *number != 0;
  return false;
}

// A bool reads as 1 or 0 and an integer reads as itself. An in-range real is truncated toward
// zero, so 2.9 gives 2 and -2.9 gives -2, while 1e19 or NaN gives 0.
int64_t CRUserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value || !value->isNumber()) return 0;
  if (const bool* flag = value->asBool()) return *flag ? 1 : 0;
  if (const auto number = value->toInt64()) return *number;
  // A real that no 64-bit integer holds (not finite, or out of range) is no setting at all.
  if (const auto number = value->toDouble(); number && std::isfinite(*number) && *number >= -0x1p63 &&
                                              *number < 0x1p63) {
    return static_cast<int64_t>(*number);
  }
  return 0;
}

// nullopt becomes a null value, which `setObject` turns into a removal.
void CRUserDefaults::setString(std::optional<std::string> value, std::string_view key) {
  setObject(value ? platform::PlistValue(std::move(*value)) : platform::PlistValue(), key);
}

void CRUserDefaults::setBool(bool value, std::string_view key) { setObject(platform::PlistValue(value), key); }

void CRUserDefaults::setInteger(int64_t value, std::string_view key) {
  setObject(platform::PlistValue(static_cast<long long>(value)), key);
}

bool CRUserDefaults::synchronize() {
  // The snapshot to write, taken with the test for a change so that both see one content.
  // Snapshots are numbered in the order taken, so that writes from racing threads keep it.
  struct Snapshot {
    platform::PlistValue::Dictionary content;
    uint64_t generation = 0;
  };
  // The hook is copied under the access queue but run outside both queues, so it may itself call
  // `synchronize`.
  std::function<void()> willWrite;
  // Equal content means nothing to write, so this returns true with `synchronizeWroteToDisk_`
  // false. Otherwise the generation counter is bumped, for example to 4.
  std::optional<Snapshot> snapshot = serialDictionaryQueue_->syncResult([&]() -> std::optional<Snapshot> {
    if (persistedDataDictionary_ == dataDictionary_) {
      synchronizeWroteToDisk_ = false;
      return std::nullopt;
    }
    willWrite = willWriteHook_;
    return Snapshot{dataDictionary_, ++snapshotGeneration_};
  });
  if (!snapshot) return true;
  if (willWrite) willWrite();

  const bool written = synchronizationQueue_->syncResult([&] {
    // A newer snapshot is on disk already: it holds this one's changes and the later ones.
    if (snapshot->generation < writtenGeneration_) return true;
    // A file that could not be opened at load is never replaced by this instance.
    if (unopenedAtLoad_) {
      CRConsoleError("Not writing %s: it could not be opened at this start and is left as it is", filePath_.c_str());
      return false;
    }
    // A failure to create the folder is only logged, and the write below then fails and reports
    // it.
    if (!std::filesystem::is_directory(directoryPath_)) {
      std::error_code error;
      std::filesystem::create_directories(directoryPath_, error);
      if (error) CRConsoleError("Failed to create directory with error: %s", error.message().c_str());
    }
    const auto bytes = platform::encodePlist(platform::PlistValue(snapshot->content), platform::PlistFormat::Xml);
    if (!bytes) {
      CRConsoleError("Not writing %s: its content could not be written as a property list that reads back",
                     filePath_.c_str());
      return false;
    }
    // The generation is recorded only when the atomic write succeeds, so a failed write leaves the
    // next snapshot free to try again.
    if (platform::writeFileAtomically(filePath_, *bytes).ok()) {
      writtenGeneration_ = snapshot->generation;
      return true;
    }
    CRConsoleError("Unable to open file for writing at path %s", filePath_.c_str());
    return false;
  });

  // Persisted content moves only forward. If snapshot 5 is recorded and snapshot 3 then returns as
  // skipped, 3 < 5 keeps 5's content.
  serialDictionaryQueue_->sync([&] {
    synchronizeWroteToDisk_ = written;
    // What is on disk now is the newest snapshot written, not whatever was set meanwhile.
    if (written && snapshot->generation > persistedGeneration_) {
      persistedDataDictionary_ = std::move(snapshot->content);
      persistedGeneration_ = snapshot->generation;
    }
  });
  return written;
}

bool CRUserDefaults::synchronizeWroteToDisk() const {
  return serialDictionaryQueue_->syncResult([&] { return synchronizeWroteToDisk_; });
}

void CRUserDefaults::setSynchronizeWroteToDisk(bool wrote) {
  serialDictionaryQueue_->sync([&] { synchronizeWroteToDisk_ = wrote; });
}

// Stored on the access queue, where `synchronize` copies it.
void CRUserDefaults::setWillWriteHookForTesting(std::function<void()> hook) {
  serialDictionaryQueue_->sync([&] { willWriteHook_ = std::move(hook); });
}

std::optional<platform::PlistValue::Dictionary> CRUserDefaults::loadDefaults() {
  // All state from any earlier load is cleared first, so each answer describes this load only.
  return synchronizationQueue_->syncResult([&]() -> std::optional<platform::PlistValue::Dictionary> {
    loadedDamaged_ = false;
    unopenedAtLoad_ = false;
    salvageComplete_ = false;
    setAsideAtLoad_.reset();
    keysReadFromDamage_.clear();
    keysLostToDamage_.clear();
    placesLeftOut_.clear();
    std::error_code error;
    // `symlink_status` inspects the path itself, so a link to a directory is not treated as a
    // directory.
    const auto status = std::filesystem::symlink_status(filePath_, error);
    if (status.type() == std::filesystem::file_type::directory) {
      CRConsoleError("Found directory where file expected. Removing conflicting directory");
      std::filesystem::remove_all(filePath_, error);
      if (error) CRConsoleError("Error removing conflicting directory: %s", error.message().c_str());
      return std::nullopt;
    }
    // No file means an empty store and no damage, so `mayHaveLostAtLoad` answers false.
    if (!std::filesystem::exists(status)) return std::nullopt;
    // A file larger than any property list may read into is set aside unread.
    const bool oversized = std::filesystem::file_size(filePath_, error) > platform::kMaximumPlistTreeBytes && !error;
    const auto bytes = oversized ? std::nullopt : platform::readFileContents(filePath_);
    auto value = bytes ? platform::decodePlist(*bytes, &placesLeftOut_) : std::nullopt;
    // Only a dictionary at the top level loads. A readable array or string is handled as damage.
    if (value && value->asDictionary() != nullptr) {
      for (const auto& place : placesLeftOut_) {
        CRConsoleError("%s", platform::plistValueLeftOutMessage(filePath_, place).c_str());
      }
      return std::move(*value->asDictionary());
    }
    CRConsoleError("Failed to read existing UserDefaults file");
    loadedDamaged_ = true;
    // Cleared because the salvage below reports its own left-out places.
    placesLeftOut_.clear();
    // No bytes without being oversized means the file could not be read at all. It stays in place
    // and is marked so `synchronize` will not overwrite it.
    if (!bytes && !oversized) {
      // A file that could not be opened at all is left where it is, and not written over at
      // this start: it may be whole.
      unopenedAtLoad_ = true;
      return std::nullopt;
    }
    // What cannot be read is kept, rather than written over at the next synchronize, and said.
    setAsideAtLoad_ = platform::moveDamagedFileAside(filePath_, "the crash reporting settings").string();
    // An oversized file was never read, so there is nothing to salvage.
    if (!bytes) return std::nullopt;
    // What of it can still be read is kept (and written back by the constructor).
    platform::PlistSalvage salvage = platform::salvagePlistDictionary(bytes->data(), bytes->size());
    salvageComplete_ = salvage.complete;
    keysLostToDamage_ = std::move(salvage.lost);
    placesLeftOut_ = std::move(salvage.leftOut);
    for (const auto& place : placesLeftOut_) {
      CRConsoleError("%s", platform::plistValueLeftOutMessage(filePath_, place).c_str());
    }
    // With no entries salvaged, the constructor sees no salvage and writes nothing back.
    if (salvage.entries.empty()) return std::nullopt;
    CRConsoleError("Kept the %d entries of the damaged UserDefaults file that could still be read",
                   static_cast<int>(salvage.entries.size()));
    for (const auto& entry : salvage.entries) keysReadFromDamage_.push_back(entry.first);
    return std::move(salvage.entries);
  });
}

bool CRUserDefaults::mayHaveLostAtLoad(std::string_view key) const {
  return synchronizationQueue_->syncResult([&] {
    // A place names its keys from the top, joined by "." (an array element as "[index]").
    for (const auto& place : placesLeftOut_) {
      // Key "a" matches the places "a", "a.b" and "a[0]", but not "ab".
      if (place.starts_with(key) && (place.size() == key.size() || place[key.size()] == '.' || place[key.size()] == '[')) {
        return true;
      }
    }
    // An undamaged file, or a key that was read back from the damage, lost nothing beyond the
    // left-out places checked above.
    if (!loadedDamaged_ ||
        std::find(keysReadFromDamage_.begin(), keysReadFromDamage_.end(), key) != keysReadFromDamage_.end()) {
      return false;
    }
    // The file held the key, or may have held it past where it could be followed.
    return !salvageComplete_ ||
           std::find(keysLostToDamage_.begin(), keysLostToDamage_.end(), key) != keysLostToDamage_.end();
  });
}

std::optional<std::string> CRUserDefaults::setAsideAtLoad() const {
  return synchronizationQueue_->syncResult([&] { return setAsideAtLoad_; });
}

bool CRUserDefaults::unopenedAtLoad() const {
  return synchronizationQueue_->syncResult([&] { return unopenedAtLoad_; });
}

// Keys the standard defaults lack are skipped. If nothing moved, or the write here failed, the
// standard defaults keep every key.
void CRUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  const auto standard = platform::UserDefaults::standard();
  bool moved = false;
  for (const auto& key : keys) {
    if (auto value = standard->object(key)) {
      setObject(std::move(*value), key);
      moved = true;
    }
  }
  if (!moved || !synchronize()) return;
  // Removal results are ignored, and a key left behind there is found here first on later lookups.
  for (const auto& key : keys) (void)standard->remove(key);
  (void)standard->synchronize();
}

std::optional<platform::PlistValue> CRUserDefaults::objectForKeyByMigratingFromNSUserDefaults(
    const std::optional<std::string>& key) {
  // A missing key gives nullopt, and a value already in this store wins without looking at the
  // standard defaults.
  if (!key) return std::nullopt;
  if (auto value = objectForKey(*key)) return value;
  const auto standard = platform::UserDefaults::standard();
  auto value = standard->object(*key);
  if (!value) return std::nullopt;
  setObject(*value, *key);
  // The value is returned even when the write fails. In that case the standard defaults keep their
  // copy.
  if (synchronize()) {
    (void)standard->remove(*key);
    (void)standard->synchronize();
  }
  return value;
}
