// ModelContext: the working set of a store's objects, with insert, delete, queries and save.
//
// The main context of a ModelContainer holds the whole object graph, loaded when the
// container opens, and answers queries in memory, unsaved changes included. `save()` writes
// the difference since the last save to the store in one transaction: only rows of objects
// that were inserted, changed or deleted are written.
//
//   context.insert(profile);                       // and everything linked to it
//   auto bills = context.fetch(FetchDescriptor<BillEntity>{
//       .predicate = [](const BillEntity& b) { return b.cost() > 10; },
//       .sortBy = {[](const BillEntity& a, const BillEntity& b) { return a.name() < b.name(); }}});
//   if (!context.save().ok()) { ... }              // memory keeps the change; retry later
//
// Deleting applies each relationship's delete rule and clears every link to the deleted
// object. At save, objects whose owner link (EntityDescription::ownerRelationship) is empty
// are deleted first. A failed save changes nothing in memory or on disk; the next save
// writes everything still pending.
//
// Queries are observed: a fetch made inside withObservationTracking (a render) records the
// entity it asked for, and inserting or deleting an object of that entity fires the tracking,
// wherever the change is made. What a predicate or a sort reads is tracked like any other read,
// so a change that moves an object into or out of a result fires it too.
//
// Automatic saving: with `autosaveEnabled`, the context saves at the end of every
// main-loop turn that left changes, and when it is destroyed. A failed automatic save is
// written to standard error, shown to the user (showSaveOutcome in save_reporter.h) and
// retried at the next turn end.
//
// An object the context lets go of (deleted and then saved, inserted and undone by a refused
// save, or held when the context is destroyed) belongs to no context, and refuses every change
// with an Exception: a change to it would never be saved. An object that was never in a
// context takes changes as usual until it is inserted.
//
// Threads: a context and its objects are used on one thread; the main context on the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/observation/observation.h"
#include "platform/data/persistent_model.h"
#include "platform/foundation/expected.h"

namespace platform {

namespace data_internal {
class SqliteStore;
class ValueIndex;
}

// The steps of a save at which a test can make it fail.
enum class SaveStep { BeginTransaction, WriteRow, Commit };

// A query over the objects of one entity class `T`. `predicate` (when set) keeps the objects
// it accepts; `sortBy` orders the result by each comparator in turn (a strict "less than");
// objects equal under every comparator keep the order in which they were inserted.
// `fetchLimit` (when set) keeps only that many from the start.
template <class T>
struct FetchDescriptor {
  std::function<bool(const T&)> predicate;
  std::vector<std::function<bool(const T&, const T&)>> sortBy;
  std::optional<std::size_t> fetchLimit;
};

class ModelContext {
 public:
  // A context of detached objects only, without a store behind it (save() writes nothing).
  ModelContext();
  ~ModelContext();
  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  // Registers `model` and every object reachable through its relationships. Inserting an
  // object that is already registered does nothing. An object whose entity has no key left
  // (one stored row already has the largest) is refused at the next save: it is deleted
  // there, with its links, and the user is told by a notice (kAddRefusedNoticeKey in
  // save_reporter.h); everything else is saved as usual.
  void insert(const std::shared_ptr<PersistentModel>& model);
  // Marks `model` deleted, applies its delete rules and clears every link to it. The row
  // goes at the next save; until then the object is skipped by queries.
  void deleteModel(const std::shared_ptr<PersistentModel>& model);

