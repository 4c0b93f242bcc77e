/*
 * Deletes bank accounts, categories and notes from their profile, first clearing bill links to the
 * record for the two types that bills point at. Each confirm function looks up the record's
 * profile, returns false with nothing done when there is none, and otherwise hands a walk to
 * scheduleDeletion. scheduleDeletion runs later on the main queue: the walk, then the optional
 * follow-up, then a save of the container's main context whose failure is reported through
 * saveReportingFailure and not returned.
 */
#include "Brivel/collections/collection_actions.h"

#include <string>
#include <utility>

#include "Brivel/model/bill_entity.h"
#include "platform/data/save_reporter.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/state.h"

namespace brivel {

namespace {

// Every entry of `list` whose id differs from `id`, in order; an absent list stays absent.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> withoutId(const std::optional<std::vector<std::shared_ptr<T>>>& list,
                                                        const platform::UUID& id) {
  if (!list) return std::nullopt;
  std::vector<std::shared_ptr<T>> kept;
  kept.reserve(list->size());
  for (const auto& item : *list) {
    // Every item with an equal id is dropped, so duplicates of the id all go.
    if (!(item->id() == id)) kept.push_back(item);
  }
  return kept;
}

// Clears the link `read`/`write` of every bill of the profile whose linked record has the
// record's id, then of every bill the record's own list still holds (bills outside the
// profile's list included). Ids are compared as they are (their text form selects the same
// records).
template <class Record>
void unlinkBills(const Record& record, ProfileEntity& profile, std::shared_ptr<Record> (BillEntity::*read)() const,
                 void (BillEntity::*write)(const std::shared_ptr<Record>&)) {
  const platform::UUID id = record.id();
  const auto unlink = [&](BillEntity& bill) {
    auto linked = (bill.*read)();
    // Matches either the very object or any other object with an equal id; both get their link
    // cleared.
    if (linked && (linked.get() == &record || linked->id() == id)) (bill.*write)(nullptr);
  };
  // Clearing a bill's link changes the record's list, not the profile's.
  if (const platform::PersistentModel::ModelList* bills = profile.billsWithoutCopy()) {
    // The profile's list holds base models; each is cast to BillEntity, which requires the list to
    // hold only bills.
    for (const auto& bill : *bills) unlink(static_cast<BillEntity&>(*bill));
  }
  // This second pass reaches bills still linked to the record that are not in the profile's list.
  for (const auto& bill : record.bills().value_or(BillList{})) unlink(*bill);
}

}  // namespace

void scheduleDeletion(std::shared_ptr<platform::ModelContainer> container, std::function<void()> walk,
                      std::function<void()> afterWalk) {
  // Queued rather than run at once, so the deletion happens after the caller, such as a dialog
  // button handler, has returned.
  platform::DispatchQueue::main()->async(
      [container = std::move(container), walk = std::move(walk), afterWalk = std::move(afterWalk)] {
        walk();
        if (afterWalk) afterWalk();
        (void)platform::saveReportingFailure(container->mainContext());
      });
}

void deleteBankAccount(const BankAccountEntity& account, ProfileEntity& profile) {
  // Bills are unlinked before removal, so none keeps pointing at a record the profile no longer
  // holds.
  unlinkBills(account, profile, &BillEntity::bankAccount, &BillEntity::setBankAccount);
  const platform::UUID id = account.id();
  platform::ui::withAnimation([&] { profile.setBankAccounts(withoutId(profile.bankAccounts(), id)); });
}

void deleteCategory(const CategoryEntity& category, ProfileEntity& profile) {
  unlinkBills(category, profile, &BillEntity::category, &BillEntity::setCategory);
  const platform::UUID id = category.id();
  platform::ui::withAnimation([&] { profile.setCategories(withoutId(profile.categories(), id)); });
}

// Notes have no bill links, so only the profile's list is filtered.
void deleteNote(const NoteEntity& note, ProfileEntity& profile) {
  const platform::UUID id = note.id();
  platform::ui::withAnimation([&] { profile.setNotes(withoutId(profile.notes(), id)); });
}

bool confirmBankAccountDelete(const std::shared_ptr<BankAccountEntity>& account,
                              std::shared_ptr<platform::ModelContainer> container, std::function<void()> afterWalk) {
  auto profile = account->profile();
  // Without a profile there is no list to remove from, and afterWalk never runs.
  if (!profile) return false;
  scheduleDeletion(std::move(container), [account, profile] { deleteBankAccount(*account, *profile); },
                   std::move(afterWalk));
  return true;
}

bool confirmCategoryDelete(const std::shared_ptr<CategoryEntity>& category,
                           std::shared_ptr<platform::ModelContainer> container, std::function<void()> afterWalk) {
  auto profile = category->profile();
  if (!profile) return false;
  scheduleDeletion(std::move(container), [category, profile] { deleteCategory(*category, *profile); },
                   std::move(afterWalk));
  return true;
}

bool confirmNoteDelete(const std::shared_ptr<NoteEntity>& note, std::shared_ptr<platform::ModelContainer> container,
                       std::function<void()> afterWalk) {
  auto profile = note->profile();
  if (!profile) return false;
  scheduleDeletion(std::move(container), [note, profile] { deleteNote(*note, *profile); }, std::move(afterWalk));
  return true;
}

}  // namespace brivel
