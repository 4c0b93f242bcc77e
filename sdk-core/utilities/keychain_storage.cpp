/*
 * Puts a small least-recently-used memory cache in front of keychain items stored as archived
 * objects. Writes and removals change the cache at once through beginMutation, then run on a
 * serial keychain queue and finish with endMutation. A failed write takes its optimistic value
 * back out. Reads that miss the cache take a ticket before querying the keychain. They may fill
 * the cache only if no mutation was pending then and none has started since, judged by a per-key
 * version counter. Cache calls from storage go through a serial cache queue, and the cache also
 * locks its own mutex.
 */
#include "sdk-core/utilities/keychain_storage.h"

#include "sdk-core/utilities/keychain_utils.h"

// ---- Cache ----------------------------------------------------------------------------

UTLKeychainCache::UTLKeychainCache(size_t countLimit) : countLimit_(countLimit == 0 ? 1 : countLimit) {}

// A hit refreshes the entry's logical-clock stamp, which marks it most recently used.
std::optional<platform::ArchiveValue> UTLKeychainCache::objectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  it->second.lastUse = ++clock_;
  return it->second.object;
}

// Caller must hold mutex_. The new entry gets the newest stamp, and a limit of at least 1 is
// guaranteed, so eviction by linear scan never removes it. With a limit of 5, a sixth key evicts
// the smallest stamp.
void UTLKeychainCache::putLocked(const std::string& key, const platform::ArchiveValue& object) {
  entries_[key] = Entry{object, ++clock_};
  while (entries_.size() > countLimit_) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    entries_.erase(oldest);
  }
}

void UTLKeychainCache::setObject(const platform::ArchiveValue& object, const std::string& key) {
  std::lock_guard lock(mutex_);
  putLocked(key, object);
}

void UTLKeychainCache::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void UTLKeychainCache::removeAllObjects() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t UTLKeychainCache::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Bumping the version makes any ticket taken earlier stale. The in-flight count makes tickets
// taken now invalid. The new value (or its absence) shows to readers at once.
void UTLKeychainCache::beginMutation(const std::string& key, const std::optional<platform::ArchiveValue>& object) {
  std::lock_guard lock(mutex_);
  KeyState& state = keys_[key];
  ++state.version;
  ++state.inFlight;
  if (object) {
    putLocked(key, *object);
  } else {
    entries_.erase(key);
  }
}

// Success keeps the optimistic state. A failed write removes its value only if nothing else
// replaced it, and bumps the version so pending reads cannot refill it. A failed removal changes
// nothing.
void UTLKeychainCache::endMutation(const std::string& key, bool succeeded,
                                   const std::optional<platform::ArchiveValue>& object) {
  std::lock_guard lock(mutex_);
  KeyState& state = keys_[key];
  if (state.inFlight > 0) --state.inFlight;
  if (succeeded || !object) return;
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.object == *object) {
    entries_.erase(it);
    ++state.version;
  }
}

// A key never mutated gets version 0 and a valid ticket. Any pending mutation makes the ticket
// invalid.
UTLKeychainCache::Ticket UTLKeychainCache::readTicket(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return Ticket{0, true};
  return Ticket{it->second.version, it->second.inFlight == 0};
}

// Example: a read takes {3, valid}, a write then bumps the version to 4, and this fill is dropped
// so the read's older value cannot replace the write's.
void UTLKeychainCache::fillFromRead(const std::string& key, const platform::ArchiveValue& object, Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (!ticket.valid) return;
  auto it = keys_.find(key);
  const uint64_t version = it == keys_.end() ? 0 : it->second.version;
  if (version != ticket.version) return;
  putLocked(key, object);
}

// ---- Storage --------------------------------------------------------------------------

UTLKeychainStorage::UTLKeychainStorage(std::string service)
    : UTLKeychainStorage(std::move(service), std::make_shared<UTLKeychainCache>(5)) {}

// A null cache gets a fresh five-entry cache. Keychain operations are serialised on one queue and
// cache steps on the other.
UTLKeychainStorage::UTLKeychainStorage(std::string service, std::shared_ptr<UTLKeychainCache> cache)
    : service_(std::move(service)),
      keychainQueue_(platform::DispatchQueue::makeSerial("ruv.utl.KeychainStorage.Keychain")),
      inMemoryCacheQueue_(platform::DispatchQueue::makeSerial("ruv.utl.KeychainStorage.InMemoryCache")),
      inMemoryCache_(cache ? std::move(cache) : std::make_shared<UTLKeychainCache>(5)) {}

// Looks items up by service and key as account, optionally narrowed by access group.
platform::SecQuery UTLKeychainStorage::keychainQueryWithKey(const std::string& key,
                                                            const std::optional<std::string>& accessGroup) const {
  platform::SecQuery query = {{platform::kSecClass, platform::kSecClassGenericPassword},
                              {platform::kSecAttrService, service_},
                              {platform::kSecAttrAccount, key}};
  if (accessGroup) query[platform::kSecAttrAccessGroup] = *accessGroup;
  return UTLKeychainUtils::multiplatformQueryWithQuery(query);
}

