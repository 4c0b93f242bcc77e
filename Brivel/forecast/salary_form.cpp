#include "Brivel/forecast/salary_form.h"

#include "Brivel/bills/bill_input.h"

namespace brivel {

using VM = SalaryListScreenViewModel;

const std::array<VM::MonthField, 12> VM::kMonthFields = {
    &VM::salaryJanuary, &VM::salaryFebruary, &VM::salaryMarch,     &VM::salaryApril,
    &VM::salaryMay,     &VM::salaryJune,     &VM::salaryJuly,      &VM::salaryAugust,
    &VM::salarySeptember, &VM::salaryOctober, &VM::salaryNovember, &VM::salaryDecember,
};

void loadSalary(VM& vm, const ProfileEntity& profile) {
  const SalaryType type = profile.salaryType();
  const std::vector<double> values = profile.salary();
  vm.salaryType = type;
  auto text = [&](std::size_t index) { return index < values.size() ? costFieldText(values[index]) : std::string(); };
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

std::optional<std::vector<double>> monthlySalaries(const VM& vm) {
  std::vector<double> values;
  values.reserve(VM::kMonthFields.size());
  for (auto field : VM::kMonthFields) {
    const std::optional<double> value = costFromText((vm.*field).get());
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

bool writeSalary(const VM& vm, ProfileEntity& profile) {
  std::optional<std::vector<double>> values;
  if (vm.salaryType.get() == SalaryType::variable) {
    values = monthlySalaries(vm);
  } else if (const std::optional<double> fixed = costFromText(vm.salary.get())) {
    values = std::vector<double>{*fixed};
  }
  if (!values) return false;
  profile.setSalaryType(vm.salaryType);
  profile.setSalary(*values);
  return true;
}

}  // namespace brivel
