/*
 * The bill detail screen. It fills the form from the stored bill when it appears and writes the
 * form back into that same bill on update. It also offers a delete behind a confirmation dialog.
 * fillForm and writeForm carry values between the view model and the bill in each direction. A
 * kept update either shows the "updated" toast or dismisses the screen. A confirmed delete goes
 * through scheduleBillDeletion, which takes the bill out of its profile's lists a moment later and
 * dismisses the screen after that walk.
 */
#include "Brivel/bills/bill_entity_item_screen.h"

#include <optional>
#include <string>
#include <utility>

#include "Brivel/bills/bill_deletion.h"
#include "Brivel/bills/bill_form_view_model.h"
#include "Brivel/bills/bill_input.h"
#include "Brivel/bills/internal/bill_form_sections.h"
#include "Brivel/collections/collection_views.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/bank_account_entity.h"
#include "Brivel/model/category_entity.h"
#include "Brivel/model/profile_entity.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/model_environment.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/text.h"

namespace brivel {

using namespace platform::ui;
using bills_internal::BillForm;
using bills_internal::BillFormFocus;
using bills_internal::BillFormVariant;

namespace {

// Sets the form from the stored bill; reads the period the bill's occurrence uses only.
void fillForm(BillEntityItemScreenViewModel& vm, const BillEntity& bill) {
  vm.name = bill.name();
  vm.cost = costFieldText(bill.cost());
  // Switches are only turned on here, never off, so the form is expected to be empty when the
  // screen appears. A blank stored note leaves the note switch off.
  if (auto note = bill.note(); note && !note->empty()) {
    vm.connectNote = true;
    vm.note = *note;
  }
  if (auto account = bill.bankAccount()) {
    vm.connectBankAccount = true;
    vm.pickedBankAccount = account;
  }
  if (auto category = bill.category()) {
    vm.connectCategory = true;
    vm.pickedCategory = category;
  }
  const OccurringType occurring = bill.occurring();
  vm.occurring = rawValue(occurring);
  // A quarterly bill missing its quarter month, or a yearly one missing its month, shows the first
  // picker entry (index 0).
  if (occurring == OccurringType::quarterly) {
    vm.occurringQuarterly = bill.quarterly() ? rawValue(*bill.quarterly()) : 0;
  }
  if (occurring == OccurringType::yearly) vm.occurringYearly = bill.yearly() ? rawValue(*bill.yearly()) : 0;
}

// Writes the form into the bill, one property at a time. False, writing nothing, when the
// cost text holds no amount. A cost text still as the stored cost showed is that cost.
bool writeForm(const BillEntityItemScreenViewModel& vm, BillEntity& bill) {
  // The stored cost is passed along so that a cost field the user left untouched gives back the
  // stored value exactly, even one whose text would not read back to it.
  const std::optional<double> cost = costFromText(vm.cost.get(), bill.cost());
  // Returning before any setter runs keeps a refused save from leaving the bill half written.
  if (!cost) return false;
  bill.setName(platform::trimmingWhitespaceAndNewlines(vm.name.get()));
  bill.setCost(*cost);
  bill.setNote(noteFromInput(vm.connectNote.get(), vm.note.get()));
  bill.setOccurring(occurringFromIndex(vm.occurring.get()));
  // Switched on the occurrence just written. The period value it does not use is cleared, so a
  // bill moved from quarterly to yearly keeps no quarter month.
  switch (bill.occurring()) {
    case OccurringType::monthly:
      bill.setQuarterly(std::nullopt);
      bill.setYearly(std::nullopt);
      break;
    case OccurringType::quarterly:
      bill.setQuarterly(quarterFromIndex(vm.occurringQuarterly.get()));
      bill.setYearly(std::nullopt);
      break;
    case OccurringType::yearly:
      bill.setYearly(yearlyTypeFromIndex(vm.occurringYearly.get()));
      bill.setQuarterly(std::nullopt);
      break;
  }
  // The links follow the switches: a switch turned off unlinks the bill even while a pick is still
  // held.
  bill.setCategory(vm.connectCategory.get() ? vm.pickedCategory.get() : nullptr);
  bill.setBankAccount(vm.connectBankAccount.get() ? vm.pickedBankAccount.get() : nullptr);
  return true;
}

}  // namespace

View BillEntityItemScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  // Captured by the confirmed delete, which hands it to the deferred walk and the save after it.
  auto container = modelContainer(ctx);
  const DismissAction dismiss = ctx.dismiss();
  auto vm = *ctx.stateWith<std::shared_ptr<BillEntityItemScreenViewModel>>(
      "vm", [] { return std::make_shared<BillEntityItemScreenViewModel>(); });
  BillFormFocus focus{ctx.focusState<bool>("nameIsFocused"), ctx.focusState<bool>("costIsFocused"),
                      ctx.focusState<bool>("noteIsFocused")};
  auto shown = bill;
  // Can be null for a bill in no profile; the accent color then falls back to a fixed asset name.
  auto profile = bill->profile();
  BillForm form{BillFormVariant::detail, vm, focus, profile, bill};

