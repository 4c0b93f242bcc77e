/*
 * Moves the salary between a profile and the form's texts. loadSalary and clearSalaryForm fill and
 * empty the texts, and storedSalary gives the value a text was filled with. The reading functions
 * pass that value to costFromText, untouchedCostText and finalDecimalRuleWriteBack.
 * forEachShownText visits only the texts of the form's current type, and endSalaryTyping and
 * salaryHoldsTypedEdits both use it. writeSalary reads every text of that type before it sets
 * anything, so one refused text leaves the profile as it was.
 */
#include "Brivel/forecast/salary_form.h"

#include "Brivel/bills/bill_input.h"
#include "Brivel/shell/text_field_rules.h"
#include "platform/foundation/text.h"

namespace brivel {

using VM = SalaryListScreenViewModel;

// Indexed by month 0 to 11: every loop over the month texts goes through this array, so its order
// is the order of the stored values.
const std::array<VM::MonthField, 12> VM::kMonthFields = {
    &VM::salaryJanuary, &VM::salaryFebruary, &VM::salaryMarch,     &VM::salaryApril,
    &VM::salaryMay,     &VM::salaryJune,     &VM::salaryJuly,      &VM::salaryAugust,
    &VM::salarySeptember, &VM::salaryOctober, &VM::salaryNovember, &VM::salaryDecember,
};

void loadSalary(VM& vm, const ProfileEntity& profile) {
  const SalaryType type = profile.salaryType();
  const std::vector<double> values = profile.salary();
  vm.salaryType = type;
  // A value the stored list lacks gives an empty text: with [1000, 2000] stored, January and
  // February load and March to December are empty.
  auto text = [&](std::size_t index) { return index < values.size() ? costFieldText(values[index]) : std::string(); };
  // Only the texts of the stored type are set; the texts of the other type keep what they held.
  if (type == SalaryType::variable) {
    for (std::size_t m = 0; m < VM::kMonthFields.size(); ++m) (vm.*VM::kMonthFields[m]) = text(m);
  } else {
    vm.salary = text(0);
  }
}

void clearSalaryForm(VM& vm) {
  vm.salaryType = SalaryType::fixed;
  vm.salary = std::string();
  for (auto field : VM::kMonthFields) (vm.*field) = std::string();
  vm.amountRefused = false;
}

std::optional<double> storedSalary(const ProfileEntity& profile, SalaryType type, std::size_t index) {
  const std::vector<double> values = profile.salary();
  // Absent when the stored type differs: after the picker goes from fixed to variable, month 0 has
  // no stored value, even though the profile holds one fixed value at index 0.
  if (profile.salaryType() != type || index >= values.size()) return std::nullopt;
  return values[index];
}

namespace {

// The texts of the form's type, each with the value the profile stores for it.
template <class Form, class Each>
void forEachShownText(Form& vm, const ProfileEntity& profile, Each each) {
  if (vm.salaryType.get() == SalaryType::variable) {
    for (std::size_t m = 0; m < VM::kMonthFields.size(); ++m) each(vm.*VM::kMonthFields[m], storedSalary(profile, SalaryType::variable, m));
  } else {
    each(vm.salary, storedSalary(profile, SalaryType::fixed, 0));
  }
}

}  // namespace

std::optional<std::vector<double>> monthlySalaries(const VM& vm, const ProfileEntity& profile) {
  std::vector<double> values;
  values.reserve(VM::kMonthFields.size());
  for (std::size_t m = 0; m < VM::kMonthFields.size(); ++m) {
    const std::optional<double> value =
        costFromText((vm.*VM::kMonthFields[m]).get(), storedSalary(profile, SalaryType::variable, m));
    // The first month that holds no amount ends the read; no partial list is returned.
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

void endSalaryTyping(VM& vm, const ProfileEntity& profile) {
  forEachShownText(vm, profile, [](platform::ui::Published<std::string>& text, std::optional<double> stored) {
    // The text is written back only when the rule returns a cut text; otherwise it stays as typed.
    if (auto cut = finalDecimalRuleWriteBack(text.get(), untouchedCostText(stored))) text = *cut;
  });
}

bool salaryHoldsTypedEdits(const VM& vm, const ProfileEntity& profile) {
  bool edited = false;
  forEachShownText(vm, profile, [&](const platform::ui::Published<std::string>& text, std::optional<double> stored) {
    // With a stored value, a text counts as edited when it reads to a different amount or to none
    // (nullopt differs from any stored value); without one, any non-blank text counts. The ||
    // keeps the first edit found.
    edited = edited || (stored ? costFromText(text.get(), stored) != stored
                               : !platform::trimmingWhitespaceAndNewlines(text.get()).empty());
  });
  return edited;
}

bool writeSalary(const VM& vm, ProfileEntity& profile) {
  std::optional<std::vector<double>> values;
  if (vm.salaryType.get() == SalaryType::variable) {
    values = monthlySalaries(vm, profile);
  } else if (const std::optional<double> fixed = costFromText(vm.salary.get(), storedSalary(profile, SalaryType::fixed, 0))) {
    values = std::vector<double>{*fixed};
  }
  if (!values) return false;
  profile.setSalaryType(vm.salaryType);
  profile.setSalary(*values);
  return true;
}

}  // namespace brivel
