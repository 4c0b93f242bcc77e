/*
 * Builds the bank account screens of a profile: an add form, a detail form that edits or deletes
 * one account, a screen that links bills without an account to one, a list row and the list
 * screen. The add and detail screens share formSections and the view-model fields name, number,
 * connectNote, note and selectedColor. Both clean input through normalizedName, trimming and
 * bankAccountNoteToStore before writing it to a BankAccountEntity. Both disable saving while
 * bankAccountFormIsIncomplete holds. The list screen sorts accounts by the profile's sort type,
 * counts bills with no account, and presents the add screen in a sheet.
 */
#include "Brivel/collections/bank_account_screens.h"

#include <optional>
#include <string>
#include <utility>

#include "Brivel/collections/bill_entity_small_list_view.h"
#include "Brivel/collections/collection_actions.h"
#include "Brivel/collections/collection_ordering.h"
#include "Brivel/collections/collection_views.h"
#include "Brivel/collections/internal/screen_parts.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/color_picker_view.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/model_environment.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/date.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"
#include "platform/ui/services.h"

namespace brivel {

using namespace platform::ui;
using namespace collections_internal;

namespace {

using Model = BankAccountsAddScreenViewModel;

// Trims, then lowercases, so "  Main Acct \n" becomes "main acct". Stored names are in this form,
// so a case-only change in the detail form does not count as an edit.
std::string normalizedName(const std::string& text) {
  return platform::lowercased(platform::trimmingWhitespaceAndNewlines(text));
}

// One focus handle per text field. Closures capture it by value and move focus by calling set on
// the captured handles.
struct Focus {
  State<bool> name, number, note;
};

// The name, colour, number, note toggle and note rows shared by the add and detail forms.
std::vector<View> formSections(const std::shared_ptr<Model>& vm, const Focus& focus) {
  // These bindings read and write the view-model fields directly, so typing updates vm and
  // triggers the validity checks on the next render.
  const Binding<std::string> name = bind(vm, &Model::name);
  const Binding<std::string> number = bind(vm, &Model::number);
  const Binding<std::string> note = bind(vm, &Model::note);
  // Pressing return moves focus to the number field. The limiter caps the name at 30 characters.
  View nameField = TextField(keyText(localizable_enter), name)
                       .textInputAutocapitalization(TextInputAutocapitalization::never)
                       .focused(focus.name.binding())
                       .submitLabel(SubmitLabel::return_)
                       .onSubmit([focus] { focus.number.set(true); })
                       .multilineTextAlignment(TextAlignment::trailing)
                       .accessibilityIdentifier("bankAccountName") |
                   TextFieldLimiterModifier{name, 30};
  // Grows vertically up to two lines, capitalizes every character and is capped at 34 characters.
  View numberField = TextField(keyText(localizable_enter), number, Axis::vertical)
                         .textInputAutocapitalization(TextInputAutocapitalization::characters)
                         .focused(focus.number.binding())
                         .submitLabel(SubmitLabel::return_)
                         .multilineTextAlignment(TextAlignment::trailing)
                         .lineLimit(2)
                         .accessibilityIdentifier("bankAccountNumber") |
                     TextFieldLimiterModifier{number, 34};
  // Drives connectNote. The screens watch this value to move focus into the note field when it
  // turns on.
  View noteToggle = Toggle(bind(vm, &Model::connectNote), LocalizedText(localizable_addNote))
                        .tint(assetColor("sonicGreen"))
                        .foregroundStyle(Color::system("secondary"))
                        .accessibilityIdentifier("connectNote");
  // The note field is built only while connectNote is true at render time, and it is capped at 80
  // characters.
  View noteField = when(vm->connectNote.get(), [&] {
    return TextField(keyText(localizable_enter), note, Axis::vertical)
               .textInputAutocapitalization(TextInputAutocapitalization::sentences)
               .focused(focus.note.binding())
               .accessibilityIdentifier("bankAccountNote") |
           TextFieldLimiterModifier{note, 80};
  });
  // Two sections: name with the colour picker, then number, note toggle and note.
  return {Section({LabeledContent(nameLabel(), nameField), View(ColorPickerView{bind(vm, &Model::selectedColor)})}),
          Section({LabeledContent(LocalizedText(localizable_number).foregroundStyle(Color::system("secondary")), numberField),
                   noteToggle, noteField})};
}

}  // namespace

// Gives nullopt when the note is switched off or blank, so an empty string is never stored. For
// example, (true, "  hi \n") gives "hi", (true, "   ") gives nullopt, and (false, "hi") gives
// nullopt.
std::optional<std::string> bankAccountNoteToStore(bool connectNote, const std::string& note) {
  std::string trimmed = platform::trimmingWhitespaceAndNewlines(note);
  if (!connectNote || trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The form is incomplete if the name or the number is blank after trimming, or if the note is
// switched on but blank. For example, name "x", number "1", connectNote true, note " " gives true.
bool bankAccountFormIsIncomplete(const std::string& name, const std::string& number, bool connectNote,
                                 const std::string& note) {
  if (normalizedName(name).empty()) return true;
  if (platform::trimmingWhitespaceAndNewlines(number).empty()) return true;
  // connectNote is known to be true on the right-hand side, so the helper returns nullopt only for
  // a blank note.
  return connectNote && !bankAccountNoteToStore(connectNote, note);
}

// ----- Add -----

View BankAccountsAddScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  // The view model is created once under the key "vm" and reused across renders of this screen.
  auto vm = *ctx.stateWith<std::shared_ptr<Model>>("vm", [] { return std::make_shared<Model>(); });
  const Focus focus{ctx.focusState<bool>("nameIsFocused"), ctx.focusState<bool>("numberIsFocused"),
                    ctx.focusState<bool>("noteIsFocused")};
  // Copies the screen so the save closure still holds profile, completion and dismissal after body
  // returns.
  const auto self = *this;

  // Builds the entity from the same cleaned values the validity check uses, then appends it to the
  // profile's account list, which may not exist yet.
  auto save = [self, vm, focus, settings] {
    auto account = BankAccountEntity::make({.name = normalizedName(vm->name.get()),
                                            .color = assetNameFromColor(vm->selectedColor.get()),
                                            .number = platform::trimmingWhitespaceAndNewlines(vm->number.get()),
                                            .note = bankAccountNoteToStore(vm->connectNote.get(), vm->note.get()),
                                            .profile = self.profile});
    self.profile->setBankAccounts(appendingCreatingList(self.profile->bankAccounts(), account));
    // The caller's completion gets the new account before the save feedback and form reset run.
    if (self.completion) self.completion(account);
    // The last closure clears name, number, note and the toggle for the next entry. The chosen
    // colour is kept.
    finishAddSave(self.dismissAfterSave, *settings, self.dismiss, bind(vm, &Model::savedHaptic),
                  bind(vm, &Model::savedToastMessage), focus.name.binding(), [vm] {
                    vm->name = std::string();
                    vm->number = std::string();
                    vm->connectNote = false;
                    vm->note = std::string();
                  });
  };
  // Recomputed on every render from the current fields and passed to the checkmark button.
  const bool incomplete =
      bankAccountFormIsIncomplete(vm->name.get(), vm->number.get(), vm->connectNote.get(), vm->note.get());
  View form = Form(formSections(vm, focus)).scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_newBankAccount)};
  form = form.toolbar({ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(dismiss)),
                       ToolbarItem(ToolbarPlacement::primaryAction,
                                   toolbarTipImageButton(save, SystemImage("checkmark"), incomplete, true, nullptr)
                                       .accessibilityIdentifier("saveBankAccount"))}) |
         ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::added, SFSymbols::creditcard};
  // Switching the note on moves focus into the note field.
  return NavigationStack(form.onChange(vm->connectNote.get(), [focus](const bool&, const bool& on) {
           if (on) focus.note.set(true);
         }))
      .interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .accentColor(colorFromAssetName(profile->color()))
      .onAppear([focus] { focus.name.set(true); });
}

