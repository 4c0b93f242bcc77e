// The salary form: the unsaved salary type and amount texts of the salary screen, and how
// they are loaded from a profile, cleared and written back.
//
// A profile keeps one value while its salary is fixed and twelve (January first) while it is
// variable. An amount text reads by the cost rule of the bill editors (costFromText): as the
// page's locale writes amounts ("3,200" is 3200.0 in en_US), a blank text as 0.0; a text that
// holds no amount ("abc", or one beyond kLargestCost) is not saved. A stored value shows by
// the cost field's rule (costFieldText: 1500 shows as "1500.0", "1500,0" in de_DE), and a text
// still as it showed is that value, so an unedited update changes nothing.
//   auto vm = std::make_shared<SalaryListScreenViewModel>();
//   loadSalary(*vm, *profile);
//   vm->salary = "2,500";
//   writeSalary(*vm, *profile);   // true; profile: fixed, [2500.0]
//
// Main thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Brivel/model/profile_entity.h"
#include "platform/ui/observable.h"

namespace brivel {

class SalaryListScreenViewModel : public platform::ui::ObservableObject {
 public:
  platform::ui::Published<SalaryType> salaryType{*this, SalaryType::fixed};
  platform::ui::Published<std::string> salary{*this, ""};
  platform::ui::Published<std::string> salaryJanuary{*this, ""};
  platform::ui::Published<std::string> salaryFebruary{*this, ""};
  platform::ui::Published<std::string> salaryMarch{*this, ""};
  platform::ui::Published<std::string> salaryApril{*this, ""};
  platform::ui::Published<std::string> salaryMay{*this, ""};
  platform::ui::Published<std::string> salaryJune{*this, ""};
  platform::ui::Published<std::string> salaryJuly{*this, ""};
  platform::ui::Published<std::string> salaryAugust{*this, ""};
  platform::ui::Published<std::string> salarySeptember{*this, ""};
  platform::ui::Published<std::string> salaryOctober{*this, ""};
  platform::ui::Published<std::string> salaryNovember{*this, ""};
  platform::ui::Published<std::string> salaryDecember{*this, ""};
  platform::ui::Published<bool> savedHaptic{*this, false};
  platform::ui::Published<bool> savedToastMessage{*this, false};
  // Set by an update refused for a text that holds no amount: each such field then says so
  // while its text still holds none. Cleared by the next update and by clearSalaryForm.
  platform::ui::Published<bool> amountRefused{*this, false};

  using MonthField = platform::ui::Published<std::string> SalaryListScreenViewModel::*;
  // The twelve month texts, January first.
  static const std::array<MonthField, 12> kMonthFields;
};

// Fills the form from the profile: its type, and the texts of the values that type uses
// (the fixed text, or the twelve month texts). Values the stored list lacks leave their
// texts empty; the other texts are left as they are.
void loadSalary(SalaryListScreenViewModel& vm, const ProfileEntity& profile);
// Back to the initial form: fixed, every text empty, no refusal. The haptic and toast flags
// stay.
void clearSalaryForm(SalaryListScreenViewModel& vm);
// The value `profile` stores for the text `index` of a salary of `type` (the fixed text is 0,
// the month texts 0 to 11): absent when its salary is of the other type or lacks that value.
std::optional<double> storedSalary(const ProfileEntity& profile, SalaryType type, std::size_t index);
// The twelve month texts read as amounts, January first (a text still as `profile`'s stored
// value showed is that value); absent when one holds no amount.
std::optional<std::vector<double>> monthlySalaries(const SalaryListScreenViewModel& vm, const ProfileEntity& profile);
// Ends the typing of the texts of the form's type, as leaving their fields does (an update
// calls it before it writes): the decimal rule cuts what it left while typing went on. Texts
// still as the profile's stored values showed stay as they are.
void endSalaryTyping(SalaryListScreenViewModel& vm, const ProfileEntity& profile);
// Writes the form's type and, for that type, its one or twelve amounts into the profile.
// False, writing nothing, when a text of that type holds no amount.
bool writeSalary(const SalaryListScreenViewModel& vm, ProfileEntity& profile);
// Whether a text of the form's type differs from the profile's stored value (a text where it
// stores none: whether it holds anything).
bool salaryHoldsTypedEdits(const SalaryListScreenViewModel& vm, const ProfileEntity& profile);

}  // namespace brivel
