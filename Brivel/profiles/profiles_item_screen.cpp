/*
 * Shows one profile's details: its name and colour for editing, four rows that push its bank
 * accounts, categories, notes and salary, and its yearly figures. Edits go into a view model that
 * is filled from the profile when the screen appears and cleared when it disappears; only "update"
 * writes them back to the profile, with the name trimmed. Each row's destination comes from
 * ProfileCollectionScreens in the environment and is given the profile and this screen's dismiss
 * action. A row's context menu or swipe sets it as the profile's favourite quick action, and any
 * change of that action shows a toast.
 */
#include "Brivel/profiles/profiles_item_screen.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/profiles/internal/name_field_label.h"
#include "Brivel/profiles/internal/profile_name_field.h"
#include "Brivel/profiles/profile_ordering.h"
#include "Brivel/shell/color_picker_view.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/text.h"

namespace brivel {

using namespace platform::ui;
using namespace profiles_internal;

namespace {

// The count goes through the localized "%lld" key rather than being shown as plain text.
View countText(std::size_t count) { return Text(localized("%lld", {std::to_string(count)})); }

// A list that is absent counts as zero, so a profile without a notes list shows 0 rather than an
// empty value.
template <class List>
std::size_t countOf(const std::optional<List>& list) {
  return list ? list->size() : 0;
}

View figureRow(std::string_view key, View value) {
  return LabeledContent(LocalizedText(key).foregroundStyle(Color::system("secondary")), std::move(value));
}

}  // namespace

// Without a value in the environment, each of the four rows pushes an empty view.
ProfileCollectionScreens ProfileCollectionScreensKey::defaultValue() {
  auto none = [](const std::shared_ptr<ProfileEntity>&, DismissAction) { return View(); };
  return {none, none, none, none};
}

View ProfilessItemScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  const ProfileCollectionScreens screens = ctx.environment<ProfileCollectionScreensKey>();
  const DismissAction dismiss = ctx.dismiss();
  auto vm = ctx.stateWith<std::shared_ptr<ProfilesItemScreenViewModel>>(
                   "vm", [] { return std::make_shared<ProfilesItemScreenViewModel>(); })
                .get();
  // The profile being edited is kept in view state under "profile" and is initialised from the
  // `profile` field.
  const auto shown = ctx.stateWith<std::shared_ptr<ProfileEntity>>("profile", [this] { return profile; }).get();
  auto nameIsFocused = ctx.focusState<bool>("nameIsFocused");
  auto quickActionsTip = std::make_shared<QuickActionsTip>();
  const Binding<std::string> name = bind(vm, &ProfilesItemScreenViewModel::name);

  // Writes the trimmed name and the colour's asset name to the profile and drops keyboard focus.
  // It then flips savedHaptic, so the success feedback attached below fires on that change.
  // Finally it either closes the screen or shows the "updated" toast, depending on the
  // pop-after-save setting.
  auto update = [vm, shown, nameIsFocused, settings, dismiss] {
    shown->setName(platform::trimmingWhitespaceAndNewlines(vm->name.get()));
    shown->setColor(assetNameFromColor(vm->selectedColor.get()));
    nameIsFocused.set(false);
    vm->savedHaptic = !vm->savedHaptic.get();
    if (settings->popViewAfterSaveAndUpdate()) {
      dismiss();
    } else {
      showToast(bind(vm, &ProfilesItemScreenViewModel::savedToastMessage));
    }
  };

  View nameField = profileNameField(name, nameIsFocused.binding());
  View nameSection = Section({LabeledContent(nameFieldLabel(), nameField),
                              View(ColorPickerView{bind(vm, &ProfilesItemScreenViewModel::selectedColor)})});