// ----- Detail -----

View BankAccountsItemScreen::body(Context& ctx) const {
  using VM = BankAccountsItemScreenViewModel;
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  auto container = modelContainer(ctx);
  const DismissAction dismiss = ctx.dismiss();
  auto vm = *ctx.stateWith<std::shared_ptr<VM>>("vm", [] { return std::make_shared<VM>(); });
  // The entity is captured in state once from the bankAccount property, so later renders keep
  // editing the same instance.
  const auto account =
      *ctx.stateWith<std::shared_ptr<BankAccountEntity>>("bankAccount", [this] { return bankAccount; });
  const Focus focus{ctx.focusState<bool>("nameIsFocused"), ctx.focusState<bool>("numberIsFocused"),
                    ctx.focusState<bool>("noteIsFocused")};
  // The shared_ptr converts implicitly, so the item view model derives from the add-screen model.
  // That lets it reuse formSections and the Model bindings.
  std::shared_ptr<Model> form = vm;

  // Writes each cleaned field straight onto the entity, clears all three focus states so the
  // keyboard goes away, then hands feedback and dismissal to finishItemUpdate.
  auto update = [vm, form, account, focus, settings, dismiss] {
    account->setName(normalizedName(vm->name.get()));
    account->setColor(assetNameFromColor(vm->selectedColor.get()));
    account->setNumber(platform::trimmingWhitespaceAndNewlines(vm->number.get()));
    account->setNote(bankAccountNoteToStore(vm->connectNote.get(), vm->note.get()));
    focus.name.set(false);
    focus.number.set(false);
    focus.note.set(false);
    finishItemUpdate(*settings, dismiss, bind(form, &Model::savedHaptic), bind(form, &Model::savedToastMessage));
  };
  // The haptic flag is flipped rather than set, so each request changes its value.
  // showDeleteDialog is toggled to present the confirmation.
  auto requestDelete = [vm] {
    vm->deleteDialogHaptic = !vm->deleteDialogHaptic.get();
    vm->showDeleteDialog = !vm->showDeleteDialog.get();
  };
  // Deletes through the shared helper and dismisses this screen afterwards.
  auto confirmDelete = [account, container, dismiss] { confirmBankAccountDelete(account, container, [dismiss] { dismiss(); }); };

  std::vector<View> sections = formSections(form, focus);
  const auto bills = account->bills();
  // The bills section appears only when the account has at least one bill. Rows are sorted by name
  // and keyed by the bill's UUID string.
  sections.push_back(when(bills && !bills->empty(), [&] {
    return Section({ForEach(billsByName(*bills), [](const auto& bill) { return bill->id().uuidString(); },
                            [](const auto& bill) {
                              return View(BillEntitySmallListView{bill->name(), bill->cost(), nullptr, bill->category()});
                            })},
                   billsCountSectionHeader(bills->size()));
  }));
  // The delete row always comes last, after the optional bills section.
  sections.push_back(deleteRowSection(requestDelete));
  const bool incomplete =
      bankAccountFormIsIncomplete(vm->name.get(), vm->number.get(), vm->connectNote.get(), vm->note.get());
  // Compares cleaned form values with the stored ones. Colour is not compared, and the note is
  // compared only while the toggle is on, so switching the note off alone leaves edited false.
  const bool edited = normalizedName(vm->name.get()) != account->name() ||
                     platform::trimmingWhitespaceAndNewlines(vm->number.get()) != account->number() ||
                     (vm->connectNote.get() && bankAccountNoteToStore(true, vm->note.get()) != account->note());
  View content = Form(std::move(sections)).holdsTypedEdits(edited).scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
                 NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_details)};
  content = content.toolbar({ToolbarItem(ToolbarPlacement::primaryAction,
                                         toolbarTextButton(localizable_update, update, std::nullopt, incomplete, true)
                                             .accessibilityIdentifier("update"))}) |
            ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::updated, SFSymbols::creditcard};
  // Fires only on an off-to-on change with an empty note. Loading an existing note on appear sets
  // the toggle but does not steal focus.
  content = content.onChange(vm->connectNote.get(), [focus, vm](const bool& was, const bool&) {
    if (!was && vm->note.get().empty()) focus.note.set(true);
  });
  // The account may have no profile. In that case a fixed asset colour is used for the accent.
  auto owner = account->profile();
  return itemScreenFrame(content, {vm->savedHaptic.get(), vm->deleteDialogHaptic.get(),
                                   colorFromAssetName(owner ? owner->color() : "sonicBlue"), localizable_deleteBankAccount,
                                   localizable_deleteBankAccountMessage, bind(vm, &VM::showDeleteDialog), confirmDelete})
      .onAppear([vm, account] {
        // Copies the entity into the form. The toggle is set only for a non-empty note; otherwise
        // it keeps the false value left by onDisappear.
        vm->name = account->name();
        vm->selectedColor = colorFromAssetName(account->color());
        vm->number = account->number();
        if (auto note = account->note(); note && !note->empty()) {
          vm->connectNote = true;
          vm->note = *note;
        }
      })
      .onDisappear([vm] {
        // Resets every form field, with red as the colour, so the next account shown starts from a
        // blank state.
        vm->name = std::string();
        vm->number = std::string();
        vm->note = std::string();
        vm->selectedColor = assetColor("appleRed");
        vm->connectNote = false;
      });
}