  // Writes every pending change in one transaction. On failure returns the error and leaves
  // both memory and the store as they were, so the next save retries the same changes.
  //
  // A store whose disk is read-only can never take them: there the save fails with
  // ModelStoreError::ReadOnly, in the words of the store's notice that saving is off and why,
  // and the changes are undone at once, in place. The undo's contract:
  //   - Every stored object stays the object it was: whoever holds one (a screen) goes on
  //     holding an object of this context, and its next change is refused the same way, in the
  //     same words, for as long as the store is read-only.
  //   - Each attribute, to-one link and to-many list (its members, their order, and whether it
  //     is present) holds what the store holds. An object deleted since the last save is live
  //     again; an object inserted since then is let go of, its links cleared (so it refuses
  //     changes, as the top of this file says). A row the context lacks is taken in as a new
  //     object of it.
  //   - Nothing is left to save (hasChanges() is false), and the value indexes (modelsWith)
  //     find the objects by their stored values.
  //   - Observers hear of it as of any change: each property put back is announced on its
  //     object, once the whole graph is as stored, and the set of objects of each entity that
  //     gained or lost one is announced as an insert or delete is.
  // The store is read whole for it. When that read fails, its error is returned and memory
  // keeps the changes, as for any failed save.
  Status save();
  // For a stop whose pending changes were kept elsewhere (recovery_journal.h): lets them go
  // and refuses every later save, so that nothing (the automatic save at exit included)
  // writes them a second time. The objects keep their values in memory; after this the
  // context is only read.
  void abandonUnsavedChanges();
  // The refusal of the latest changes a read-only store could not take (see save()), once:
  // whoever answers the user for them (SaveReporter) says it even when a save inside the
  // action met it first.
  std::optional<Error> takeRefusal() { return std::exchange(refused_, std::nullopt); }
  // Runs `action` once, right after the next save that returns success (the store then holds
  // everything the context holds). abandonUnsavedChanges drops it unrun. For changes kept
  // elsewhere that such a save puts into the store (recovery_journal.h).
  void whenNextSaved(std::function<void()> action) { whenSaved_ = std::move(action); }
  // Refuses every later save with `reason`, keeping the changes (a stop may keep them
  // elsewhere: recovery_journal.h), for as long as the context lives. For a start that could
  // not take up changes an earlier stop kept: a save into the store would leave those with
  // nothing to be put back over.
  void holdSaves(Error reason) { held_ = std::move(reason); }
  // True while anything is inserted, changed or deleted and not yet saved.
  bool hasChanges() const { return !changed_.empty() || !changedLists_.empty(); }