  auto quickActionRow = [&](std::string_view key, SFSymbols symbol, View value, const ProfileCollectionScreens::Make& make,
                            FavoriteQuickAction action) {
    // The context menu and the swipe button share this action, so both paths invalidate the tip
    // and set the profile's quick action in the same way.
    auto setQuickAction = [shown, action, quickActionsTip] {
      quickActionsTip->invalidate("actionPerformed");
      shown->setFavoriteQuickAction(action);
    };
    return NavigationLink(LabeledContent(Label(keyText(key), std::string(rawValue(symbol))), std::move(value)),
                          [make, shown, dismiss] { return make(shown, dismiss); })
        .contextMenu({Button(Label(keyText(localizable_setAsQuickAction), std::string(rawValue(SFSymbols::star))),
                             setQuickAction)})
        .swipeActions(Edge::trailing, true,
                      {Button(SymbolImage(SFSymbols::star).symbolVariant(SymbolVariant::fill), setQuickAction)
                           .tint(assetColor("sonicYellow"))});
  };
  // Any salary type other than variable is shown as fixed.
  View salaryValue =
      LocalizedText(shown->salaryType() == SalaryType::variable ? localizable_variable : localizable_fixed);
  View quickActionSection =
      Section({quickActionRow(localizable_bankAccounts, SFSymbols::creditcard, countText(countOf(shown->bankAccounts())),
                              screens.bankAccounts, FavoriteQuickAction::openBankAccounts),
               quickActionRow(localizable_categories, SFSymbols::personalhotspot,
                              countText(countOf(shown->categories())), screens.categories,
                              FavoriteQuickAction::openCategories),
               quickActionRow(localizable_notes, SFSymbols::paperclip, countText(countOf(shown->notes())), screens.notes,
                              FavoriteQuickAction::openNotes),
               quickActionRow(localizable_nettoSalary, SFSymbols::centSign, salaryValue, screens.salary,
                              FavoriteQuickAction::openSalary)})
          .popoverTip(quickActionsTip, Edge::bottom, [] {});

  // A spendable amount of zero or less is drawn red; only a positive amount is green.
  const double spendable = spendablePerYear(*shown);
  View figuresSection = Section(
      {figureRow(localizable_bills, countText(countOf(shown->bills()))),
       figureRow(localizable_billsPerYear, Text(localized("%lld", {std::to_string(shown->billsPerYear())}))),
       figureRow(localizable_costPerYear, Verbatim(platform::formatCurrency(shown->costPerYear()))),
       figureRow(localizable_incomePerYear, Verbatim(platform::formatCurrency(shown->incomePerYear()))),
       figureRow(localizable_spendablePerYear, Verbatim(platform::formatCurrency(spendable))
                                                   .foregroundStyle(assetColor(spendable > 0.0 ? "appleGreen" : "appleRed")))});

  // The typed name is compared after trimming. "Home " against a stored "Home" counts as
  // unchanged, and "   " counts as blank for the update button.
  const std::string typedName = platform::trimmingWhitespaceAndNewlines(vm->name.get());
  const bool nameIsBlank = typedName.empty();
  const bool renamed = typedName != shown->name();
  View form = Form({nameSection, quickActionSection, figuresSection})
                  .holdsTypedEdits(renamed)
                  .scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_details)};
  // The close button is added only when the screen is shown in a sheet.
  form = form.toolbar({when(viewInSheet,
                            [&] { return ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(dismiss)); }),
                       ToolbarItem(ToolbarPlacement::primaryAction,
                                   toolbarTextButton(localizable_update, update, std::nullopt, nameIsBlank, true)
                                       .accessibilityIdentifier("update"))}) |
         ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::updated, SFSymbols::personCropCircleFill} |
         ToastMessageModifier{vm->quickActionToastMessage.get(), ToastMessageType::setQuickAction, SFSymbols::star};
  // A toast is shown whenever the favourite quick action actually changes, whichever row set it.
  form = form.onChange(shown->favoriteQuickAction(), [vm](const FavoriteQuickAction& old, const FavoriteQuickAction& now) {
    if (old != now) showToast(bind(vm, &ProfilesItemScreenViewModel::quickActionToastMessage));
  });

  // In a sheet the screen brings its own navigation stack; pushed, it lives on its
  // presenter's stack, so that its rows push there and "back" returns to the list.
  View content = viewInSheet ? NavigationStack(form) : form;
  // The screen cannot be swiped away; it closes through the close button or after an update.
  return content.interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .accentColor(vm->selectedColor.get())
      .onAppear([vm, shown] {
        // Each time the screen appears, the form starts from the profile's current name and
        // colour.
        vm->name = shown->name();
        vm->selectedColor = colorFromAssetName(shown->color());
      })
      .onDisappear([vm] {
        // Leaving the screen clears the edits to an empty name and appleRed, so a half-typed name
        // is not carried into the next appearance.
        vm->name = std::string();
        vm->selectedColor = assetColor("appleRed");
      });
}

}  // namespace brivel