// ----- Uncategorized -----

View BankAccountsUncategorizedScreen::body(Context& ctx) const {
  // A missing account list is treated as empty.
  const BankAccountList accounts = profile->bankAccounts().value_or(BankAccountList{});
  UncategorizedSpec spec;
  spec.profile = profile;
  // A bill counts as uncategorized when it has no bank account.
  spec.isLinked = [](const BillEntity& bill) { return bill.bankAccount() != nullptr; };
  spec.billLabel = [](const BillEntity& bill) {
    return View(BillEntitySmallListView{bill.name(), bill.cost(), nullptr, bill.category()});
  };
  // Labels and IDs are pushed in the same order as accounts, so index i given to link refers to
  // accounts[i].
  for (const auto& account : accounts) {
    spec.entryLabels.push_back(HStack({Verbatim(account->name()), Verbatim(account->number()), SystemImage("creditcard")}));
    spec.entryIds.push_back(account->id().uuidString());
  }
  // Captures its own copy of the list so the index still resolves after body returns.
  spec.link = [accounts](BillEntity& bill, std::size_t i) { bill.setBankAccount(accounts[i]); };
  return uncategorizedScreen(ctx, spec);
}

// ----- Row -----

View BankAccountsListRowView::body(Context& ctx) const {
  auto container = modelContainer(ctx);
  // RowState holds the row's per-row state, including the copy haptic toggled below.
  const RowState state(ctx);
  const auto account = bankAccount;
  RowSpec spec;
  spec.label = rowTitleLabel(Verbatim(account->name()), "creditcard");
  spec.background = colorFromAssetName(account->color());
  // The row opens the detail screen for this account.
  spec.detail = [account] { return View(BankAccountsItemScreen{account}); };
  spec.copyKey = localizable_copyAccountNumber;
  // Puts the account number on the pasteboard and toggles the copy haptic.
  spec.copy = [account, haptic = state.copyHaptic] {
    Pasteboard::general().setString(account->number());
    haptic.toggle();
  };
  spec.copyId = "copyNumber";
  spec.deleteId = "deleteBankAccount";
  spec.rowId = "bankAccountRow";
  spec.deleteTitleKey = localizable_deleteBankAccount;
  spec.deleteMessageKey = localizable_deleteBankAccountMessage;
  // Deletes without a dismiss callback, because the row is part of the list rather than its own
  // screen.
  spec.confirmDelete = [account, container] { confirmBankAccountDelete(account, container); };
  // Shows the account number as a secondary subtitle under the row.
  View numberLine =
      Verbatim(account->number()) | SubtitleFontStyleModifier{Font::subheadline, Color::system("secondary"), false, TextAlignment::leading};
  return Group({collectionRow(spec, state), numberLine});
}