// Runs inline when already on the cache queue, since a sync onto its own serial queue would wait
// on itself.
void UTLKeychainStorage::onInMemoryCacheQueue(const std::function<void()>& step) const {
  if (inMemoryCacheQueue_->isCurrent()) {
    step();
  } else {
    inMemoryCacheQueue_->sync(step);
  }
}

// A hit resolves at once. The cache is keyed by key alone, so objectClass and accessGroup are not
// checked for it.
PRMPromise::Ptr UTLKeychainStorage::getObjectForKey(const std::string& key, const std::string& objectClass,
                                                    const std::optional<std::string>& accessGroup) {
  std::optional<platform::ArchiveValue> hit;
  onInMemoryCacheQueue([&] { hit = inMemoryCache_->objectForKey(key); });
  if (hit) return PRMPromise::resolvedWith(PRMObject(*hit));
  return getObjectFromKeychainForKey(key, objectClass, accessGroup);
}

PRMPromise::Ptr UTLKeychainStorage::getObjectFromKeychainForKey(const std::string& key, const std::string& objectClass,
                                                                const std::optional<std::string>& accessGroup) {
  // Copies of the shared pointers let the queued work run without touching this object.
  auto cache = inMemoryCache_;
  auto cacheQueue = inMemoryCacheQueue_;
  const platform::SecQuery query = keychainQueryWithKey(key, accessGroup);
  return PRMPromise::doOn(keychainQueue_, [cache, cacheQueue, key, objectClass, query]() -> PRMObject {
    // Taken before the keychain read, so a mutation starting during the read blocks the fill.
    const UTLKeychainCache::Ticket ticket = cache->readTicket(key);
    platform::Error error;
    auto data = UTLKeychainUtils::getItemWithQuery(query, &error);
    // An error is signalled by a non-empty domain. A missing item resolves to an empty object and
    // is not cached.
    if (!error.domain.empty()) return PRMObject(error);
    if (!data) return PRMObject();
    auto object = UTLSecureCoding::unarchivedObjectOfClass(objectClass, *data, &error);
    if (!error.domain.empty()) return PRMObject(error);
    if (!object) return PRMObject();
    cacheQueue->sync([&] { cache->fillFromRead(key, *object, ticket); });
    return PRMObject(*object);
  });
}

PRMPromise::Ptr UTLKeychainStorage::setObject(const platform::ArchiveValue& object, const std::string& key,
                                              const std::optional<std::string>& accessGroup, AfterWrite afterWrite) {
  auto cache = inMemoryCache_;
  const platform::SecQuery query = keychainQueryWithKey(key, accessGroup);
  // Done synchronously before the work is queued, so a getObjectForKey right after sees the new
  // value.
  onInMemoryCacheQueue([&] { cache->beginMutation(key, object); });
  return PRMPromise::doOn(keychainQueue_,
                          [cache, key, object, query, afterWrite = std::move(afterWrite)]() -> PRMObject {
                            platform::Error error;
                            auto data = UTLSecureCoding::archivedDataWithRootObject(object, &error);
                            // If archiving fails, setItem is never called and the write counts as
                            // failed.
                            const bool written = data && UTLKeychainUtils::setItem(*data, query, &error);
                            cache->endMutation(key, written, object);
                            // Runs on the keychain queue after the cache is settled and before the
                            // promise's value is returned.
                            if (afterWrite) afterWrite(written);
                            if (!written) return PRMObject(error);
                            return PRMObject::null();
                          });
}

PRMPromise::Ptr UTLKeychainStorage::removeObjectForKey(const std::string& key,
                                                       const std::optional<std::string>& accessGroup,
                                                       AfterWrite afterRemoval) {
  auto cache = inMemoryCache_;
  const platform::SecQuery query = keychainQueryWithKey(key, accessGroup);
  // The cached entry disappears immediately, ahead of the keychain removal.
  onInMemoryCacheQueue([&] { cache->beginMutation(key, std::nullopt); });
  return PRMPromise::doOn(keychainQueue_,
                          [cache, key, query, afterRemoval = std::move(afterRemoval)]() -> PRMObject {
                            platform::Error error;
                            const bool removed = UTLKeychainUtils::removeItemWithQuery(query, &error);
                            cache->endMutation(key, removed, std::nullopt);
                            if (afterRemoval) afterRemoval(removed);
                            if (!removed) return PRMObject(error);
                            return PRMObject::null();
                          });
}

// Bypasses the cache queue and relies on the cache's own mutex. Key versions and in-flight counts
// are kept.
void UTLKeychainStorage::resetInMemoryCache() { inMemoryCache_->removeAllObjects(); }
