#include "platform/data/model_context.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/data/internal/model_access.h"
#include "platform/data/internal/sqlite_store.h"
#include "platform/data/internal/value_index.h"
#include "platform/data/model_container.h"
#include "platform/data/save_reporter.h"
#include "platform/dispatch/out_of_memory.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data_notices.h"

namespace platform {

using data_internal::ModelAccess;
using data_internal::ValueIndex;

namespace {
// A set of changed objects keeps its buckets between saves up to this many.
constexpr std::size_t kChangedBucketsKept = 1024;
// A save that deletes at most this many objects finds them in their registries by key.
constexpr std::size_t kFewDeleted = 64;
}  // namespace

ModelContext::ModelContext() : alive_(std::make_shared<bool>(true)) {}

ModelContext::ModelContext(std::shared_ptr<data_internal::SqliteStore> store)
    : store_(std::move(store)), alive_(std::make_shared<bool>(true)) {}

ModelContext::~ModelContext() {
  if (autosaveObserver_) {
    if (hasChanges()) {
      if (Status saved = save(); !saved.ok()) {
        std::fprintf(stderr, "Error saving: %s\n", saved.error().localizedDescription().c_str());
      }
    }
    MainLoop::removeTurnEndObserver(*autosaveObserver_);
    autosaveObserver_.reset();
  }
  for (auto& registry : registered_) {
    for (auto& model : registry.models) {
      model->context_ = nullptr;
    }
  }
}

ModelContext::Registry& ModelContext::registry(const EntityDescription& entity) {
  for (Registry& registry : registered_) {
    if (registry.entity == &entity) {
      return registry;
    }
  }
  return registered_.emplace_back(Registry{&entity, {}, 0});
}

const ModelContext::Registry* ModelContext::findRegistry(const EntityDescription& entity) const {
  for (const Registry& registry : registered_) {
    if (registry.entity == &entity) {
      return &registry;
    }
  }
  return nullptr;
}

const std::shared_ptr<PersistentModel>* ModelContext::registered(const EntityDescription& entity,
                                                                 std::int64_t key) const {
  const Registry* found = findRegistry(entity);
  if (found == nullptr) {
    return nullptr;
  }
  auto it = std::lower_bound(found->models.begin(), found->models.end(), key,
                             [](const auto& model, std::int64_t k) { return model->primaryKey_ < k; });
  return it != found->models.end() && (*it)->primaryKey_ == key ? &*it : nullptr;
}

const ObservationRegistrar& ModelContext::membership(const EntityDescription& entity) const {
  for (const Membership& membership : memberships_) {
    if (membership.entity == &entity) {
      return *membership.registrar;
    }
  }
  return *memberships_.emplace_back(Membership{&entity, std::make_unique<ObservationRegistrar>()}).registrar;
}

void ModelContext::membershipChanged(const EntityDescription& entity) const {
  for (const Membership& membership : memberships_) {
    if (membership.entity == &entity) {
      membership.registrar->didChange(0);
      return;
    }
  }
}

void ModelContext::setAutosaveEnabled(bool enabled) {
  if (enabled == autosaveEnabled()) {
    return;
  }
  if (!enabled) {
    MainLoop::removeTurnEndObserver(*autosaveObserver_);
    autosaveObserver_.reset();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  autosaveObserver_ = MainLoop::addTurnEndObserver([this, alive] {
    if (alive.expired() || !hasChanges()) {
      return;
    }
    Status saved = save();
    if (!saved.ok()) std::fprintf(stderr, "Error saving: %s\n", saved.error().localizedDescription().c_str());
    showSaveOutcome(saved);
  });
}

void ModelContext::registerLoaded(const std::shared_ptr<PersistentModel>& model) {
  model->context_ = this;
  model->isPersisted_ = true;
  std::int64_t key = model->primaryKey_;
  Registry& registry = this->registry(model->entity());
  if (registry.models.empty() || registry.models.back()->primaryKey_ < key) {
    registry.models.push_back(model);  // rows arrive in key order
  } else {
    auto at = std::lower_bound(
        registry.models.begin(), registry.models.end(), key,
        [](const auto& registered, std::int64_t k) { return registered->primaryKey_ < k; });
    if (at != registry.models.end() && (*at)->primaryKey_ == key) {
      indexLeave(at->get());
      *at = model;
    } else {
      registry.models.insert(at, model);
    }
  }
  registry.lastPrimaryKey = std::max(registry.lastPrimaryKey, key);
  indexJoin(model.get());
}

void ModelContext::takeContentOf(ModelContext& other) {
  for (Registry& registry : registered_) {
    for (const auto& model : registry.models) model->context_ = nullptr;
  }
  registered_ = std::move(other.registered_);
  changed_ = std::move(other.changed_);
  changedLists_ = std::move(other.changedLists_);
  keyless_ = std::move(other.keyless_);
  other.registered_.clear();
  other.changed_.clear();
  other.changedLists_.clear();
  other.keyless_.clear();
  for (Registry& registry : registered_) {
    for (const auto& model : registry.models) model->context_ = this;
  }
  // The indexes asked for hold the objects taken in, before anyone told below looks.
  rebuildIndexes();
  for (Registry& registry : registered_) membershipChanged(*registry.entity);
}

std::vector<std::shared_ptr<PersistentModel>> ModelContext::modelsWith(const EntityDescription& entity,
                                                                       std::size_t property,
                                                                       const UUID& value) const {
  ValueIndex* index = nullptr;
  for (const auto& kept : indexes_) {
    if (&kept->entity() == &entity && kept->property() == property) index = kept.get();
  }
  if (index == nullptr) {
    if (property >= entity.properties.size() || entity.properties[property].kind != PropertyKind::Attribute ||
        entity.properties[property].type != AttributeType::Uuid) {
      throw Exception(kInvalidArgumentException,
                      "Property " + std::to_string(property) + " of " + entity.name + " is not a UUID attribute.");
    }
    index = indexes_.emplace_back(std::make_unique<ValueIndex>(entity, property)).get();
    index->rebuild(ModelAccess::registeredModels(*this, entity), holdsDeleted(entity));
  }
  std::vector<PersistentModel*> found;
  index->find(value, found);
  std::sort(found.begin(), found.end(),
            [](const PersistentModel* a, const PersistentModel* b) { return a->primaryKey_ < b->primaryKey_; });
  std::vector<std::shared_ptr<PersistentModel>> models;
  models.reserve(found.size());
  for (PersistentModel* model : found) models.push_back(model->shared_from_this());
  return models;
}

void ModelContext::reindex(PersistentModel* model, const std::size_t* property, bool joins) {
  for (const auto& index : indexes_) {
    if (&index->entity() != &model->entity() || (property != nullptr && index->property() != *property)) continue;
    if (joins && model->context_ == this && !model->isDeleted_) {
      index->add(model);
    } else if (!joins) {
      index->remove(model);
    }
  }
}

bool ModelContext::holdsDeleted(const EntityDescription& entity) const {
  // Until the save that lets go of them, the deleted objects are registered and changed (but for
  // a context whose changes were let go of, which keeps them registered).
  return readOnly_ || std::any_of(changed_.begin(), changed_.end(), [&](const PersistentModel* model) {
    return model->isDeleted_ && &model->entity() == &entity;
  });
}

void ModelContext::rebuildIndexes() {
  for (const auto& index : indexes_) {
    index->rebuild(ModelAccess::registeredModels(*this, index->entity()), holdsDeleted(index->entity()));
  }
}

void ModelContext::insert(const std::shared_ptr<PersistentModel>& model) {
  if (!model || model->context_ == this) {
    return;
  }
  if (model->context_ != nullptr) {
    throw Exception(kInvalidArgumentException,
                    "Cannot insert a " + model->entity().name + " that belongs to another context.");
  }
  std::vector<std::shared_ptr<PersistentModel>> pending{model};
  std::vector<const EntityDescription*> touched;
  while (!pending.empty()) {
    std::shared_ptr<PersistentModel> current = std::move(pending.back());
    pending.pop_back();
    if (current->context_ != nullptr) {
      continue;
    }
    const EntityDescription& entity = current->entity();
    // Always a new row, even for an object that once belonged to another context.
    current->context_ = this;
    Registry& registry = this->registry(entity);
    if (registry.lastPrimaryKey == std::numeric_limits<std::int64_t>::max()) {
      // No key is left above the last one: the object sorts after every other and is refused
      // at the next save (refuseKeyless), never written.
      current->primaryKey_ = registry.lastPrimaryKey;
      keyless_.push_back(current);
    } else {
      current->primaryKey_ = ++registry.lastPrimaryKey;
    }
    current->isPersisted_ = false;
    current->isDeleted_ = false;
    registry.models.push_back(current);  // the highest key yet
    changed_.insert(current.get());
    indexJoin(current.get());
    if (std::find(touched.begin(), touched.end(), &entity) == touched.end()) {
      touched.push_back(&entity);
    }
    for (std::size_t i = 0; i < entity.properties.size(); ++i) {
      const PropertyDescription& property = entity.properties[i];
      if (property.kind == PropertyKind::ToOne) {
        if (auto target = current->slots_[i].target().lock(); target && !target->context_) {
          pending.push_back(std::move(target));
        }
      } else if (property.kind == PropertyKind::ToMany) {
        if (!current->slots_[i].list().empty()) {
          noteListChanged(current.get(), i);
        }
        for (const auto& member : current->slots_[i].list()) {
          if (!member->context_) {
            pending.push_back(member);
          }
        }
      }
    }
  }
  // Told once everything is registered, so an observer that queries sees the whole graph.
  for (const EntityDescription* entity : touched) {
    membershipChanged(*entity);
  }
}

void ModelContext::deleteModel(const std::shared_ptr<PersistentModel>& model) {
  if (!model || model->context_ != this || model->isDeleted_) {
    return;
  }
  indexLeave(model.get());
  model->isDeleted_ = true;
  changed_.insert(model.get());
  const EntityDescription& entity = model->entity();
  for (std::size_t i = 0; i < entity.properties.size(); ++i) {
    const PropertyDescription& property = entity.properties[i];
    if (property.kind == PropertyKind::ToMany) {
      std::size_t inverse = model->inverseIndex(i);
      PersistentModel::ModelList members = model->slots_[i].list();
      if (members.empty()) {
        continue;
      }
      for (const auto& member : members) {
        if (property.deleteRule() == DeleteRule::Cascade) {
          deleteModel(member);
        }
        if (member->slots_[inverse].target().lock() == model) {
          member->clearToOneSilently(inverse);
        }
      }
      model->slots_[i].list().clear();
      model->didChange(i);
    } else if (property.kind == PropertyKind::ToOne) {
      std::shared_ptr<PersistentModel> target = model->slots_[i].target().lock();
      if (!target) {
        continue;
      }
      model->setRelated(i, nullptr);
      if (property.deleteRule() == DeleteRule::Cascade) {
        deleteModel(target);
      }
    }
  }
  changedLists_.erase(changedLists_.lower_bound({model.get(), 0}),
                      changedLists_.upper_bound({model.get(), entity.properties.size()}));
  membershipChanged(entity);
}

std::vector<std::shared_ptr<PersistentModel>> ModelContext::registeredModels(
    const EntityDescription& entity) const {
  std::vector<std::shared_ptr<PersistentModel>> result;
  if (ObservationRegistrar::isTracking()) {
    membership(entity).access(0);
  }
  const Registry* found = findRegistry(entity);
  if (found == nullptr) {
    return result;
  }
  result.reserve(found->models.size());
  for (const auto& model : found->models) {
    if (!model->isDeleted_) {
      result.push_back(model);
    }
  }
  return result;
}

void ModelContext::deleteOrphans() {
  // Only a change can make an orphan (a new object, or one whose owner link was cleared).
  std::vector<std::shared_ptr<PersistentModel>> orphans;
  for (PersistentModel* model : changed_) {
    const EntityDescription& entity = model->entity();
    if (model->isDeleted_ || entity.ownerRelationship.empty()) {
      continue;
    }
    std::optional<std::size_t> owner = entity.indexOf(entity.ownerRelationship);
    if (owner && !model->slots_[*owner].target().lock()) {
      orphans.push_back(model->shared_from_this());
    }
  }
  for (const auto& orphan : orphans) {
    deleteModel(orphan);
  }
}

void ModelContext::assignListPositions() {
  // Positions only need to increase along a list, so members that are already in order keep
  // theirs and only moved or new members get a new one (and a row write). The walk starts
  // where the list may have changed: an append looks at the last member alone, not at every
  // member of a long list.
  for (const auto& [list, from] : changedLists_) {
    const auto [owner, property] = list;
    if (owner->isDeleted_) {
      continue;
    }
    std::size_t inverse = owner->inverseIndex(property);
    const PersistentModel::ModelList& members = owner->slots_[property].list();
    const std::size_t first = std::min(from, members.size());
    std::int64_t previous = first == 0 ? 0 : members[first - 1]->slots_[inverse].position();
    for (std::size_t i = first; i < members.size(); ++i) {
      std::int64_t& position = members[i]->slots_[inverse].position();
      if (position <= previous) {
        if (previous == std::numeric_limits<std::int64_t>::max()) {
          // No position is left after the last one (a stored list may hold any): the whole
          // list is numbered again from the start.
          for (std::size_t j = 0; j < members.size(); ++j) {
            std::int64_t& renumbered = members[j]->slots_[inverse].position();
            if (renumbered != static_cast<std::int64_t>(j) + 1) {
              renumbered = static_cast<std::int64_t>(j) + 1;
              changed_.insert(members[j].get());
            }
          }
          break;
        }
        position = previous + 1;
        changed_.insert(members[i].get());
      }
      previous = position;
    }
  }
  changedLists_.clear();
}

namespace {

// An entity's name as a person reads it: "BankAccountEntity" is "bank account".
std::string readableName(const std::string& entityName) {
  std::string name = entityName;
  if (name.size() > 6 && name.ends_with("Entity")) name.resize(name.size() - 6);
  std::string words;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!words.empty()) words += ' ';
      c = static_cast<char>(c - 'A' + 'a');
    }
    words += c;
  }
  return words;
}

}  // namespace