  // Every registered, not deleted object of entity class T that the descriptor selects.
  template <class T>
  std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor<T>& descriptor = {}) const {
    std::vector<std::shared_ptr<T>> result;
    for (const auto& model : registeredModels(T::entityDescription())) {
      auto typed = std::static_pointer_cast<T>(model);
      if (!descriptor.predicate || descriptor.predicate(*typed)) {
        result.push_back(std::move(typed));
      }
    }
    if (!descriptor.sortBy.empty()) {
      std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        for (const auto& less : descriptor.sortBy) {
          if (less(*a, *b)) return true;
          if (less(*b, *a)) return false;
        }
        return false;
      });
    }
    if (descriptor.fetchLimit && result.size() > *descriptor.fetchLimit) {
      result.resize(*descriptor.fetchLimit);
    }
    return result;
  }
  template <class T>
  std::size_t fetchCount(const FetchDescriptor<T>& descriptor = {}) const {
    return fetch(descriptor).size();
  }

  // Registered, not deleted objects of one entity, in the order they were inserted. Inside a
  // tracking scope, records that the entity's set of objects was read.
  std::vector<std::shared_ptr<PersistentModel>> registeredModels(
      const EntityDescription& entity) const;
  // The registered, not deleted objects of `entity` whose UUID attribute `property` holds
  // `value`, in row-key order. From the first ask on, the context keeps an index of that
  // attribute, in step with every insert, delete, edit of the attribute and load, so an ask
  // costs what it finds: no other object is read. An object whose attribute is absent is never
  // found. Not observed (for actions, not for renders). Throws an Exception when `property` is
  // not a UUID attribute of `entity`.
  std::vector<std::shared_ptr<PersistentModel>> modelsWith(const EntityDescription& entity, std::size_t property,
                                                           const UUID& value) const;

  bool autosaveEnabled() const { return autosaveObserver_.has_value(); }
  // Turns the turn-end automatic save on or off. Call on the main thread.
  void setAutosaveEnabled(bool enabled);

  // Makes saves fail at a chosen step: `fault` is asked at each step (for WriteRow, once per
  // row) and a true answer fails the save there. An empty function turns it off. For tests.
  void setSaveFaultInjection(std::function<bool(SaveStep)> fault) {
    saveFault_ = std::move(fault);
  }

 private:
  friend class ModelContainer;
  friend class PersistentModel;
  friend struct data_internal::ModelAccess;

  explicit ModelContext(std::shared_ptr<data_internal::SqliteStore> store);

  void registerLoaded(const std::shared_ptr<PersistentModel>& model);
  // Lets go of every object and pending change, and takes those of `other` (a context on the
  // same store) in their place; `other` is left empty.
  void takeContentOf(ModelContext& other);
  // save() but for running whenSaved_.
  Status saveChanges();
  // For a store that cannot take the changes: reads it, undoes every change not saved in place
  // (see save()) and answers the refusal.
  Status refuseChanges();
  // Sets every object of this context back to what `stored` (a context on the same store, just
  // loaded) holds, as save() describes; `stored` is left empty.
  void putBack(ModelContext& stored);
  // The part of saveChanges() that writes the rows and, once they are stored, marks them saved.
  Status writeChanges();
  void noteChanged(PersistentModel* model) { changed_.insert(model); }
  // Keep the value indexes (modelsWith) in step: `model` became a live object of this context,
  // or stopped being one (deleted, let go of); its attribute `property` is about to change, or
  // has changed. Nothing to do while no index is kept.
  void indexJoin(PersistentModel* model) {
    if (!indexes_.empty()) reindex(model, nullptr, true);
  }
  void indexLeave(PersistentModel* model) {
    if (!indexes_.empty()) reindex(model, nullptr, false);
  }
  void attributeWillChange(PersistentModel* model, std::size_t property) {
    if (!indexes_.empty()) reindex(model, &property, false);
  }
  void attributeDidChange(PersistentModel* model, std::size_t property) {
    if (!indexes_.empty()) reindex(model, &property, true);
  }
  // `model` joins (or leaves) the indexes of its entity: every one, or only that of `property`.
  void reindex(PersistentModel* model, const std::size_t* property, bool joins);
  // Makes every kept index again from the registered objects.
  void rebuildIndexes();
  // True when an object of `entity` is deleted and not yet let go of by a save.
  bool holdsDeleted(const EntityDescription& entity) const;
  // `from`: the first member whose place may have changed (members before it kept theirs).
  void noteListChanged(PersistentModel* model, std::size_t property, std::size_t from = 0) {
    auto [at, added] = changedLists_.try_emplace({model, property}, from);
    if (!added && from < at->second) at->second = from;
  }
  void deleteOrphans();
  // Tells whoever tracked a query of `entity` that its set of objects changed.
  void membershipChanged(const EntityDescription& entity) const;
  void assignListPositions();
  // Takes out the objects inserted without a key (their entity's keys reach the largest one)
  // as deleted, and tells the user that the add was refused.
  void refuseKeyless();
  // Marks the saved rows saved and lets go of the deleted objects, into `released` (reserved
  // for every deleted one: it allocates nothing).
  void finishSave(std::vector<std::shared_ptr<PersistentModel>>& released);
  // The rows a save would write now (inserted, changed or deleted), in the order it writes
  // them; empty when there is nothing to save.
  std::vector<PersistentModel*> pendingRows();

  // The registered objects of one entity, in row-key order (which is insertion order: new
  // objects take keys above every loaded one).
  struct Registry {
    const EntityDescription* entity;
    std::vector<std::shared_ptr<PersistentModel>> models;
    std::int64_t lastPrimaryKey = 0;
  };
  Registry& registry(const EntityDescription& entity);
  const Registry* findRegistry(const EntityDescription& entity) const;
  // The registered object of `entity` with row key `key`, or nullptr.
  const std::shared_ptr<PersistentModel>* registered(const EntityDescription& entity,
                                                     std::int64_t key) const;

  // Per entity, the registrar of its set of objects: queries record a read of it, inserts
  // and deletes a change. Made when first needed.
  struct Membership {
    const EntityDescription* entity;
    std::unique_ptr<ObservationRegistrar> registrar;
  };
  const ObservationRegistrar& membership(const EntityDescription& entity) const;

  // The value indexes asked for (modelsWith), a handful at most.
  mutable std::vector<std::unique_ptr<data_internal::ValueIndex>> indexes_;

  std::shared_ptr<data_internal::SqliteStore> store_;
  // A handful of entities: a flat list searched in order beats a map.
  std::vector<Registry> registered_;
  mutable std::vector<Membership> memberships_;
  std::unordered_set<PersistentModel*> changed_;
  // The lists changed since the last save, each with the first member that may be out of
  // order (noteListChanged).
  std::map<std::pair<PersistentModel*, std::size_t>, std::size_t> changedLists_;
  // Objects inserted when no key was left for their entity, refused at the next save.
  std::vector<std::shared_ptr<PersistentModel>> keyless_;
  std::function<bool(SaveStep)> saveFault_;
  std::function<void()> whenSaved_;
  std::optional<std::uint64_t> autosaveObserver_;
  bool readOnly_ = false;
  std::optional<Error> held_;
  std::optional<Error> refused_;
  std::shared_ptr<bool> alive_;
};

}  // namespace platform
