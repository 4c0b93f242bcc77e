#include "platform/data/persistent_model.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "platform/data/internal/model_access.h"
#include "platform/data/internal/slot_arena.h"
#include "platform/data/model_context.h"
#include "platform/foundation/error.h"

namespace platform {

namespace {

std::atomic<std::int64_t> lastTemporaryKey{0};

// Set while the store materialises rows: initial values are skipped, as the stored values
// replace every one of them at once.
thread_local bool materializing = false;

}  // namespace

namespace data_internal {

namespace {

// Loads of fewer objects than this (most tables) keep their slots on the heap.
constexpr std::size_t kFewObjects = 256;

thread_local SlotArena* arena = nullptr;  // the innermost MaterializingScope's
thread_local std::size_t arenaObjects = 0;  // the objects made in that scope so far

}  // namespace

PropertySlot* takePropertySlots(std::size_t count, SlotBlock*& block) {
  block = nullptr;
  const std::size_t bytes = count * sizeof(PropertySlot);
  void* room = arena != nullptr && ++arenaObjects > kFewObjects ? arena->take(bytes, block)
                                                                 : SlotArena::takeFreed(bytes, block);
  if (room == nullptr) {
    block = nullptr;
    return new PropertySlot[count];
  }
  auto* slots = static_cast<PropertySlot*>(room);
  std::uninitialized_default_construct_n(slots, count);
  return slots;
}

void givePropertySlots(PropertySlot* slots, std::size_t count, SlotBlock* block) {
  if (block == nullptr) {
    delete[] slots;
    return;
  }
  std::destroy_n(slots, count);
  SlotArena::give(slots, count * sizeof(PropertySlot), block);
}

}  // namespace data_internal

namespace {

void requireKind(const EntityDescription& entity, std::size_t property, PropertyKind kind) {
  if (property >= entity.properties.size() || entity.properties[property].kind != kind) {
    throw Exception(kInvalidArgumentException,
                    "Property " + std::to_string(property) + " of " + entity.name +
                        " is not of the kind this access needs.");
  }
}

void requireDestination(const PropertyDescription& property, const PersistentModel& target) {
  if (&target.entity() != &property.destination()) {
    throw Exception(kInvalidArgumentException, "Cannot link " + target.entity().name +
                                                   " through " + property.name + ", which holds " +
                                                   property.destination().name + ".");
  }
}

}  // namespace

PersistentModel::PersistentModel(const EntityDescription& entity, std::span<PropertySlot> slots)
    : entity_(&entity), slots_(slots.data()) {
  if (slots.size() != entity.properties.size()) {
    throw Exception(kInternalInconsistencyException,
                    entity.name + " holds " + std::to_string(slots.size()) + " slots for " +
                        std::to_string(entity.properties.size()) + " properties.");
  }
  startSlots();
}

PersistentModel::PersistentModel(const EntityDescription& entity)
    : entity_(&entity),
      slots_(nullptr),
      ownSlots_(std::make_unique<PropertySlot[]>(entity.properties.size())) {
  slots_ = ownSlots_.get();
  startSlots();
}

void PersistentModel::startSlots() {
  // Loaded objects take their row key instead; only new ones need a temporary one.
  if (!materializing) {
    temporaryKey_ = --lastTemporaryKey;
  }
  for (std::size_t i = 0; i < entity_->properties.size(); ++i) {
    const PropertyDescription& property = entity_->properties[i];
    PropertySlot& slot = slots_[i];
    if (property.kind == PropertyKind::Attribute) {
      if (!materializing) {
        slot.value() = property.defaultValue.make();
      }
    } else {
      slot.setKind(property.kind);
      if (property.kind == PropertyKind::ToMany) {
        slot.listPresent() = property.defaultValue.kind() != PropertyDefault::Kind::None;
      }
    }
  }
}

PersistentModel::~PersistentModel() = default;

namespace data_internal {
MaterializingScope::MaterializingScope()
    : previous_(materializing),
      arena_(std::make_unique<SlotArena>()),
      previousArena_(arena),
      previousObjects_(arenaObjects) {
  materializing = true;
  arena = arena_.get();
  arenaObjects = 0;
}
MaterializingScope::~MaterializingScope() {
  materializing = previous_;
  arena = previousArena_;
  arenaObjects = previousObjects_;
}
}  // namespace data_internal

PersistentIdentifier PersistentModel::persistentModelID() const {
  if (primaryKey_ != 0) {
    return {entity_->name, primaryKey_, false};
  }
  return {entity_->name, temporaryKey_, true};
}

bool PersistentModel::hasChanges() const {
  return context_ != nullptr && context_->changed_.count(const_cast<PersistentModel*>(this)) != 0;
}

AttributeValue PersistentModel::value(std::size_t property) const {
  requireKind(*entity_, property, PropertyKind::Attribute);
  registrar_.access(property);
  return slots_[property].value();
}

void PersistentModel::refuseChangeWhenLetGo() const {
  // A key is given by a context; only a context's letting go leaves it without one.
  if (context_ == nullptr && primaryKey_ != 0) {
    throw Exception(kInternalInconsistencyException,
                    "A " + entity_->name + " that its store let go of cannot be changed: the change would never be saved.");
  }
}

void PersistentModel::setValue(std::size_t property, AttributeValue value) {
  requireKind(*entity_, property, PropertyKind::Attribute);
  refuseChangeWhenLetGo();
  PropertySlot& slot = slots_[property];
  bool differs = slot.value() != value;
  // An index of the attribute (ModelContext::modelsWith) finds the object by its old value.
  ModelContext* indexing = differs && !isDeleted_ ? context_ : nullptr;
  if (indexing != nullptr) indexing->attributeWillChange(this, property);
  slot.value() = std::move(value);
  if (indexing != nullptr) indexing->attributeDidChange(this, property);
  didChange(property);
  if (differs) {
    noteUpdated();
  }
}

std::shared_ptr<PersistentModel> PersistentModel::related(std::size_t property) const {
  requireKind(*entity_, property, PropertyKind::ToOne);
  registrar_.access(property);
  return slots_[property].target().lock();
}

std::optional<PersistentModel::ModelList> PersistentModel::relatedList(
    std::size_t property) const {
  requireKind(*entity_, property, PropertyKind::ToMany);
  registrar_.access(property);
  const PropertySlot& slot = slots_[property];
  if (!slot.listPresent()) {
    return std::nullopt;
  }
  return slot.list();
}

std::size_t PersistentModel::inverseIndex(std::size_t property) const {
  const PropertyDescription& description = entity_->properties[property];
  std::optional<std::size_t> index = description.destination().indexOf(description.inverse);
  if (!index) {
    throw Exception(kInternalInconsistencyException,
                    entity_->name + "." + description.name + " names no inverse on " +
                        description.destination().name + ".");
  }
  return *index;
}

void PersistentModel::noteUpdated() {
  if (context_ != nullptr) {
    context_->noteChanged(this);
  }
}

void PersistentModel::noteListChanged(std::size_t property, std::size_t from) {
  if (context_ != nullptr) {
    context_->noteListChanged(this, property, from);
  }
}

void PersistentModel::adoptIntoContextOf(PersistentModel& other) {
  if (context_ != nullptr && other.context_ == nullptr) {
    context_->insert(other.shared_from_this());
  } else if (context_ == nullptr && other.context_ != nullptr) {
    other.context_->insert(shared_from_this());
  }
}

void PersistentModel::detachFromInverseList(std::size_t inverseOnTarget, PersistentModel* target) {
  // `target` holds this object in its list `inverseOnTarget`; take it out.
  PropertySlot& slot = target->slots_[inverseOnTarget];
  auto it = std::find_if(slot.list().begin(), slot.list().end(),
                         [this](const auto& member) { return member.get() == this; });
  if (it == slot.list().end()) {
    return;
  }
  // Keep this object alive while its last strong holder lets go of it.
  std::shared_ptr<PersistentModel> keep = *it;
  slot.list().erase(it);
  target->didChange(inverseOnTarget);
  target->noteListChanged(inverseOnTarget);
}

void PersistentModel::clearToOneSilently(std::size_t property) {
  slots_[property].target().reset();
  didChange(property);
  noteUpdated();
}

void PersistentModel::linkInverse(std::size_t property, PersistentModel* oldTarget,
                                  const std::shared_ptr<PersistentModel>& newTarget) {
  std::size_t inverse = inverseIndex(property);
  const PropertyDescription& inverseDescription = entity_->properties[property].destination()
                                                      .properties[inverse];
  bool inverseIsList = inverseDescription.kind == PropertyKind::ToMany;

  if (oldTarget != nullptr) {
    if (inverseIsList) {
      detachFromInverseList(inverse, oldTarget);
    } else if (oldTarget->slots_[inverse].target().lock().get() == this) {
      oldTarget->clearToOneSilently(inverse);
    }
  }
  if (!newTarget) {
    return;
  }
  if (inverseIsList) {
    // An object is in a list exactly when its link names the list's owner, and the link named
    // another (or none) until now: the object is not listed there yet, and is appended without
    // looking through the list, which may hold every bill of a profile.
    PropertySlot& slot = newTarget->slots_[inverse];
    slot.list().push_back(shared_from_this());
    slot.listPresent() = true;
    newTarget->didChange(inverse);
    newTarget->noteListChanged(inverse, slot.list().size() - 1);
  } else {
    // One-to-one: the target's previous partner loses its link to the target.
    std::shared_ptr<PersistentModel> previous = newTarget->slots_[inverse].target().lock();
    if (previous.get() != this) {
      if (previous) {
        previous->clearToOneSilently(property);
      }
      newTarget->slots_[inverse].target() = weak_from_this();
      newTarget->didChange(inverse);
      newTarget->noteUpdated();
    }
  }
}

void PersistentModel::setRelated(std::size_t property,
                                 const std::shared_ptr<PersistentModel>& target) {
  requireKind(*entity_, property, PropertyKind::ToOne);
  refuseChangeWhenLetGo();
  const PropertyDescription& description = entity_->properties[property];
  if (target) {
    requireDestination(description, *target);
  }
  PropertySlot& slot = slots_[property];
  std::shared_ptr<PersistentModel> old = slot.target().lock();
  if (old == target) {
    didChange(property);
    return;
  }
  // Hold this object: leaving the old owner's list may drop its last strong reference.
  std::shared_ptr<PersistentModel> self = shared_from_this();
  slot.target() = target;
  didChange(property);
  noteUpdated();
  linkInverse(property, old.get(), target);
  if (target) {
    adoptIntoContextOf(*target);
  }
}

namespace {

// The members of `old` that `kept` (old with members left out) leaves out, each once, sorted
// by address: a member listed twice may be left out at one place and kept at the other.
std::vector<PersistentModel*> membersLeftOut(const PersistentModel::ModelList& old, const PersistentModel::ModelList& kept) {
  std::vector<PersistentModel*> leftOut;
  std::size_t o = 0;
  for (const auto& member : kept) {
    for (; old[o] != member; ++o) leftOut.push_back(old[o].get());
    ++o;
  }
  for (; o < old.size(); ++o) leftOut.push_back(old[o].get());
  std::sort(leftOut.begin(), leftOut.end());
  leftOut.erase(std::unique(leftOut.begin(), leftOut.end()), leftOut.end());
  if (leftOut.empty()) return leftOut;
  std::vector<bool> stays(leftOut.size(), false);
  for (const auto& member : kept) {
    auto at = std::lower_bound(leftOut.begin(), leftOut.end(), member.get());
    if (at != leftOut.end() && *at == member.get()) stays[static_cast<std::size_t>(at - leftOut.begin())] = true;
  }
  std::size_t gone = 0;
  for (std::size_t i = 0; i < leftOut.size(); ++i) {
    if (!stays[i]) leftOut[gone++] = leftOut[i];
  }
  leftOut.resize(gone);
  return leftOut;
}

}  // namespace

std::size_t PersistentModel::sharedStart(const ModelList& a, const ModelList& b) {
  const std::size_t length = std::min(a.size(), b.size());
  constexpr std::size_t kBlock = 256;
  std::size_t i = 0;
  while (i + kBlock <= length && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(ModelList::value_type)) == 0) {
    i += kBlock;
  }
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

void PersistentModel::takeOut(ModelList& list, std::span<const std::size_t> positions, ModelList& leaving) {
  if (positions.empty()) return;
  leaving.reserve(leaving.size() + positions.size());
  std::size_t next = 0;
  std::size_t kept = positions.front();
  for (std::size_t i = kept; i < list.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      leaving.push_back(std::move(list[i]));
      ++next;
    } else {
      list[kept++] = std::move(list[i]);
    }
  }
  list.resize(kept);
}

