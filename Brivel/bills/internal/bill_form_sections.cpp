/*
 * Builds the sections of the bill form: name and recurrence, cost and bank account, note, and
 * category, plus `decorate`, which adds keyboard dismissal, animations and the sheets for creating
 * a category or bank account. All state lives in the shared view model `vm`, whose fields are
 * bound into the controls, while `focus` moves the keyboard between fields. Two variants behave
 * differently. In `detail`, typed text passes through `ruledBinding`, which cuts it to a grapheme
 * limit, and turning a link switch on keeps an earlier pick. In `newBill`, fields are cut by
 * `TextFieldLimiterModifier`, and turning a switch on picks the first choice. Each create sheet
 * writes the new entity back into `vm` as the picked one.
 */
#include "Brivel/bills/internal/bill_form_sections.h"

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brivel/bills/bill_input.h"
#include "Brivel/bills/bill_ordering.h"
#include "Brivel/bills/bill_sections.h"
#include "Brivel/bills/neighbour_screens.h"
#include "Brivel/shell/localized_keys.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/text_field_rules.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/foundation/text.h"

namespace brivel::bills_internal {

using namespace platform::ui;

namespace {

// Limits are counted in graphemes when enforced through `graphemePrefix`; `newBill` passes the
// same numbers to `TextFieldLimiterModifier`.
constexpr std::size_t kNameLimit = 30;
constexpr std::size_t kCostLimit = 24;
constexpr std::size_t kNoteLimit = 80;

// Picker tags are these indices, so `occurring` holds 0 for monthly, 1 for quarterly and 2 for
// yearly; `nameAndOccurrenceSection` tests 1 and 2 against these positions.
constexpr std::array<std::string_view, 3> kOccurringKeys{localizable_monthly, localizable_quarterly,
                                                         localizable_yearly};
// Tags 0 to 2 are stored in `occurringQuarterly`.
constexpr std::array<std::string_view, 3> kQuarterKeys{localizable_quarter01, localizable_quarter02,
                                                       localizable_quarter03};
// Tags 0 to 11 are stored in `occurringYearly`, with 0 for January.
constexpr std::array<std::string_view, 12> kMonthKeys{
    localizable_january, localizable_february, localizable_march,     localizable_april,
    localizable_may,     localizable_june,     localizable_july,      localizable_august,
    localizable_september, localizable_october, localizable_november, localizable_december};

Color secondary() { return Color::system("secondary"); }

View secondaryLabel(std::string_view key) { return LocalizedText(key).foregroundStyle(secondary()); }

Frame trailingFullWidth() {
  Frame frame;
  frame.maxWidth = infinity;
  frame.alignment = Alignment::trailing;
  return frame;
}

// A binding whose writes pass through `rule` first: the rules of the detail screen act on
// what the user types only.
Binding<std::string> ruledBinding(Binding<std::string> base, std::function<std::string(std::string)> rule) {
  // Reads return the stored text unchanged, and only writes go through `rule`; for example, typing
  // a 35-grapheme name into the detail name field stores only the first 30 graphemes.
  return Binding<std::string>([base] { return base.get(); },
                              [base, rule](std::string typed) { base.set(rule(std::move(typed))); });
}

// A quarter-month or month picker: red rows with the chosen value at the trailing edge. Its
// hidden title names what it picks ("Quarter", "Month").
template <std::size_t N>
View periodPicker(std::string_view titleKey, Binding<std::int64_t> selection, const std::array<std::string_view, N>& keys) {
  // Each option is tagged with its index as `int64_t`, so picking an option stores that index in
  // `selection`.
  std::vector<View> options;
  for (std::size_t i = 0; i < N; ++i) {
    options.push_back((LocalizedText(keys[i]) | TitleFontStyleModifier{Font::headline, assetColor("sonicRed"), true, TextAlignment::leading})
                          .tag(static_cast<std::int64_t>(i)));
  }
  // The picker's row is filled with the red asset colour and shows white text, with the chosen
  // value at the trailing edge.
  return Picker<std::int64_t>(LocalizedText(titleKey), selection, Group(std::move(options)))
      .labelsHidden()
      .pickerStyle(PickerStyle::menu)
      .foregroundStyle(Color::system("white"))
      .tint(Color::system("white").withGradient())
      .listRowBackground(assetColor("sonicRed"))
      .frame(trailingFullWidth());
}

// The picker of a profile's bank accounts or categories, tinted in the picked one's colour.
template <class Entity>
View linkPicker(std::string_view symbol, std::string_view nameKey, Binding<std::shared_ptr<Entity>> selection,
                const std::vector<std::shared_ptr<Entity>>& choices) {
  // Choices are keyed by their UUID strings, made into keys by `uniqueKeys` and paired by index;
  // each option's tag is the entity pointer itself, so picking an option sets `selection` to that
  // entity.
  std::vector<std::string> ids;
  for (const auto& choice : choices) ids.push_back(choice->id().uuidString());
  const auto keys = uniqueKeys(ids);
  std::vector<std::pair<std::string, std::shared_ptr<Entity>>> keyed;
  for (std::size_t i = 0; i < choices.size(); ++i) keyed.emplace_back(keys[i], choices[i]);
  View options = ForEach(
      keyed, [](const auto& entry) { return entry.first; },
      [](const auto& entry) { return Verbatim(entry.second->name()).tag(entry.second); });
  auto picked = selection.get();
  // With nothing picked (a null pointer), the picker is tinted with the blue asset colour.
  const Color color = colorFromAssetName(picked ? picked->color() : "sonicBlue").withGradient();
  return Picker<std::shared_ptr<Entity>>(SystemImage(std::string(symbol)), selection, options)
      .pickerStyle(PickerStyle::menu)
      .accessibilityLabel(keyText(nameKey))
      .tint(color)
      .foregroundStyle(color);
}

// The cost the form was filled with: the stored bill's (detail only).
std::optional<double> storedCost(const std::shared_ptr<BillEntity>& bill) {
  // A new-bill form has no `bill`, so it has no stored cost and gets `std::nullopt`.
  return bill ? std::optional<double>(bill->cost()) : std::nullopt;
}

View createButton(std::string_view asset, std::string_view nameKey, std::string_view rowColor, std::function<void()> action,
                  std::string accessibilityId) {
  // The image sits at the trailing edge of a row filled with `rowColor`, and tapping it runs
  // `action`.
  return Button(AssetImage(std::string(asset)).foregroundStyle(Color::system("white").withGradient()).frame(trailingFullWidth()),
                std::move(action))
      .listRowBackground(assetColor(rowColor))
      .accessibilityLabel(keyText(nameKey))
      .accessibilityIdentifier(std::move(accessibilityId));
}

}  // namespace

View BillForm::nameAndOccurrenceSection() const {
  auto name = platform::ui::bind(vm, &BillFormViewModel::name);
  // In `detail`, typed names are cut to `kNameLimit` graphemes through the binding; `newBill`
  // binds the name directly and limits it with `TextFieldLimiterModifier` below.
  View field = TextField(keyText(localizable_enter), variant == BillFormVariant::detail
                                                         ? ruledBinding(name, [](std::string typed) {
                                                             return platform::graphemePrefix(typed, kNameLimit);
                                                           })
                                                         : name)
                   .textInputAutocapitalization(TextInputAutocapitalization::words)
                   .focused(focus.name.binding())
                   .accessibilityIdentifier("billName");
  // A new bill's name field shows a Next key, and submitting moves focus to the cost field; the
  // detail form uses a Return key and a plain `maxLength`.
  if (variant == BillFormVariant::newBill) {
    auto costFocus = focus.cost;
    field = (field.submitLabel(SubmitLabel::next).onSubmit([costFocus] { costFocus.set(true); }) |
             TextFieldLimiterModifier{name, kNameLimit})
                .multilineTextAlignment(TextAlignment::trailing);
  } else {
    field = field.submitLabel(SubmitLabel::return_).maxLength(kNameLimit).multilineTextAlignment(TextAlignment::trailing);
  }
  View label = secondaryLabel(localizable_name);
  // Only the detail form pins the name label to the top of its row.
  if (variant == BillFormVariant::detail) {
    Frame top;
    top.alignment = Alignment::top;
    label = label.frame(top);
  }
  View nameRow = LabeledContent(label, field);

  std::vector<View> occurrenceOptions;
  for (std::size_t i = 0; i < kOccurringKeys.size(); ++i) {
    occurrenceOptions.push_back(LocalizedText(kOccurringKeys[i]).tag(static_cast<std::int64_t>(i)));
  }
  View occurrence = Picker<std::int64_t>(LocalizedText(localizable_occurring), platform::ui::bind(vm, &BillFormViewModel::occurring),
                                         Group(std::move(occurrenceOptions)))
                        .pickerStyle(PickerStyle::menu)
                        .foregroundStyle(secondary())
                        .tint(assetColor("sonicRed").withGradient())
                        .accessibilityIdentifier("occurring");
  // The recurrence is read once per build: 1 (quarterly) adds the quarter picker, 2 (yearly) adds
  // the month picker, and 0 (monthly) adds neither.
  const std::int64_t occurs = vm->occurring.get();
  View quarter = when(occurs == 1, [&] {
    return periodPicker(localizable_quarter, platform::ui::bind(vm, &BillFormViewModel::occurringQuarterly), kQuarterKeys)
        .accessibilityIdentifier("quarterPicker");
  });
  View month = when(occurs == 2, [&] {
    return periodPicker(localizable_month, platform::ui::bind(vm, &BillFormViewModel::occurringYearly), kMonthKeys)
        .accessibilityIdentifier("monthPicker");
  });
  return Section({nameRow, occurrence, quarter, month});
}

void BillForm::endCostTyping() const {
  // The untouched text comes from the stored bill's cost, or from nothing for a new bill, and it
  // is handed to `endDecimalTyping` with the cost binding.
  endDecimalTyping(platform::ui::bind(vm, &BillFormViewModel::cost), untouchedCostText(storedCost(bill)));
}

bool BillForm::holdsTypedEdits() const {
  // Only a detail form with a stored bill can hold edits.
  if (variant != BillFormVariant::detail || !bill) return false;
  // The stored note is read as empty when absent and goes through the same `noteFromInput(true,
  // …)` as the typed note, so both sides are compared in one form.
  const std::optional<std::string> storedNote = noteFromInput(true, bill->note().value_or(std::string()));
  // The name as the form was filled with it (a stored name may hold the white space a save
  // would trim) against the name as a save would store it.
  return platform::trimmingWhitespaceAndNewlines(vm->name.get()) != platform::trimmingWhitespaceAndNewlines(bill->name()) ||
         costFromText(vm->cost.get(), bill->cost()) != bill->cost() ||
         (vm->connectNote.get() && noteFromInput(true, vm->note.get()) != storedNote);
}

View BillForm::costAndBankAccountSection() const {
  auto cost = platform::ui::bind(vm, &BillFormViewModel::cost);
  // The decimal rule is applied in both variants and is given the text an untouched cost field
  // would hold.
  const TextFieldLimitAfterDecimalModifier decimalRule{cost, focus.cost.binding(), untouchedCostText(storedCost(bill))};
  View field;
  if (variant == BillFormVariant::detail) {
    // In detail, typed cost text is cut to 24 graphemes and also limited by `maxLength`.
    auto typed = ruledBinding(cost, [](std::string text) { return platform::graphemePrefix(text, kCostLimit); });
    field = (TextField(keyText(localizable_enter), typed)
                 .keyboardType(KeyboardType::decimalPad)
                 .focused(focus.cost.binding())
                 .maxLength(kCostLimit) |
             decimalRule)
                .multilineTextAlignment(TextAlignment::trailing);
  } else {
    field = (TextField(keyText(localizable_enter), cost).keyboardType(KeyboardType::decimalPad).focused(focus.cost.binding()) |
             TextFieldLimiterModifier{cost, kCostLimit} | decimalRule)
                .multilineTextAlignment(TextAlignment::trailing);
  }
  View costRow = LabeledContent(secondaryLabel(localizable_cost), field.accessibilityIdentifier("billCost"));
  const std::string costText = vm->cost.get();
  // The refusal message appears only while `costRefused` is set and the current text still yields
  // no cost; once the text parses, the message goes away even if the flag stays set.
  View costMessage = when(vm->costRefused.get() && !costFromText(costText, storedCost(bill)),
                          [&] { return refusedAmountMessage(costText, "costMessage"); });

  // Only a detail form with a bill shows the yearly cost, computed from the stored bill rather
  // than from the typed cost.
  View costPerYear = when(variant == BillFormVariant::detail && bill != nullptr, [&] {
    return LabeledContent(secondaryLabel(localizable_costPerYear), Verbatim(platform::formatCurrency(bill->costPerYear())))
        .accessibilityIdentifier("costPerYear");
  });

  View toggle = Toggle(platform::ui::bind(vm, &BillFormViewModel::connectBankAccount), LocalizedText(localizable_addBankAccount))
                    .tint(assetColor("sonicGreen"))
                    .foregroundStyle(secondary())
                    .accessibilityIdentifier("connectBankAccount");
  auto model = vm;
  auto owner = profile;
  const bool keepEarlierPick = variant == BillFormVariant::detail;
  // In detail, the first account is picked only when the switch was off, nothing was picked yet,
  // and the profile's accounts are not known to be empty. In `newBill`, turning the switch on
  // always replaces the pick with the first choice (or null if there is none), and turning it off
  // changes nothing.
  toggle = toggle.onChange<bool>(vm->connectBankAccount.get(), [model, owner, keepEarlierPick](const bool& was, const bool& now) {
    if (keepEarlierPick) {
      if (was || model->pickedBankAccount.get()) return;
      if (owner && owner->bankAccounts() && owner->bankAccounts()->empty()) return;
    } else if (!now) {
      return;
    }
    auto choices = bankAccountChoices(owner ? owner->bankAccounts() : std::nullopt);
    model->pickedBankAccount = choices.empty() ? nullptr : choices.front();
  });

  const bool connected = vm->connectBankAccount.get();
  View accountRow = when(connected, [&] {
    // Only a list known to be empty shows the message; if the profile or its list is absent, the
    // picker is shown with `bankAccountChoices(std::nullopt)`.
    auto accounts = profile ? profile->bankAccounts() : std::nullopt;
    if (accounts && accounts->empty()) {
      return LocalizedText(localizable_noBankAccountsAvailable).foregroundStyle(Color::system("tertiary"));
    }
    return linkPicker<BankAccountEntity>("creditcard", localizable_bankAccount, platform::ui::bind(vm, &BillFormViewModel::pickedBankAccount),
                                         bankAccountChoices(accounts))
        .accessibilityIdentifier("bankAccountPicker");
  });
  View create = when(connected, [&] {
    // The button flips `showCreateBankAccountScreen`, which `decorate` binds to the
    // create-bank-account sheet.
    return createButton("creditcard.badge.plus", localizable_newBankAccount, "sonicBlue",
                        [model] { model->showCreateBankAccountScreen = !model->showCreateBankAccountScreen.get(); },
                        "createBankAccount");
  });
  return Section({costRow, costMessage, costPerYear, toggle, accountRow, create});
}

View BillForm::noteSection() const {
  auto model = vm;
  auto noteFocus = focus.note;
  // In detail, focus goes to the note only when the switch turns on and the note is empty; in
  // `newBill`, it goes there every time the switch turns on.
  const bool onlyWhenEmpty = variant == BillFormVariant::detail;
  View toggle = Toggle(platform::ui::bind(vm, &BillFormViewModel::connectNote), LocalizedText(localizable_addNote))
                    .tint(assetColor("sonicGreen"))
                    .foregroundStyle(secondary())
                    .accessibilityIdentifier("connectNote")
                    .onChange<bool>(vm->connectNote.get(), [model, noteFocus, onlyWhenEmpty](const bool& was, const bool& now) {
                      if (onlyWhenEmpty ? (!was && model->note.get().empty()) : now) noteFocus.set(true);
                    });
  auto note = platform::ui::bind(vm, &BillFormViewModel::note);
  View field = when(vm->connectNote.get(), [&] {
    // The field grows vertically, up to three lines, and it exists only while the note switch is
    // on.
    View text = TextField(keyText(localizable_enter),
                          onlyWhenEmpty ? ruledBinding(note, [](std::string typed) {
                            return platform::graphemePrefix(typed, kNoteLimit);
                          })
                                        : note,
                          Axis::vertical)
                    .textInputAutocapitalization(TextInputAutocapitalization::sentences)
                    .focused(focus.note.binding())
                    // Without a name of its own it would be read out as the switch above it.
                    .accessibilityLabel(TextContent{.key = "Note", .args = {}, .verbatim = true})
                    .accessibilityIdentifier("billNote");
    // Detail limits the note through `maxLength` (with the binding rule above), while `newBill`
    // uses the limiter modifier.
    text = onlyWhenEmpty ? text.maxLength(kNoteLimit) : text | TextFieldLimiterModifier{note, kNoteLimit};
    return text.lineLimit(3);
  });
  return Section({toggle, field});
}

View BillForm::categorySection() const {
  auto model = vm;
  auto owner = profile;
  const bool keepEarlierPick = variant == BillFormVariant::detail;
  View toggle =
      Toggle(platform::ui::bind(vm, &BillFormViewModel::connectCategory), LocalizedText(localizable_addCategory))
          .tint(assetColor("sonicGreen"))
          .foregroundStyle(secondary())
          .accessibilityIdentifier("connectCategory")
          .onChange<bool>(vm->connectCategory.get(), [model, owner, keepEarlierPick](const bool& was, const bool& now) {
            // This mirrors the bank-account switch: detail keeps an existing pick and skips a
            // category list known to be empty, while `newBill` picks the first category whenever
            // the switch turns on.
            if (keepEarlierPick) {
              if (was || model->pickedCategory.get()) return;
              if (owner && owner->categories() && owner->categories()->empty()) return;
            } else if (!now) {
              return;
            }
            auto choices = categoryChoices(owner ? owner->categories() : std::nullopt);
            model->pickedCategory = choices.empty() ? nullptr : choices.front();
          });
  const bool connected = vm->connectCategory.get();
  View categoryRow = when(connected, [&] {
    // An absent profile or category list still shows the picker; only a list known to be empty
    // shows the message.
    auto categories = profile ? profile->categories() : std::nullopt;
    if (categories && categories->empty()) {
      return LocalizedText(localizable_noCategoriesAvailable).foregroundStyle(Color::system("tertiary"));
    }
    return linkPicker<CategoryEntity>("personalhotspot", localizable_category, platform::ui::bind(vm, &BillFormViewModel::pickedCategory),
                                      categoryChoices(categories))
        .accessibilityIdentifier("categoryPicker");
  });
  View create = when(connected, [&] {
    // The button flips `showCreateCategoryScreen`, which `decorate` binds to the create-category
    // sheet.
    return createButton("personalhotspot.badge.plus", localizable_newCategory, "sonicPurple",
                        [model] { model->showCreateCategoryScreen = !model->showCreateCategoryScreen.get(); },
                        "createCategory");
  });
  return Section({toggle, categoryRow, create});
}

View BillForm::decorate(View form) const {
  auto model = vm;
  auto owner = profile;
  // These values drive the animation: detail watches the bank-account, category and note switches,
  // `newBill` watches only the note and category switches, and both watch the recurrence.
  std::vector<bool> linkSwitches = variant == BillFormVariant::detail
                                       ? std::vector<bool>{vm->connectBankAccount.get(), vm->connectCategory.get(),
                                                           vm->connectNote.get()}
                                       : std::vector<bool>{vm->connectNote.get(), vm->connectCategory.get()};
  return form.scrollDismissesKeyboard(ScrollDismissesKeyboard::interactively)
      .animation(Animation::default_, linkSwitches)
      .animation(Animation::default_, vm->occurring.get())
      .sheet(platform::ui::bind(vm, &BillFormViewModel::showCreateCategoryScreen),
             [model, owner] {
               // The sheet's content is built when it is shown; with no profile, it is an empty
               // view.
               return Closure("createCategorySheet", [model, owner](Context& ctx) {
                 if (!owner) return View();
                 auto screens = ctx.environment<BillsNeighbourScreensKey>();
                 // The add screen closes through the model's flag, and its callback makes the new
                 // category the form's pick.
                 return screens.categoryAdd(platform::ui::bind(model, &BillFormViewModel::showCreateCategoryScreen), owner,
                                            true, [model](const std::shared_ptr<CategoryEntity>& category) {
                                              model->pickedCategory = category;
                                            });
               });
             })
      .sheet(platform::ui::bind(vm, &BillFormViewModel::showCreateBankAccountScreen), [model, owner] {
        return Closure("createBankAccountSheet", [model, owner](Context& ctx) {
          if (!owner) return View();
          auto screens = ctx.environment<BillsNeighbourScreensKey>();
          // Like the category sheet, the new bank account becomes the form's picked account.
          return screens.bankAccountAdd(platform::ui::bind(model, &BillFormViewModel::showCreateBankAccountScreen), owner,
                                        true, [model](const std::shared_ptr<BankAccountEntity>& account) {
                                          model->pickedBankAccount = account;
                                        });
        });
      });
}

}  // namespace brivel::bills_internal
