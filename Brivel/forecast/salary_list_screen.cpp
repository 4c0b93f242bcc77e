/*
 * Draws the salary screen for one profile and saves its form from the toolbar's update button. The
 * view model and the shown profile are kept in state across renders. The form is filled on appear
 * and cleared on disappear. An update first ends typing and then writes. A refused write sets
 * amountRefused and focuses the first field of the shown type that holds no amount. A saved write
 * unfocuses every field, flips the haptic flag, and then either dismisses or shows a toast, as the
 * user setting says. Each field shows a message under it while a refusal stands and its text still
 * holds no amount.
 */
#include "Brivel/forecast/salary_list_screen.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Brivel/bills/bill_input.h"
#include "Brivel/collections/toolbar_buttons.h"
#include "Brivel/forecast/forecast_figures.h"
#include "Brivel/forecast/salary_form.h"
#include "Brivel/model/user_defaults_manager.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"

namespace brivel {

using namespace platform::ui;

namespace {

using VM = SalaryListScreenViewModel;

View salaryFieldLabel(std::string_view key) { return LocalizedText(key).foregroundStyle(Color::system("secondary")); }

// An amount field; `stored` is the value it was filled with, if any.
View salaryTextField(const Binding<std::string>& text, const Binding<bool>& isFocused, std::optional<double> stored) {
  // The decimal limit gets the same untouched text that endSalaryTyping uses for this field, so a
  // field still as loaded is treated alike while typing and on update.
  return (TextField(keyText(localizable_enter), text).keyboardType(KeyboardType::decimalPad).focused(isFocused) |
          TextFieldLimitAfterDecimalModifier{text, isFocused, untouchedCostText(stored)})
      .multilineTextAlignment(TextAlignment::trailing);
}

}  // namespace

View SalaryListScreen::body(Context& ctx) const {
  auto settings = ctx.environmentObject<UserDefaultsManager>();
  // Kept in state so typed texts survive re-renders; the closures below hold the same shared
  // object.
  auto vm = ctx.stateWith<std::shared_ptr<VM>>("vm", [] { return std::make_shared<VM>(); }).get();
  const auto shown = ctx.stateWith<std::shared_ptr<ProfileEntity>>("profile", [this] { return profile; }).get();
  auto salaryIsFocused = ctx.focusState<bool>("salaryIsFocused");
  std::vector<State<bool>> monthIsFocused;
  // One focus state per month key, in kForecastMonthKeys' order, so monthIsFocused[m] pairs with
  // kMonthFields[m] both in the update and in the rows below.
  for (std::string_view key : kForecastMonthKeys) monthIsFocused.push_back(ctx.focusState<bool>(std::string(key) + "IsFocused"));
  const DismissAction dismiss = ctx.dismiss();

  auto unfocusAllFields = [salaryIsFocused, monthIsFocused] {
    salaryIsFocused.set(false);
    for (const auto& focused : monthIsFocused) focused.set(false);
  };
  auto updateSalary = [vm, shown, settings, dismiss, unfocusAllFields, salaryIsFocused, monthIsFocused] {
    // Typing is ended before the write, so what is saved is the text after the decimal rule's cut.
    endSalaryTyping(*vm, *shown);
    if (!writeSalary(*vm, *shown)) {
      vm->amountRefused = true;
      // The first field of the shown type that holds no amount takes the focus.
      if (vm->salaryType.get() != SalaryType::variable) {
        salaryIsFocused.set(true);
      } else {
        for (std::size_t m = 0; m < VM::kMonthFields.size(); ++m) {
          // The same read as writeSalary's monthlySalaries, so focus lands on a month that made
          // the write refuse. For example, with March "abc" and every earlier month valid, m
          // reaches 2 and March is focused.
          if (costFromText(((*vm).*VM::kMonthFields[m]).get(), storedSalary(*shown, SalaryType::variable, m))) continue;
          monthIsFocused[m].set(true);
          break;
        }
      }
      return;
    }
    // A saved update clears the refusal, so no field keeps its message.
    vm->amountRefused = false;
    unfocusAllFields();
    // Flipped rather than set, so the value differs after every save; the sensory feedback below
    // is given this value.
    vm->savedHaptic = !vm->savedHaptic.get();
    if (settings->popViewAfterSaveAndUpdate()) {
      dismiss();
    } else {
      showToast(bind(vm, &VM::savedToastMessage));
    }
  };

  View picker = Picker<SalaryType>(salaryFieldLabel(localizable_nettoSalary), bind(vm, &VM::salaryType),
                                   Group({LocalizedText(localizable_fixed).tag(SalaryType::fixed),
                                          LocalizedText(localizable_variable).tag(SalaryType::variable)}))
                    .pickerStyle(PickerStyle::menu)
                    .foregroundStyle(Color::system("secondary"))
                    .tint(assetColor("sonicYellow").withGradient())
                    .accessibilityIdentifier("salaryType");
  // Read once per render; the month rows, the fixed field and its message all branch on it.
  const bool isVariable = vm->salaryType.get() == SalaryType::variable;
  // Under a field whose text a refused update found to hold no amount, while it still holds none.
  auto message = [&](const std::string& text, std::optional<double> stored, const std::string& id) {
    // The text is read again on each render, so a message goes as soon as its text holds an
    // amount, before any new update.
    return when(vm->amountRefused.get() && !costFromText(text, stored), [&] { return refusedAmountMessage(text, id); });
  };
  View months = when(isVariable, [&] {
    std::vector<View> rows;
    for (std::size_t m = 0; m < VM::kMonthFields.size(); ++m) {
      const std::optional<double> stored = storedSalary(*shown, SalaryType::variable, m);
      rows.push_back(LabeledContent(salaryFieldLabel(kForecastMonthKeys[m]),
                                    salaryTextField(bind(vm, VM::kMonthFields[m]), monthIsFocused[m].binding(), stored))
                         .accessibilityIdentifier("salary." + std::string(kForecastMonthKeys[m])));
      rows.push_back(message(((*vm).*VM::kMonthFields[m]).get(), stored, "salaryMessage." + std::string(kForecastMonthKeys[m])));
    }
    return Group(std::move(rows));
  });
  const std::optional<double> storedFixed = storedSalary(*shown, SalaryType::fixed, 0);
  View fixed = when(!isVariable, [&] {
    return LabeledContent(salaryFieldLabel(localizable_monthly),
                          salaryTextField(bind(vm, &VM::salary), salaryIsFocused.binding(), storedFixed))
        .accessibilityIdentifier("salary.fixed");
  });
  View fixedMessage = when(!isVariable, [&] { return message(vm->salary.get(), storedFixed, "salaryMessage.fixed"); });

  // Told on every render whether a text of the shown type differs from the stored value.
  View form = Form({Section({picker, months, fixed, fixedMessage})})
                  .holdsTypedEdits(salaryHoldsTypedEdits(*vm, *shown))
                  .scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively)
                  .animation(Animation::default_, vm->salaryType.get()) |
              NavigationBarTitleDisplayModifier{TitleDisplayMode::inline_, std::string(localizable_salary)};
  // The close button is there only in a sheet; the update button is always there.
  form = form.toolbar({when(presentedInSheet,
                            [&] { return ToolbarItem(ToolbarPlacement::topBarLeading, xmarkCloseButton(dismiss)); }),
                       ToolbarItem(ToolbarPlacement::primaryAction,
                                   toolbarTextButton(localizable_update, updateSalary, std::nullopt, false, true)
                                       .accessibilityIdentifier("update"))}) |
         ToastMessageModifier{vm->savedToastMessage.get(), ToastMessageType::updated, SFSymbols::centSign};

  // In a sheet the screen brings its own navigation stack; pushed, it lives on its
  // presenter's stack and "back" returns there.
  View content = presentedInSheet ? NavigationStack(form) : form;
  // Interactive dismiss is off, so the screen is left through its buttons. The form is loaded on
  // each appear and cleared on each disappear.
  return content.interactiveDismissDisabled(true)
      .sensoryFeedback(SensoryFeedback::success, vm->savedHaptic.get(), savesSucceed())
      .accentColor(colorFromAssetName(shown->color()))
      .onAppear([vm, shown] { loadSalary(*vm, *shown); })
      .onDisappear([vm] { clearSalaryForm(*vm); });
}

View salarySheetScreen(const std::shared_ptr<ProfileEntity>& profile, DismissAction) {
  // The sheet variant: it gets its own NavigationStack and a close button.
  return View(SalaryListScreen{.profile = profile, .presentedInSheet = true});
}

View pushedSalaryScreen(const std::shared_ptr<ProfileEntity>& profile, DismissAction) {
  // The pushed variant: it uses its presenter's stack and has no close button.
  return View(SalaryListScreen{.profile = profile, .presentedInSheet = false});
}

}  // namespace brivel