bool PersistentModel::leavesOut(const ModelList& old, const ModelList& kept) {
  if (kept.size() > old.size()) return false;
  const std::size_t shared = sharedStart(old, kept);
  std::size_t o = shared;
  for (std::size_t k = shared; k < kept.size(); ++k) {
    while (o < old.size() && old[o] != kept[k]) ++o;
    if (o == old.size()) return false;
    ++o;
  }
  return true;
}

void PersistentModel::removeFromRelatedList(std::size_t property, std::span<const std::size_t> positions) {
  requireKind(*entity_, property, PropertyKind::ToMany);
  refuseChangeWhenLetGo();
  PropertySlot& slot = slots_[property];
  if (!slot.listPresent()) throw std::logic_error("removeFromRelatedList: the list is absent");
  ModelList& list = slot.list();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] >= list.size() || (i > 0 && positions[i] <= positions[i - 1])) {
      throw std::out_of_range("removeFromRelatedList: positions out of order or past the list");
    }
  }
  const std::size_t inverse = inverseIndex(property);
  // Held until their links are cleared: the list may have been their last holder.
  ModelList leaving;
  takeOut(list, positions, leaving);
  didChange(property);
  // The members left keep their order, and their stored positions still increase.
  noteListChanged(property, list.size());
  // A list holds each member once: those taken out are in it no more.
  for (const auto& member : leaving) {
    if (member->slots_[inverse].target().lock().get() == this) member->clearToOneSilently(inverse);
  }
}

