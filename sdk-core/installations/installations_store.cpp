/*
 * Stores installation records in keychain storage, marks each one present with a flag in user
 * defaults, and caches what is known in memory. A read tries memory first, then checks the flag on
 * the store's serial queue, then reads the keychain; the result is cached only if no change to
 * that identifier began in the meantime. A save or removal updates memory at once under a new
 * version, then writes the keychain. When the keychain step succeeds, the flag is set on the store
 * queue and synchronized to disk. When it fails, the memory entry is dropped, unless a later
 * change has already replaced it.
 */
#include "sdk-core/installations/installations_store.h"

#include "sdk-core/installations/installations_errors.h"

namespace {

// The step that follows a keychain write or removal, on the keychain queue right after it: the
// flag step, as a block of the store's queue, or, when the keychain step failed, forgetting
// the change in memory.
UTLKeychainStorage::AfterWrite thenSetFlag(const std::shared_ptr<platform::DispatchQueue>& queue,
                                           std::function<void()> setFlag, std::function<void()> onFailure) {
  // Runs on the keychain queue. `sync` blocks that queue until the flag is written, so the next
  // keychain step cannot start before the flag of the previous one is done.
  return [queue, setFlag = std::move(setFlag), onFailure = std::move(onFailure)](bool succeeded) {
    if (succeeded) {
      queue->sync(setFlag);
    } else {
      onFailure();
    }
  };
}

}  // namespace

// ---- Flags -----------------------------------------------------------------------------

// Sets or removes the presence flag of `identifier` and writes it to disk at once. The
// keychain step before it is already on disk: left to the defaults' debounced flush, a crash
// within that second would leave a record without its flag, and the next launch would
// register a new installation. A flag the defaults hold as wanted, and that this store last
// wrote to disk so, is on disk already: the second save of a registration writes nothing.
void TELInstallationsStore::Flags::set(bool exists, const std::string& identifier) {
  // `holds` asks whether defaults already show the wanted state. `written_` records the state last
  // synchronized successfully. Both must agree before the write is skipped.
  const bool holds = exists ? defaults_->boolForKey(identifier) == true : !defaults_->objectForKey(identifier);
  auto written = written_.find(identifier);
  if (holds && written != written_.end() && written->second == exists) return;
  if (exists) {
    defaults_->setBool(true, identifier);
  } else {
    defaults_->removeObjectForKey(identifier);
  }
  // A failed synchronize removes the record, so the next call for this identifier writes again.
  if (defaults_->synchronize()) {
    written_[identifier] = exists;
  } else {
    written_.erase(identifier);
  }
}

// ---- Memory ----------------------------------------------------------------------------

bool TELInstallationsStore::Memory::known(const std::string& identifier,
                                          std::shared_ptr<TELInstallationsItem>* item) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(identifier);
  // Unknown or forgotten identifiers return false and leave `*item` unchanged. A known entry with
  // a null item means the installation is known to be absent.
  if (it == entries_.end() || !it->second.known) return false;
  *item = it->second.item ? it->second.item->copy() : nullptr;
  return true;
}

uint64_t TELInstallationsStore::Memory::remember(const std::string& identifier,
                                                 const std::shared_ptr<TELInstallationsItem>& item) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[identifier];
  entry.known = true;
  entry.item = item ? item->copy() : nullptr;
  // Every change takes a fresh version from the shared clock, so reads and failures can tell
  // whether a later change came after them.
  entry.version = ++clock_;
  return entry.version;
}

uint64_t TELInstallationsStore::Memory::version(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(identifier);
  // An identifier never touched reports version 0.
  return it == entries_.end() ? 0 : it->second.version;
}

void TELInstallationsStore::Memory::rememberRead(const std::string& identifier,
                                                 const std::shared_ptr<TELInstallationsItem>& item, uint64_t version) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[identifier];
  // A read is recorded only if nothing changed since it began. Example: a read starts at version 3
  // and a save moves the entry to 4, so the stale read is dropped.
  if (entry.version != version) return;
  entry.known = true;
  entry.item = item ? item->copy() : nullptr;
}

void TELInstallationsStore::Memory::forgetFailedChange(const std::string& identifier, uint64_t version) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(identifier);
  // A failure is undone only when no later change has replaced that entry.
  if (it == entries_.end() || it->second.version != version) return;
  // Marking the entry unknown under a new version also discards reads that started before it.
  it->second = Entry{false, nullptr, ++clock_};
}

void TELInstallationsStore::Memory::forget(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  // Unlike `forgetFailedChange`, this applies whatever the current version is.
  entries_[identifier] = Entry{false, nullptr, ++clock_};
}

// ---- Store -----------------------------------------------------------------------------