// ----- List -----

View BankAccountsListScreen::body(Context& ctx) const {
  const DismissAction dismiss = ctx.dismiss();
  auto showCreateBankAccountScreen = ctx.state<bool>("showCreateBankAccountScreen", false);
  auto tip = std::make_shared<BankAccountActionsTip>();
  const auto owner = profile;

  // Counts bills without an account. A missing bill list gives zero, which hides the uncategorized
  // row.
  std::size_t uncategorized = 0;
  for (const auto& bill : profile->bills().value_or(BillList{})) uncategorized += bill->bankAccount() ? 0 : 1;
  const auto accounts = profile->bankAccounts();
  // Sorted with the profile's stored sort type, which the sort menu entries below read and change.
  const BankAccountList sorted = sortedBankAccounts(accounts.value_or(BankAccountList{}), profile->bankAccountSortType());
  auto toggleAdd = [showCreateBankAccountScreen] { showCreateBankAccountScreen.toggle(); };

  // The uncategorized row appears only when at least one bill lacks an account and links to the
  // assignment screen.
  View uncategorizedSection = when(uncategorized > 0, [&] {
    return uncategorizedRow("creditcard", "sonicGreen", [owner] { return View(BankAccountsUncategorizedScreen{owner}); },
                            uncategorized);
  });
  View rows = collections_internal::lazyRecordRows(
      sorted, [](const auto& account) { return Section({View(BankAccountsListRowView{account})}); });
  // The empty state appears only when the list exists and is empty. A missing list shows neither
  // this nor the badge.
  View empty = when(accounts && accounts->empty(), [&] {
    return emptyStateSection(EntityUnavailableView{keyText(localizable_noBankAccountsAvailable),
                                                   AssetImage("creditcard.circle.fill.badge.questionmark"),
                                                   keyText(localizable_noBankAccountsAvailableDescription),
                                                   keyText(localizable_add), toggleAdd});
  });
  // The count badge is hidden while the add sheet is showing.
  View badge = when(accounts && !accounts->empty() && !showCreateBankAccountScreen.get(),
                    [&] { return countBadge(accounts->size(), "creditcard", "sonicGreen", tip); });

  // Builds one sort-menu entry that reads and writes the profile's bank account sort type through
  // the given member pointers.
  auto entry = [&](std::string_view key, std::string_view family, BankAccountSortType ascending) {
    return sortMenuEntry(owner, key, family, &ProfileEntity::bankAccountSortType, &ProfileEntity::setBankAccountSortType,
                         ascending);
  };
  return listScreenFrame(
      {uncategorizedSection, rows, empty},
      {localizable_bankAccounts, localizable_newBankAccount, badge, showCreateBankAccountScreen.binding(),
       [owner, showCreateBankAccountScreen] {
         // The sheet's add screen dismisses through the sheet binding, does not close after saving
         // and has no completion.
         return View(BankAccountsAddScreen{.dismiss = showCreateBankAccountScreen.binding(), .profile = owner,
                                           .dismissAfterSave = false, .completion = nullptr});
       },
       {entry(localizable_name, "personalhotspot", BankAccountSortType::name),
        entry(localizable_color, "paintbrush", BankAccountSortType::color),
        entry(localizable_number, "paintbrush", BankAccountSortType::number),
        entry(localizable_dateAdded, "clock", BankAccountSortType::timestamp)},
       presentedInSheet, dismiss, colorFromAssetName(owner->color())});
}

}  // namespace brivel
