/*
 * Builds a new bill from the form's view model and saves it at once. addBillFromForm turns the
 * form into a bill linked to the profile and makes sure the profile's bill list holds it.
 * addRefusedByStore saves the store and tells whether the bill was taken out again. The save
 * action runs the two in that order. A cost that reads as no amount marks the cost row, a refused
 * bill stops with the form as typed, and a kept bill empties the form, then either shows the toast
 * or closes the sheet.
 */
#include "Brivel/bills/bill_entity_add_screen.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "Brivel/bills/bill_input.h"
#include "Brivel/bills/internal/bill_form_sections.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/data/save_reporter.h"
#include "platform/foundation/date.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace brivel {

using namespace platform::ui;
using bills_internal::BillForm;
using bills_internal::BillFormFocus;
using bills_internal::BillFormVariant;

std::shared_ptr<BillEntity> addBillFromForm(const BillFormViewModel& vm, const std::shared_ptr<ProfileEntity>& profile) {
  // A blank text reads as 0.0, so only a text that holds no amount, or one out of range, stops the
  // add here, before any bill exists.
  const std::optional<double> cost = costFromText(vm.cost.get());
  if (!cost) return nullptr;
  // All three picker indices are passed, but only the one the occurrence uses reaches the bill:
  // for a monthly bill, the quarter and month pickers are ignored.
  const BillPeriod period =
      billPeriodFromIndices(vm.occurring.get(), vm.occurringQuarterly.get(), vm.occurringYearly.get());
  // Category and bank account are linked only while their switches are on, so a pick left behind
  // with its switch off is dropped.
  auto bill = BillEntity::make({.name = platform::trimmingWhitespaceAndNewlines(vm.name.get()),
                                .cost = *cost,
                                .note = noteFromInput(vm.connectNote.get(), vm.note.get()),
                                .occurring = period.occurring,
                                .quarterly = period.quarterly,
                                .yearly = period.yearly,
                                .profile = profile,
                                .category = vm.connectCategory.get() ? vm.pickedCategory.get() : nullptr,
                                .bankAccount = vm.connectBankAccount.get() ? vm.pickedBankAccount.get() : nullptr});
  // Linking the bill to its profile has already appended it to a present list (the store
  // keeps both ends in step); writing that same list back would only repeat the work for
  // every bill of the profile. An absent list is created with the bill, so it is never lost.
  const platform::PersistentModel::ModelList* members = profile->billsWithoutCopy();
  // When linking appended the bill, it is the last member of the list, so one address comparison
  // tells this without a walk of the list.
  const bool listed = members && !members->empty() && members->back() == bill;
  if (!listed) {
    // Reached for an absent or empty list, or when another bill is last; the find keeps a bill
    // already somewhere in the list from being listed twice.
    BillList list = profile->bills().value_or(BillList{});
    if (std::find(list.begin(), list.end(), bill) == list.end()) list.push_back(bill);
    profile->setBills(list);
  }
  return bill;
}

bool addRefusedByStore(const BillEntity& bill) {
  platform::ModelContext* context = bill.modelContext();
  // A bill in no store has nothing to save, so nothing can be refused.
  if (!context) return false;
  // Saved now rather than at the end of the turn, so that a bill the store cannot number is
  // known before the form is emptied.
  (void)platform::saveReportingFailure(*context);
  // Refused when the save left the bill deleted or moved it out of the context it was in before
  // the save.
  return bill.isDeleted() || bill.modelContext() != context;
}

View BillEntityAddScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  auto vm = *ctx.stateWith<std::shared_ptr<BillEntityAddScreenViewModel>>(
      "vm", [] { return std::make_shared<BillEntityAddScreenViewModel>(); });
  BillFormFocus focus{ctx.focusState<bool>("nameIsFocused"), ctx.focusState<bool>("costIsFocused"),
                      ctx.focusState<bool>("noteIsFocused")};
  BillForm form{BillFormVariant::newBill, vm, focus, profile, nullptr};

  // Copied into locals so that the save closure holds the profile and the sheet binding by value.
  auto owner = profile;
  auto close = dismiss;
  auto saveBill = [vm, owner, settings, focus, close, form] {
    // Called before the form is read, so the cost text below is read after the field's typing has
    // ended.
    form.endCostTyping();
    auto bill = addBillFromForm(*vm, owner);
    if (!bill) {
      // The flag makes the cost row say that its text holds no amount, and the focus moves the
      // user there.
      vm->costRefused = true;
      focus.cost.set(true);
      return;
    }
    vm->costRefused = false;
    // Returns before the form is emptied, so a bill the store refused leaves what the user typed
    // in place.
    if (addRefusedByStore(*bill)) return;
    // The success feedback fires on each change of this value, so it is toggled rather than set to
    // true.
    vm->savedHaptic = !vm->savedHaptic.get();
    withAnimation([&] { vm->resetForm(); });
    // With the setting off the sheet stays open for the next bill; with it on, toggling the
    // presenter's flag closes the sheet.
    if (!settings->popViewAfterSaveAndUpdate()) {
      showToast(bind(vm, &BillFormViewModel::savedToastMessage));
      focus.name.set(true);
    } else {
      close.set(!close.get());
    }
  };

  View content = form.decorate(Form({form.nameAndOccurrenceSection(), form.costAndBankAccountSection(),
                                     form.noteSection(), form.categorySection()}) |
                               NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_newBill)});
  // The save button is disabled while the name is blank or only white space.
  content = content.toolbar({ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(dismiss)),
                             ToolbarItem(ToolbarPlacement::primaryAction,
                                         toolbarTipImageButton(saveBill, SystemImage("checkmark"),
                                                               isBlankName(vm->name.get()), true, nullptr)
                                             .accessibilityIdentifier("saveBill"))});
  content = content | ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::added, SFSymbols::envelope};

  auto nameFocus = focus.name;
  // Swipe-to-dismiss is disabled, so the sheet closes only through its buttons. The form is
  // emptied again on disappear, so the next presentation starts blank.
  return NavigationStack(content)
      .interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .accentColor(colorFromAssetName(profile->color()))
      .onAppear([nameFocus] { nameFocus.set(true); })
      .onDisappear([vm] { vm->resetForm(); });
}

}  // namespace brivel