TELInstallationsStore::TELInstallationsStore(std::shared_ptr<UTLKeychainStorage> secureStorage,
                                             std::optional<std::string> accessGroup)
    : secureStorage_(std::move(secureStorage)),
      accessGroup_(std::move(accessGroup)),
      queue_(platform::DispatchQueue::makeSerial("ruv.telemetry.TELInstallationsStore")),
      userDefaults_(std::make_shared<UTLUserDefaults>(
          accessGroup_ && !accessGroup_->empty() ? *accessGroup_ : std::string(kTELInstallationsStoreUserDefaultsID))),
      flags_(std::make_shared<Flags>(userDefaults_)) {}

PRMPromise::Ptr TELInstallationsStore::installationForAppID(const std::string& appID, const std::string& appName) {
  const std::string identifier = TELInstallationsItem::identifierWithAppID(appID, appName);
  std::shared_ptr<TELInstallationsItem> known;
  // A memory hit resolves without the store queue or the keychain; a known absence resolves to the
  // not-found error.
  if (memory_->known(identifier, &known)) {
    if (known) return PRMPromise::resolvedWith(known);
    return PRMPromise::resolvedWith(TELInstallationsErrorUtil::installationItemNotFoundForAppID(appID, appName));
  }
  auto storage = secureStorage_;
  auto accessGroup = accessGroup_;
  auto memory = memory_;
  // Taken before the reads start, so `rememberRead` can tell whether a save or removal happened
  // while they ran.
  const uint64_t version = memory->version(identifier);
  // A missing flag rejects here, so the keychain is not read.
  return installationExistsForAppID(appID, appName)
      ->then([storage, identifier, accessGroup](const PRMObject&) -> PRMObject {
        return storage->getObjectForKey(identifier, TELInstallationsStoredItem::kArchiveClassName, accessGroup);
      })
      ->then([appID, appName, identifier, memory, version](const PRMObject& value) -> PRMObject {
        const auto* archived = value.get<platform::ArchiveValue>();
        auto stored = archived ? archived->object<TELInstallationsStoredItem>() : nullptr;
        // Stored data that is absent or of another type counts as not found and is not cached.
        if (!stored) return TELInstallationsErrorUtil::installationItemNotFoundForAppID(appID, appName);
        auto item = std::make_shared<TELInstallationsItem>(appID, appName);
        item->updateWithStoredItem(*stored);
        memory->rememberRead(identifier, item, version);
        return item;
      });
}

PRMPromise::Ptr TELInstallationsStore::saveInstallation(const std::shared_ptr<TELInstallationsItem>& item) {
  const std::string identifier = item->identifier();
  auto stored = item->storedItem();
  auto memory = memory_;
  // Memory is updated before the keychain write, so reads that follow see the new item at once.
  const uint64_t version = memory->remember(identifier, item);
  return secureStorage_->setObject(
      platform::ArchiveValue(stored), identifier, accessGroup_,
      thenSetFlag(
          queue_, [flags = flags_, identifier] { flags->set(true, identifier); },
          [identifier, memory, version] { memory->forgetFailedChange(identifier, version); }));
}

PRMPromise::Ptr TELInstallationsStore::removeInstallationForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  const std::string identifier = TELInstallationsItem::identifierWithAppID(appID, appName);
  auto memory = memory_;
  // Recorded as known absent, so reads resolve to not found from memory while the removal runs.
  const uint64_t version = memory->remember(identifier, nullptr);
  // After a failed removal the record may still be there: the keychain is asked next time.
  return secureStorage_->removeObjectForKey(
      identifier, accessGroup_,
      thenSetFlag(
          queue_, [flags = flags_, identifier] { flags->set(false, identifier); },
          [identifier, memory, version] { memory->forgetFailedChange(identifier, version); }));
}

std::shared_ptr<TELInstallationsItem> TELInstallationsStore::knownInstallationForAppID(
    const std::string& appID, const std::string& appName) const {
  std::shared_ptr<TELInstallationsItem> known;
  // Null both when nothing is known and when the installation is known to be absent.
  memory_->known(TELInstallationsItem::identifierWithAppID(appID, appName), &known);
  return known;
}

PRMPromise::Ptr TELInstallationsStore::installationExistsForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  const std::string identifier = TELInstallationsItem::identifierWithAppID(appID, appName);
  auto defaults = userDefaults_;
  return PRMPromise::asyncOn(queue_, [defaults, identifier, appID, appName](auto fulfill, auto reject) {
    // Only the presence of some object under the identifier is checked, not its value.
    if (defaults->objectForKey(identifier)) {
      fulfill(PRMObject::null());
    } else {
      reject(TELInstallationsErrorUtil::installationItemNotFoundForAppID(appID, appName));
    }
  });
}

PRMPromise::Ptr TELInstallationsStore::setInstallationExists(bool exists, const std::string& identifier) {
  // Forgotten first, so the next read goes through the flag and the keychain again.
  memory_->forget(identifier);
  return PRMPromise::doOn(queue_, [flags = flags_, exists, identifier] {
    flags->set(exists, identifier);
    return PRMObject::null();
  });
}
