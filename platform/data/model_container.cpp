/*
 * Opens a store for a schema and serves the recovery steps over it. open works out the file path,
 * opens the store, loads it into a new main context and records the outcome for lastOpenFailure.
 * writeCopyWithUnsavedChanges copies the saved store, then writes the main context's pending rows
 * into the copy. keepApartFrom holds saves and lifts the key counters; divertSavesTo then points
 * the main context at a copy and keeps the store itself in store_, which storeDigest reads from
 * then on. loadUnsavedContentOf reads a copy into a separate context and moves its content into
 * the main one.
 */
#include "platform/data/model_container.h"

#include <algorithm>
#include <mutex>

#include "platform/data/internal/sqlite_store.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace {
std::mutex gOpenFailureMutex;
// One value for the whole process, read and written only under gOpenFailureMutex.
std::optional<Error> gOpenFailure;

// Each open overwrites it; success stores nullopt, clearing an earlier failure.
void noteOpenOutcome(const std::optional<Error>& failure) {
  std::lock_guard lock(gOpenFailureMutex);
  gOpenFailure = failure;
}
}  // namespace

std::optional<Error> ModelContainer::lastOpenFailure() {
  std::lock_guard lock(gOpenFailureMutex);
  return gOpenFailure;
}

ModelContainer::ModelContainer(Schema schema, ModelConfiguration configuration,
                               std::filesystem::path url)
    : schema_(std::move(schema)), configuration_(std::move(configuration)), url_(std::move(url)) {}

ModelContainer::~ModelContainer() {
  // The main context saves what is pending as it goes (when automatic saving is on).
  mainContext_.reset();
}

Status ModelContainer::keepsFiles() const {
  if (!mainContext_ || !mainContext_->store_ || url_.empty()) {
    return Error::described(kModelStoreErrorDomain, static_cast<long>(ModelStoreError::SaveFailed),
                            "This store keeps nothing on disk.");
  }
  return Status();
}

void ModelContainer::checkpoint() {
  // The checkpoint's result is dropped; the call reports nothing.
  if (mainContext_ && mainContext_->store_) (void)mainContext_->store_->checkpoint();
}

Expected<std::string> ModelContainer::writeCopyWithUnsavedChanges(const std::filesystem::path& file) {
  if (Status files = keepsFiles(); !files.ok()) return files.error();
  // Read before copying, from the store itself even when saves are diverted, so the digest names
  // the content the copy is built over.
  std::string digest = storeDigest();
  if (Status copied = mainContext_->store_->copySavedTo(file); !copied.ok()) return copied.error();
  {
    auto copy = data_internal::SqliteStore::open(file, schema_);
    if (!copy.ok()) return copy.error();
    if (Status written = (*copy)->write(mainContext_->pendingRows(), nullptr); !written.ok()) return written.error();
  }
  if (Status settled = data_internal::SqliteStore::settleFile(file); !settled.ok()) return settled.error();
  return digest;
}

std::string ModelContainer::storeDigest() {
  // store_ is set only while saves are diverted, and then holds the store itself.
  const auto& store = store_ ? store_ : mainContext_->store_;
  return store ? store->savedContentDigest() : std::string();
}

std::map<std::string, std::int64_t> ModelContainer::largestKeys() {
  std::map<std::string, std::int64_t> keys;
  if (!mainContext_) return keys;
  for (const EntityDescription* entity : schema_.entities()) {
    keys[entity->name] = mainContext_->registry(*entity).lastPrimaryKey;
  }
  return keys;
}

void ModelContainer::keepApartFrom(const std::map<std::string, std::int64_t>& largestKeys, Error reason) {
  if (!mainContext_) return;
  mainContext_->holdSaves(std::move(reason));
  for (const EntityDescription* entity : schema_.entities()) {
    if (auto largest = largestKeys.find(entity->name); largest != largestKeys.end()) {
      ModelContext::Registry& registry = mainContext_->registry(*entity);
      // max keeps a counter from ever going down, so keys the context has already handed out are
      // not given again.
      registry.lastPrimaryKey = std::max(registry.lastPrimaryKey, largest->second);
    }
  }
}

Status ModelContainer::divertSavesTo(const std::filesystem::path& copy) {
  if (Status files = keepsFiles(); !files.ok()) return files.error();
  auto opened = data_internal::SqliteStore::open(copy, schema_);
  if (!opened.ok()) return opened.error();
  // Set only at the first diversion, so a second one still keeps the store itself, not the earlier
  // copy.
  if (!store_) store_ = mainContext_->store_;
  mainContext_->store_ = *opened;
  mainContext_->held_.reset();
  divertedTo_ = copy;
  return Status();
}

Status ModelContainer::loadUnsavedContentOf(const std::filesystem::path& copy) {
  if (Status files = keepsFiles(); !files.ok()) return files.error();
  if (loadFault_ && loadFault_()) {
    return Error::described(kModelStoreErrorDomain, static_cast<long>(ModelStoreError::InjectedFault),
                            "The copy " + copy.string() + " was made to fail to load.");
  }
  // A separate context takes the read, so a failing read leaves the main context untouched; only a
  // full read is moved across.
  ModelContext loaded(mainContext_->store_);
  if (Status read = mainContext_->store_->loadAsUnsaved(loaded, copy, schema_); !read.ok()) return read;
  mainContext_->takeContentOf(loaded);
  takenUp_ = copy;
  return Status();
}

Expected<std::shared_ptr<ModelContainer>> ModelContainer::open(const Schema& schema,
                                                               const ModelConfiguration& configuration) {
  std::filesystem::path url;
  if (!configuration.isStoredInMemoryOnly) {
    // An empty name with no url gives "<data directory>/default.store", the name "Notes" gives
    // ".../Notes.store"; a store kept in memory only keeps an empty url.
    url = configuration.url ? *configuration.url
                            : FileLocations::dataDirectory() /
                                  ((configuration.name.empty() ? std::string("default")
                                                               : configuration.name) +
                                   ".store");
  }
  auto opened = data_internal::SqliteStore::open(url, schema);
  if (!opened.ok()) {
    noteOpenOutcome(opened.error());
    return opened.error();
  }
  std::shared_ptr<ModelContainer> container(new ModelContainer(schema, configuration, url));
  // The context exists before load because load fills it.
  container->mainContext_.reset(new ModelContext(*opened));
  if (Status loaded = (*opened)->load(*container->mainContext_); !loaded.ok()) {
    noteOpenOutcome(loaded.error());
    return loaded.error();
  }
  noteOpenOutcome(std::nullopt);
  if (!configuration.allowsSave) {
    container->mainContext_->readOnly_ = true;
  }
  // Autosave is turned on only when saving is allowed at all; otherwise the context was just made
  // read-only.
  if (configuration.autosaveEnabled && configuration.allowsSave) {
    container->mainContext_->setAutosaveEnabled(true);
  }
  return container;
}

}  // namespace platform
