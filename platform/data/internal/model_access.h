// Private access to a PersistentModel's backing data for the store and the context, which
// fill and read it without observation or change tracking.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/data/model_context.h"
#include "platform/data/persistent_model.h"

namespace platform::data_internal {

class SlotArena;

// While one exists on a thread, new objects skip their initial values (the store is about
// to fill every attribute from a row), and past the first few their slots are laid side by
// side in blocks of the scope's own (see PropertyStorage).
class MaterializingScope {
 public:
  MaterializingScope();
  ~MaterializingScope();
  MaterializingScope(const MaterializingScope&) = delete;
  MaterializingScope& operator=(const MaterializingScope&) = delete;

 private:
  bool previous_;
  std::unique_ptr<SlotArena> arena_;
  SlotArena* previousArena_;
  std::size_t previousObjects_;
};

// The room a registry or a to-many list read from the store is laid out with for `size`
// objects: half as many again, so that the adds after a load append in place rather than the
// first of them moving every member to new memory; past the room it doubles as usual.
inline std::size_t withRoomToGrow(std::size_t size) { return size + size / 2; }

struct ModelAccess {
  static AttributeValue& value(PersistentModel& m, std::size_t i) { return m.slots_[i].value(); }
  static std::shared_ptr<PersistentModel> target(const PersistentModel& m, std::size_t i) {
    return m.slots_[i].target().lock();
  }
  static void setTarget(PersistentModel& m, std::size_t i,
                        const std::shared_ptr<PersistentModel>& target) {
    m.slots_[i].target() = target;
  }
  static std::int64_t& position(PersistentModel& m, std::size_t i) {
    return m.slots_[i].position();
  }
  static PersistentModel::ModelList& list(PersistentModel& m, std::size_t i) {
    return m.slots_[i].list();
  }
  static std::int64_t primaryKey(const PersistentModel& m) { return m.primaryKey_; }
  static void setPrimaryKey(PersistentModel& m, std::int64_t key) { m.primaryKey_ = key; }
  static bool isPersisted(const PersistentModel& m) { return m.isPersisted_; }
  static void setPersisted(PersistentModel& m, bool persisted) { m.isPersisted_ = persisted; }
  static void setDeleted(PersistentModel& m) {
    if (m.context_ != nullptr) m.context_->indexLeave(&m);
    m.isDeleted_ = true;
  }
  static ModelContext* context(const PersistentModel& m) { return m.context_; }
  static void registerLoaded(ModelContext& context, const std::shared_ptr<PersistentModel>& m) {
    context.registerLoaded(m);
  }
  // Room in the registry of `entity` for `count` more objects, and for adds after them
  // (withRoomToGrow).
  static void reserveRegistry(ModelContext& context, const EntityDescription& entity, std::size_t count) {
    auto& models = context.registry(entity).models;
    models.reserve(withRoomToGrow(models.size() + count));
  }
  // Registers objects read from the store, in key order, of one entity. When they all come
  // after every object registered of it, they are moved in at its end in one go and the place
  // of the first is returned; otherwise each is registered alone (copied) and npos returned.
  static std::size_t registerLoadedRun(ModelContext& context, std::vector<std::shared_ptr<PersistentModel>>& models) {
    if (models.empty()) return 0;
    ModelContext::Registry& registry = context.registry(models.front()->entity());
    bool inOrder = registry.models.empty() || registry.models.back()->primaryKey_ < models.front()->primaryKey_;
    for (std::size_t i = 1; inOrder && i < models.size(); ++i) {
      inOrder = models[i - 1]->primaryKey_ < models[i]->primaryKey_;
    }
    if (!inOrder) {
      for (const auto& model : models) context.registerLoaded(model);
      return static_cast<std::size_t>(-1);
    }
    const std::size_t first = registry.models.size();
    for (const auto& model : models) {
      model->context_ = &context;
      model->isPersisted_ = true;
    }
    registry.lastPrimaryKey = std::max(registry.lastPrimaryKey, models.back()->primaryKey_);
    registry.models.insert(registry.models.end(), std::make_move_iterator(models.begin()),
                           std::make_move_iterator(models.end()));
    models.clear();
    if (!context.indexes_.empty()) {
      for (std::size_t i = first; i < registry.models.size(); ++i) context.indexJoin(registry.models[i].get());
    }
    return first;
  }
  static void noteChanged(ModelContext& context, PersistentModel* m) { context.noteChanged(m); }
  static const std::shared_ptr<PersistentModel>* registered(const ModelContext& context,
                                                            const EntityDescription& entity,
                                                            std::int64_t key) {
    return context.registered(entity, key);
  }
  // Every registered object of `entity`, deleted ones included, in row-key order.
  static const std::vector<std::shared_ptr<PersistentModel>>& registeredModels(
      const ModelContext& context, const EntityDescription& entity) {
    static const std::vector<std::shared_ptr<PersistentModel>> none;
    const ModelContext::Registry* registry = context.findRegistry(entity);
    return registry ? registry->models : none;
  }
  // The registered objects of `entity`, made empty when there are none yet.
  static const std::vector<std::shared_ptr<PersistentModel>>& registryOf(
      ModelContext& context, const EntityDescription& entity) {
    return context.registry(entity).models;
  }
  static bool hasTarget(const PersistentModel& m, std::size_t i) {
    return !m.slots_[i].target().expired();
  }
  static std::size_t inverseIndex(const PersistentModel& m, std::size_t i) {
    return m.inverseIndex(i);
  }
};

}  // namespace platform::data_internal