void ModelContext::refuseKeyless() {
  if (keyless_.empty()) return;
  std::vector<std::shared_ptr<PersistentModel>> refused;
  refused.swap(keyless_);
  std::vector<std::string> kinds;
  for (const auto& model : refused) {
    if (model->context_ != this || model->isDeleted_) continue;  // deleted meanwhile: nothing to refuse
    // Deleting it takes it out of every list and link of the objects that are kept.
    deleteModel(model);
    const std::string kind = readableName(model->entity().name);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  for (const std::string& kind : kinds) {
    DataNotices::shared().set(std::string(kAddRefusedNoticeKey) + ":" + kind,
                              "A new " + kind + " could not be added: the store has no number left for another " +
                                  kind + " (one is already numbered with the largest number it can hold). "
                                  "Everything else is kept as it was.",
                              /*dismissable=*/true);
  }
}

Status ModelContext::save() {
  Status saved = saveChanges();
  if (saved.ok() && whenSaved_) {
    std::function<void()> action = std::move(whenSaved_);
    whenSaved_ = nullptr;
    action();
  }
  return saved;
}

Status ModelContext::saveChanges() {
  refuseKeyless();
  deleteOrphans();
  if (!hasChanges()) {
    return {};
  }
  if (store_ && store_->readOnly() && !readOnly_ && !held_) return refuseChanges();
  if (readOnly_) {
    return Error(kModelStoreErrorDomain, static_cast<long>(ModelStoreError::SaveFailed),
                 {{kErrorLocalizedDescriptionKey, PlistValue("This store does not allow saving.")}});
  }
  if (held_) return *held_;
  // What changes objects happens before the write; the write changes none of them until the
  // store holds the rows. So a write that memory runs out in fails as any failed save: the store
  // is as before, memory keeps the changes, and a later save writes them.
  assignListPositions();
  Status written;
  if (!OutOfMemory::failAlone([&] { written = writeChanges(); })) {
    written = Error(kModelStoreErrorDomain, static_cast<long>(ModelStoreError::SaveFailed),
                    {{kErrorLocalizedDescriptionKey, PlistValue("Memory ran out.")}});
  }
  return written;
}

Status ModelContext::refuseChanges() {
  ModelContext stored(store_);
  if (Status loaded = store_->load(stored); !loaded.ok()) return loaded;
  putBack(stored);
  refused_ = Error(kModelStoreErrorDomain, static_cast<long>(ModelStoreError::ReadOnly),
                   {{kErrorLocalizedDescriptionKey, PlistValue(store_->readOnlyNotice())}});
  return *refused_;
}

void ModelContext::putBack(ModelContext& stored) {
  // Which of this context's objects each stored one is: the saved one with its key, else the
  // stored object itself, taken in (a row this context does not hold).
  std::unordered_map<const PersistentModel*, std::shared_ptr<PersistentModel>> mine;
  std::vector<std::pair<PersistentModel*, PersistentModel*>> kept;  // (this context's, stored)
  std::vector<std::shared_ptr<PersistentModel>> letGo;                  // held here, stored nowhere
  std::vector<std::shared_ptr<PersistentModel>> takenIn;
  std::vector<const EntityDescription*> regrouped;  // entities whose set of live objects changes
  const auto regroup = [&](const EntityDescription& entity) {
    if (std::find(regrouped.begin(), regrouped.end(), &entity) == regrouped.end()) regrouped.push_back(&entity);
  };

  std::vector<const EntityDescription*> entities;
  for (const Registry& registry : registered_) entities.push_back(registry.entity);
  for (const Registry& registry : stored.registered_) {
    if (findRegistry(*registry.entity) == nullptr) entities.push_back(registry.entity);
  }
  std::size_t storedCount = 0;
  for (const Registry& registry : stored.registered_) storedCount += registry.models.size();
  mine.reserve(storedCount);
  for (const EntityDescription* entity : entities) {
    static const std::vector<std::shared_ptr<PersistentModel>> none;
    const Registry* theirs = stored.findRegistry(*entity);
    const auto& rows = theirs ? theirs->models : none;
    std::size_t row = 0;
    const auto takeIn = [&](const std::shared_ptr<PersistentModel>& model) {
      mine.emplace(model.get(), model);
      kept.emplace_back(model.get(), model.get());
      takenIn.push_back(model);
      regroup(*entity);
    };
    // Both lists are in key order; a new object (not stored yet) has a key of its own above
    // the stored ones, or none left (refuseKeyless), and is never paired with a row.
    for (const auto& model : registry(*entity).models) {
      if (!model->isPersisted_) {
        letGo.push_back(model);
        continue;
      }
      while (row < rows.size() && rows[row]->primaryKey_ < model->primaryKey_) takeIn(rows[row++]);
      if (row < rows.size() && rows[row]->primaryKey_ == model->primaryKey_) {
        mine.emplace(rows[row].get(), model);
        kept.emplace_back(model.get(), rows[row].get());
        ++row;
      } else {
        letGo.push_back(model);
      }
    }
    while (row < rows.size()) takeIn(rows[row++]);
  }
  const auto ours = [&](const std::shared_ptr<PersistentModel>& model) -> std::shared_ptr<PersistentModel> {
    if (!model) return nullptr;
    auto found = mine.find(model.get());
    return found != mine.end() ? found->second : nullptr;
  };

  // Every slot that differs from its stored value takes that value, on the same object; the
  // observers are told once the whole graph is as stored.
  std::vector<std::pair<PersistentModel*, std::size_t>> told;
  for (const auto& [model, row] : kept) {
    const EntityDescription& entity = model->entity();
    if (model->isDeleted_) {
      model->isDeleted_ = false;
      regroup(entity);
    }
    for (std::size_t i = 0; i < entity.properties.size(); ++i) {
      PropertySlot& slot = model->slots_[i];
      PropertySlot& saved = row->slots_[i];
      switch (entity.properties[i].kind) {
        case PropertyKind::Attribute:
          if (slot.value() != saved.value()) {
            slot.value() = saved.value();
            told.emplace_back(model, i);
          }
          break;
        case PropertyKind::ToOne: {
          std::shared_ptr<PersistentModel> target = ours(saved.target().lock());
          if (slot.target().lock() != target) {
            slot.target() = target;
            told.emplace_back(model, i);
          }
          slot.position() = saved.position();
          break;
        }
        case PropertyKind::ToMany: {
          PersistentModel::ModelList members;
          members.reserve(saved.list().size());
          for (const auto& member : saved.list()) members.push_back(ours(member));
          if (slot.list() != members || slot.listPresent() != saved.listPresent()) {
            slot.list() = std::move(members);
            slot.listPresent() = saved.listPresent();
            told.emplace_back(model, i);
          }
          break;
        }
      }
    }
  }
  // What is let go of links to nothing here any more, and is no object of this context.
  std::vector<PersistentModel::ModelList> released;
  for (const auto& model : letGo) {
    const EntityDescription& entity = model->entity();
    for (std::size_t i = 0; i < entity.properties.size(); ++i) {
      PropertySlot& slot = model->slots_[i];
      if (entity.properties[i].kind == PropertyKind::ToOne && !slot.target().expired()) {
        slot.target().reset();
        slot.position() = 0;
        told.emplace_back(model.get(), i);
      } else if (entity.properties[i].kind == PropertyKind::ToMany && !slot.list().empty()) {
        released.push_back(std::move(slot.list()));
        slot.list().clear();
        told.emplace_back(model.get(), i);
      }
    }
    if (!model->isDeleted_) regroup(entity);
    model->context_ = nullptr;
    model->isPersisted_ = false;
  }
  for (const auto& model : takenIn) {
    model->context_ = this;
    model->isPersisted_ = true;
  }
  for (const EntityDescription* entity : entities) {
    Registry& registry = this->registry(*entity);
    std::erase_if(registry.models, [this](const auto& model) { return model->context_ != this; });
  }
  for (const auto& model : takenIn) {
    Registry& registry = this->registry(model->entity());
    auto at = std::lower_bound(registry.models.begin(), registry.models.end(), model->primaryKey_,
                               [](const auto& registered, std::int64_t key) { return registered->primaryKey_ < key; });
    registry.models.insert(at, model);
    registry.lastPrimaryKey = std::max(registry.lastPrimaryKey, model->primaryKey_);
  }
  // The stored objects not taken in go with `stored`, as objects of no context.
  for (Registry& registry : stored.registered_) {
    for (const auto& model : registry.models) {
      if (model->context_ == &stored) model->context_ = nullptr;
    }
  }
  stored.registered_.clear();
  stored.changed_.clear();
  stored.changedLists_.clear();

  changed_ = {};
  changedLists_.clear();
  keyless_.clear();
  // The indexes hold the objects by their values as stored, before anyone told below looks.
  rebuildIndexes();
  for (const auto& [model, property] : told) model->didChange(property);
  for (const EntityDescription* entity : regrouped) membershipChanged(*entity);
}

Status ModelContext::writeChanges() {
  std::vector<PersistentModel*> rows = pendingRows();
  if (rows.empty()) {
    return {};  // only lists were rewritten with the same order
  }
  // The room the bookkeeping after the write needs is taken before it: once the rows are
  // written, running out of memory must not leave them marked unsaved.
  std::vector<std::shared_ptr<PersistentModel>> released;
  released.reserve(static_cast<size_t>(
      std::count_if(changed_.begin(), changed_.end(), [](const PersistentModel* model) { return model->isDeleted_; })));
  if (store_) {
    if (Status written = store_->write(rows, saveFault_); !written.ok()) {
      return written;
    }
  }
  finishSave(released);
  // Saved: a checkpoint that cannot be asked for now is asked for by the next save.
  if (store_) (void)OutOfMemory::failAlone([this] { store_->checkpointSoon(); });
  return {};
}

void ModelContext::abandonUnsavedChanges() {
  setAutosaveEnabled(false);
  readOnly_ = true;
  whenSaved_ = nullptr;
  changed_ = {};
  changedLists_.clear();
}

std::vector<PersistentModel*> ModelContext::pendingRows() {
  refuseKeyless();
  deleteOrphans();
  assignListPositions();
  // Deterministic order: by entity, then row key.
  std::vector<PersistentModel*> rows(changed_.begin(), changed_.end());
  std::sort(rows.begin(), rows.end(), [](const PersistentModel* a, const PersistentModel* b) {
    return std::forward_as_tuple(a->entity().name, a->primaryKey_) <
           std::forward_as_tuple(b->entity().name, b->primaryKey_);
  });
  return rows;
}

void ModelContext::finishSave(std::vector<std::shared_ptr<PersistentModel>>& released) {
  std::vector<PersistentModel*> deleted;
  for (PersistentModel* model : changed_) {
    if (model->isDeleted_) {
      deleted.push_back(model);
    } else {
      model->isPersisted_ = true;
    }
  }
  if (!deleted.empty()) {
    // Every deleted object is in `changed_` until this save, so each entity's registry gives
    // them up at once, and the objects that stay are not read: letting go costs what was
    // deleted, not what the store holds.
    std::sort(deleted.begin(), deleted.end());
    auto letGo = [](PersistentModel& model) {
      model.context_ = nullptr;
      model.isPersisted_ = false;
    };
    for (Registry& registry : registered_) {
      // A save of a few deletes (an object deleted from a long list) finds each of them by its
      // key (the registry is in key order) and closes the gaps from the first: the objects
      // before it stay where they are, and no other is compared.
      if (deleted.size() <= kFewDeleted) {
        std::vector<std::size_t> places;
        bool found = true;
        for (const PersistentModel* model : deleted) {
          if (model->entity_ != registry.entity) continue;
          auto at = std::lower_bound(registry.models.begin(), registry.models.end(), model->primaryKey_,
                                     [](const auto& registered, std::int64_t key) { return registered->primaryKey_ < key; });
          found = at != registry.models.end() && at->get() == model;
          if (!found) break;
          places.push_back(static_cast<std::size_t>(at - registry.models.begin()));
        }
        if (found) {
          std::sort(places.begin(), places.end());
          places.erase(std::unique(places.begin(), places.end()), places.end());
          const std::size_t from = released.size();
          PersistentModel::takeOut(registry.models, places, released);
          for (std::size_t i = from; i < released.size(); ++i) letGo(*released[i]);
          continue;
        }
      }
      // Otherwise one sweep tells the deleted from the rest by address.
      auto kept = registry.models.begin();
      for (auto it = registry.models.begin(); it != registry.models.end(); ++it) {
        if (std::binary_search(deleted.begin(), deleted.end(), it->get())) {
          letGo(**it);
          released.push_back(std::move(*it));
        } else {
          if (kept != it) *kept = std::move(*it);
          ++kept;
        }
      }
      registry.models.erase(kept, registry.models.end());
    }
  }
  // Clearing a set blanks every bucket it ever grew to, so a set grown past kChangedBucketsKept
  // (by a save of many changes) is let go of instead: a save of one change never walks the
  // buckets of an earlier large one.
  if (changed_.bucket_count() > kChangedBucketsKept) {
    changed_ = {};
  } else {
    changed_.clear();
  }
  // `released` lets go of the deleted objects here, after the bookkeeping is done.
}

}  // namespace platform