void PersistentModel::setRelatedList(std::size_t property, std::optional<ModelList> list) {
  requireKind(*entity_, property, PropertyKind::ToMany);
  refuseChangeWhenLetGo();
  const PropertyDescription& description = entity_->properties[property];
  std::size_t inverse = inverseIndex(property);
  PropertySlot& slot = slots_[property];
  std::shared_ptr<PersistentModel> self = shared_from_this();

  // The old list with members left out (a delete): only those leave, and nothing comes in.
  if (list && slot.listPresent()) {
    if (leavesOut(slot.list(), *list)) {
      const std::vector<PersistentModel*> leftOut = membersLeftOut(slot.list(), *list);
      // Held until their links are cleared: the old list may have been their last holder.
      ModelList oldList = std::move(slot.list());
      slot.list() = std::move(*list);
      didChange(property);
      // The members left keep their order, and their stored positions still increase.
      noteListChanged(property, slot.list().size());
      for (PersistentModel* member : leftOut) {
        if (member->slots_[inverse].target().lock().get() == this) member->clearToOneSilently(inverse);
      }
      return;
    }
  }

  ModelList newList;
  std::unordered_set<PersistentModel*> newMembers;
  if (list) {
    newList.reserve(list->size());
    newMembers.reserve(list->size());
    for (auto& member : *list) {
      if (!member) {
        continue;
      }
      requireDestination(description, *member);
      if (newMembers.insert(member.get()).second) {
        newList.push_back(std::move(member));
      }
    }
  }

  ModelList oldList = std::move(slot.list());
  std::unordered_set<PersistentModel*> oldMembers;
  oldMembers.reserve(oldList.size());
  for (const auto& member : oldList) {
    oldMembers.insert(member.get());
  }

  slot.list() = std::move(newList);
  slot.listPresent() = list.has_value();
  didChange(property);
  noteListChanged(property);

  for (const auto& member : oldList) {
    if (newMembers.count(member.get()) == 0 &&
        member->slots_[inverse].target().lock().get() == this) {
      member->clearToOneSilently(inverse);
    }
  }
  // The members as listed now (an observer above may not change the list meanwhile).
  const ModelList members = slot.list();
  for (const auto& member : members) {
    if (oldMembers.count(member.get()) != 0) {
      continue;
    }
    std::shared_ptr<PersistentModel> previousOwner = member->slots_[inverse].target().lock();
    if (previousOwner.get() != this) {
      if (previousOwner) {
        member->detachFromInverseList(property, previousOwner.get());
      }
      member->slots_[inverse].target() = self;
      member->didChange(inverse);
      member->noteUpdated();
    }
    adoptIntoContextOf(*member);
  }
}

}  // namespace platform