  const bool inSheet = shownInSheet;
  auto update = [vm, shown, focus, settings, dismiss, inSheet, form] {
    form.endCostTyping();
    if (!writeForm(*vm, *shown)) {
      vm->costRefused = true;
      focus.cost.set(true);
      return;
    }
    vm->costRefused = false;
    // A kept update clears all three field focuses, whereas a refused one moves the focus to the
    // cost field.
    focus.name.set(false);
    focus.cost.set(false);
    focus.note.set(false);
    vm->savedHaptic = !vm->savedHaptic.get();
    // In a sheet, a kept update always dismisses the screen. Otherwise it dismisses only with
    // popViewAfterSaveAndUpdate on, and with the setting off it shows the toast and stays.
    if (!inSheet && !settings->popViewAfterSaveAndUpdate()) {
      showToast(bind(vm, &BillFormViewModel::savedToastMessage));
    } else {
      dismiss();
    }
  };
  // Both flags are toggled: the warning feedback fires on each change of its trigger, and flipping
  // the dialog flag opens the confirmation.
  auto requestDelete = [vm] {
    vm->deleteDialogHaptic = !vm->deleteDialogHaptic.get();
    vm->showDeleteDialog = !vm->showDeleteDialog.get();
  };
  // Dismisses only after the walk, just before the save. For a bill with no profile,
  // scheduleBillDeletion does nothing and the screen stays open.
  auto confirmDelete = [shown, container, dismiss] { scheduleBillDeletion(shown, container, [dismiss] { dismiss(); }); };

  View deleteSection =
      Section({Button(deleteRowLabel(), requestDelete).listRowBackground(Color::system("red")).accessibilityIdentifier("deleteRow")});
  View content = form.decorate(Form({form.nameAndOccurrenceSection(), form.costAndBankAccountSection(), form.noteSection(),
                                     form.categorySection(), deleteSection})
                                   .holdsTypedEdits(form.holdsTypedEdits()) |
                               NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_details)});
  // The close button is added only when the screen is shown in a sheet.
  content = content.toolbar(
      {when(inSheet, [&] { return ToolbarItem(ToolbarPlacement::topBarLeading, xmarkDismissButton(dismiss)); }),
       ToolbarItem(ToolbarPlacement::primaryAction,
                   toolbarTextButton(localizable_update, update, std::nullopt, isBlankName(vm->name.get()), true)
                       .accessibilityIdentifier("updateBill"))});
  content = content | ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::updated, SFSymbols::envelope};

  const Color accent = colorFromAssetName(profile ? profile->color() : "sonicBlue");
  // The form is filled from the bill on appear and emptied on disappear, so each appearance starts
  // from the stored bill, with no switch left on from before.
  return NavigationStack(content)
      .interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .sensoryFeedback(SensoryFeedback::warning, vm->deleteDialogHaptic.get())
      .accentColor(accent)
      .confirmationDialog(keyText(localizable_deleteBill), platform::ui::bind(vm, &BillEntityItemScreenViewModel::showDeleteDialog),
                          Visibility::visible,
                          {Button(keyText(localizable_cancel), [] {}, ButtonRole::cancel),
                           Button(keyText(localizable_delete), confirmDelete, ButtonRole::destructive)
                               .accessibilityIdentifier("confirmDelete")},
                          LocalizedText(localizable_deleteBillMessage))
      .onAppear([vm, shown] { fillForm(*vm, *shown); })
      .onDisappear([vm] { vm->resetForm(); });
}

}  // namespace brivel
