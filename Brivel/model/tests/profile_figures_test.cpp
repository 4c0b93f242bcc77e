#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/profile_entity.h"
#include "platform/data/model_context.h"
#include "platform/observation/observation.h"

namespace brivel {
namespace {

std::shared_ptr<BillEntity> addBill(const std::shared_ptr<ProfileEntity>& profile,
                                    const std::string& name, OccurringType occurring, double cost,
                                    std::optional<QuarterType> quarter = std::nullopt,
                                    std::optional<YearlyType> month = std::nullopt) {
  return BillEntity::make({.name = name,
                           .cost = cost,
                           .occurring = occurring,
                           .quarterly = quarter,
                           .yearly = month,
                           .profile = profile});
}

template <class Bills>
std::vector<std::string> names(const Bills& bills) {
  std::vector<std::string> result;
  for (const auto& bill : bills) result.push_back(bill->name());
  return result;
}

// Expects `now` to be every figure a new walk over the profile's bills makes, to the last bit.
void expectAsANewWalk(const ProfileEntity& profile, const YearFigures& now, const std::string& change) {
  auto walked = std::make_shared<ProfileEntity>();
  for (const auto& bill : profile.bills().value_or(BillList{})) {
    addBill(walked, bill->name(), bill->occurring(), bill->cost(), bill->quarterly(), bill->yearly());
  }
  const auto expected = walked->yearFigures();
  EXPECT_EQ(now.costPerYear, expected->costPerYear) << change;
  EXPECT_EQ(now.billsPerYear, expected->billsPerYear) << change;
  EXPECT_EQ(now.monthly.cost, expected->monthly.cost) << change;
  EXPECT_EQ(names(now.monthly.bills), names(expected->monthly.bills)) << change;
  for (std::size_t q = 0; q < 3; ++q) {
    EXPECT_EQ(now.quarterly[q].cost, expected->quarterly[q].cost) << change << ", quarter month " << q;
    EXPECT_EQ(names(now.quarterly[q].bills), names(expected->quarterly[q].bills)) << change;
  }
  for (std::size_t m = 0; m < 12; ++m) {
    EXPECT_EQ(now.yearly[m].cost, expected->yearly[m].cost) << change << ", month " << m;
    EXPECT_EQ(names(now.yearly[m].bills), names(expected->yearly[m].bills)) << change;
  }
}

TEST(ProfileFiguresTest, IncomePerYear) {
  struct Case {
    SalaryType type;
    std::vector<double> salary;
    double expected;
  };
  const Case cases[] = {
      {SalaryType::fixed, {2500.0, 9.0}, 30000.0},
      {SalaryType::fixed, {}, 0.0},
      {SalaryType::fixed, {0.0}, 0.0},
      {SalaryType::variable, std::vector<double>(12, 100.0), 1200.0},
      {SalaryType::variable, {1.0, 2.0, 3.0}, 6.0},
      {SalaryType::variable, {}, 0.0},
  };
  for (const Case& c : cases) {
    auto profile = std::make_shared<ProfileEntity>();
    profile->setSalaryType(c.type);
    profile->setSalary(c.salary);
    EXPECT_EQ(profile->incomePerYear(), c.expected)
        << rawValue(c.type) << " with " << c.salary.size() << " values";
  }
}

// One bill of each kind and a quarterly one without a quarter month.
std::shared_ptr<ProfileEntity> mixedProfile() {
  auto profile = std::make_shared<ProfileEntity>();
  addBill(profile, "monthly", OccurringType::monthly, 10.0);
  addBill(profile, "quarterly", OccurringType::quarterly, 30.0, QuarterType::quarter2);
  addBill(profile, "yearly", OccurringType::yearly, 120.0, std::nullopt, YearlyType::march);
  addBill(profile, "no quarter", OccurringType::quarterly, 5.0);
  return profile;
}

TEST(ProfileFiguresTest, MixedBills) {
  auto profile = mixedProfile();

  EXPECT_EQ(profile->billsPerYear(), 21);
  EXPECT_EQ(profile->costPerYear(), 380.0);

  BillsCost monthly = profile->monthlyBillsCost();
  EXPECT_EQ(monthly.cost, 10.0);
  EXPECT_EQ(names(monthly.bills), std::vector<std::string>{"monthly"});

  BillsCost second = profile->quarterlyBillsCost(QuarterType::quarter2);
  EXPECT_EQ(second.cost, 30.0);
  EXPECT_EQ(names(second.bills), std::vector<std::string>{"quarterly"});
  BillsCost first = profile->quarterlyBillsCost(QuarterType::quarter1);
  EXPECT_EQ(first.cost, 0.0);
  EXPECT_TRUE(first.bills.empty());

  EXPECT_EQ(profile->yearlyBillsCost(YearlyType::march).cost, 120.0);
  EXPECT_EQ(profile->yearlyBillsCost(YearlyType::april).cost, 0.0);
  EXPECT_TRUE(profile->yearlyBillsCost(YearlyType::april).bills.empty());
}

TEST(ProfileFiguresTest, SelectionsGoByOccurrenceOnly) {
  auto profile = std::make_shared<ProfileEntity>();
  // A monthly bill carrying a month and a quarter, and a quarterly one carrying a month.
  addBill(profile, "m", OccurringType::monthly, 7.0, QuarterType::quarter1, YearlyType::january);
  addBill(profile, "q", OccurringType::quarterly, 25.0, QuarterType::quarter1, YearlyType::january);
  EXPECT_EQ(names(profile->monthlyBillsCost().bills), std::vector<std::string>{"m"});
  EXPECT_EQ(names(profile->quarterlyBillsCost(QuarterType::quarter1).bills),
            std::vector<std::string>{"q"});
  EXPECT_TRUE(profile->yearlyBillsCost(YearlyType::january).bills.empty());
  EXPECT_EQ(profile->costPerYear(), 7.0 * 12 + 25.0 * 4);
}

TEST(ProfileFiguresTest, AbsentAndEmptyBillsGiveZeroEverywhere) {
  auto absent = std::make_shared<ProfileEntity>();
  absent->setBills(std::nullopt);
  auto empty = std::make_shared<ProfileEntity>();
  for (const auto& profile : {absent, empty}) {
    EXPECT_EQ(profile->billsPerYear(), 0);
    EXPECT_EQ(profile->costPerYear(), 0.0);
    EXPECT_EQ(profile->monthlyBillsCost().cost, 0.0);
    EXPECT_TRUE(profile->monthlyBillsCost().bills.empty());
    EXPECT_TRUE(profile->quarterlyBillsCost(QuarterType::quarter3).bills.empty());
    EXPECT_TRUE(profile->yearlyBillsCost(YearlyType::december).bills.empty());
  }
}

TEST(ProfileFiguresTest, SelectionsKeepListOrderAndSumInIt) {
  auto profile = std::make_shared<ProfileEntity>();
  auto a = addBill(profile, "a", OccurringType::yearly, 0.1, std::nullopt, YearlyType::may);
  auto b = addBill(profile, "b", OccurringType::yearly, 0.2, std::nullopt, YearlyType::may);
  auto c = addBill(profile, "c", OccurringType::yearly, 0.3, std::nullopt, YearlyType::may);
  profile->setBills(BillList{c, a, b});
  BillsCost may = profile->yearlyBillsCost(YearlyType::may);
  EXPECT_EQ(names(may.bills), (std::vector<std::string>{"c", "a", "b"}));
  // The exact sum rounded once: (0.3 + 0.1) + 0.2 in list order would be 0.6000000000000001.
  EXPECT_EQ(may.cost, 0.6);
  EXPECT_NE(may.cost, (0.3 + 0.1) + 0.2);
}

TEST(ProfileFiguresTest, BillCostPerYearAndKeys) {
  struct Case {
    OccurringType occurring;
    std::optional<QuarterType> quarter;
    double costPerYear;
    const char* occurringKey;
  };
  const Case cases[] = {
      {OccurringType::monthly, std::nullopt, 300.0, "localizable_monthly"},
      {OccurringType::quarterly, std::nullopt, 100.0, "localizable_quarterly"},
      {OccurringType::quarterly, QuarterType::quarter3, 100.0, "localizable_quarterly"},
      {OccurringType::yearly, QuarterType::quarter2, 25.0, "localizable_yearly"},
  };
  for (const Case& c : cases) {
    auto bill = BillEntity::make(
        {.name = "x", .cost = 25.0, .occurring = c.occurring, .quarterly = c.quarter});
    EXPECT_EQ(bill->costPerYear(), c.costPerYear);
    EXPECT_EQ(bill->occurringLocalizedKey(), c.occurringKey);
  }

  auto bill = std::make_shared<BillEntity>();
  EXPECT_EQ(bill->quarterlyLocalizedKey(), "localizable_quarter01");
  EXPECT_EQ(bill->yearlyLocalizedKey(), "localizable_january");
  // The same key object is handed out each time.
  EXPECT_EQ(&bill->yearlyLocalizedKey(), &bill->yearlyLocalizedKey());
  bill->setQuarterly(QuarterType::quarter3);
  bill->setYearly(YearlyType::december);
  EXPECT_EQ(bill->quarterlyLocalizedKey(), "localizable_quarter03");
  EXPECT_EQ(bill->yearlyLocalizedKey(), "localizable_december");
  bill->setYearly(YearlyType::september);
  EXPECT_EQ(bill->yearlyLocalizedKey(), "localizable_september");
}

// The figures are kept between reads; every change they depend on must show in the next one.
TEST(ProfileFiguresTest, KeptFiguresFollowEveryChange) {
  auto profile = std::make_shared<ProfileEntity>();
  auto other = std::make_shared<ProfileEntity>();
  auto rent = addBill(profile, "rent", OccurringType::monthly, 10.0);
  auto tax = addBill(profile, "tax", OccurringType::yearly, 120.0, std::nullopt, YearlyType::march);
  platform::ModelContext context;
  context.insert(profile);
  context.insert(other);

  struct Step {
    const char* change;
    std::function<void()> apply;
    double costPerYear;
    std::int64_t billsPerYear;
  };
  const Step steps[] = {
      {"cost", [&] { rent->setCost(20.0); }, 20.0 * 12 + 120.0, 13},
      {"occurrence", [&] { rent->setOccurring(OccurringType::quarterly); }, 20.0 * 4 + 120.0, 5},
      {"quarter month", [&] { rent->setQuarterly(QuarterType::quarter2); }, 20.0 * 4 + 120.0, 5},
      {"month", [&] { tax->setYearly(YearlyType::april); }, 20.0 * 4 + 120.0, 5},
      {"bill moved away", [&] { tax->setProfile(other); }, 20.0 * 4, 4},
      {"bill added", [&] { addBill(profile, "gym", OccurringType::monthly, 1.0); }, 20.0 * 4 + 12.0, 16},
      {"list replaced", [&] { profile->setBills(BillList{rent}); }, 20.0 * 4, 4},
      {"bill deleted", [&] { context.deleteModel(rent); }, 0.0, 0},
  };
  for (const Step& step : steps) {
    profile->costPerYear();  // the figures are kept now
    step.apply();
    EXPECT_EQ(profile->costPerYear(), step.costPerYear) << step.change;
    EXPECT_EQ(profile->billsPerYear(), step.billsPerYear) << step.change;
  }
  EXPECT_EQ(names(other->yearlyBillsCost(YearlyType::april).bills), std::vector<std::string>{"tax"});

  // The selections come from the same walk: a month or quarter month moved shows there.
  EXPECT_TRUE(other->yearlyBillsCost(YearlyType::may).bills.empty());
  tax->setYearly(YearlyType::may);
  EXPECT_EQ(names(other->yearlyBillsCost(YearlyType::may).bills), std::vector<std::string>{"tax"});
  tax->setOccurring(OccurringType::quarterly);
  tax->setQuarterly(QuarterType::quarter3);
  EXPECT_TRUE(other->yearlyBillsCost(YearlyType::may).bills.empty());
  EXPECT_EQ(other->quarterlyBillsCost(QuarterType::quarter3).cost, 120.0);
}

// Bills added at the end of the list are taken into the kept figures: the sums must come out
// as a walk over the whole list adds them (in list order), and figures handed out before
// stay as they were.
TEST(ProfileFiguresTest, BillsAddedAtTheEndJoinTheKeptFiguresAsANewWalkWould) {
  struct Bill {
    const char* name;
    OccurringType occurring;
    double cost;
    std::optional<QuarterType> quarter;
    std::optional<YearlyType> month;
  };
  const Bill first[] = {{"a", OccurringType::monthly, 0.1, {}, {}},
                        {"b", OccurringType::quarterly, 0.2, QuarterType::quarter2, {}},
                        {"c", OccurringType::yearly, 0.7, {}, YearlyType::march}};
  const Bill added[] = {{"d", OccurringType::monthly, 0.3, {}, {}},
                        {"e", OccurringType::quarterly, 1e16, {}, {}},  // in no quarter month
                        {"f", OccurringType::yearly, 0.1, {}, YearlyType::march},
                        {"g", OccurringType::quarterly, 0.6, QuarterType::quarter2, {}}};
  auto add = [](const std::shared_ptr<ProfileEntity>& profile, const Bill& bill) {
    addBill(profile, bill.name, bill.occurring, bill.cost, bill.quarter, bill.month);
  };
  auto profile = std::make_shared<ProfileEntity>();
  auto walked = std::make_shared<ProfileEntity>();
  for (const Bill& bill : first) add(profile, bill);
  const auto before = profile->yearFigures();
  const double costBefore = before->costPerYear;
  for (const Bill& bill : added) {
    add(profile, bill);
    profile->costPerYear();  // each one taken in on its own
  }
  for (const Bill& bill : first) add(walked, bill);
  for (const Bill& bill : added) add(walked, bill);

  const auto now = profile->yearFigures();
  const auto expected = walked->yearFigures();
  EXPECT_EQ(now->costPerYear, expected->costPerYear);
  EXPECT_EQ(now->billsPerYear, expected->billsPerYear);
  EXPECT_EQ(now->monthly.cost, expected->monthly.cost);
  EXPECT_EQ(names(now->monthly.bills), names(expected->monthly.bills));
  EXPECT_EQ(now->quarterly[1].cost, expected->quarterly[1].cost);
  EXPECT_EQ(names(now->quarterly[1].bills), (std::vector<std::string>{"b", "g"}));
  EXPECT_EQ(names(now->yearly[2].bills), (std::vector<std::string>{"c", "f"}));
  EXPECT_EQ(now->yearly[2].cost, expected->yearly[2].cost);

  EXPECT_EQ(before->costPerYear, costBefore) << "figures handed out before stay as they were";
  EXPECT_EQ(names(before->monthly.bills), std::vector<std::string>{"a"});
}

// Figures handed out keep their bills while the profile takes in more. Later figures share
// the members of the ones before rather than copying them: they must neither show what they
// added in the figures handed out nor move the members those read in place (as a month's
// record does), whether each step was handed out or not, across a cost change and a bill
// taken out.
TEST(ProfileFiguresTest, FiguresHandedOutKeepTheirBillsWhileLaterOnesGrow) {
  auto profile = std::make_shared<ProfileEntity>();
  BillList added{addBill(profile, "first", OccurringType::monthly, 1.0)};
  struct Held {
    std::shared_ptr<const YearFigures> figures;
    std::span<const std::shared_ptr<BillEntity>> monthly;  // read in place later
    std::vector<std::string> monthlyNames;                  // as handed out
    std::vector<std::string> marchNames;
    double costPerYear;
  };
  std::vector<Held> held;
  auto hold = [&] {
    auto figures = profile->yearFigures();
    const auto& monthly = figures->monthly.bills;
    held.push_back({figures, {monthly.begin(), monthly.size()}, names(monthly), names(figures->yearly[2].bills),
                    figures->costPerYear});
  };
  for (int i = 0; i < 40; ++i) {
    added.push_back(addBill(profile, "m" + std::to_string(i), OccurringType::monthly, 0.5 + i));
    if (i % 5 == 0) addBill(profile, "y" + std::to_string(i), OccurringType::yearly, 2.0, std::nullopt, YearlyType::march);
    if (i == 20) added[3]->setCost(99.0);
    if (i == 30) added[5]->setProfile(nullptr);
    if (i % 3 == 0) {
      hold();
    } else {
      profile->costPerYear();  // taken in without being handed out
    }
  }
  hold();

  for (std::size_t h = 0; h < held.size(); ++h) {
    EXPECT_EQ(names(held[h].figures->monthly.bills), held[h].monthlyNames) << "handed out " << h;
    EXPECT_EQ(names(held[h].monthly), held[h].monthlyNames) << "handed out " << h;
    EXPECT_EQ(names(held[h].figures->yearly[2].bills), held[h].marchNames) << "handed out " << h;
    EXPECT_EQ(held[h].figures->costPerYear, held[h].costPerYear) << "handed out " << h;
  }
  std::vector<std::string> monthlyNow;
  for (const auto& bill : profile->bills().value_or(BillList{})) {
    if (bill->occurring() == OccurringType::monthly) monthlyNow.push_back(bill->name());
  }
  EXPECT_EQ(held.back().monthlyNames, monthlyNow);
  EXPECT_EQ(held.back().marchNames.size(), 8u);
}

// After bills' costs or timings changed, the kept figures are made again from what the other
// bills added before: they must come out as a new walk over the same bills makes them, however
// many bills changed, and also when the list changed too.
TEST(ProfileFiguresTest, FiguresAfterBillChangesEqualANewWalk) {
  struct Case {
    const char* change;
    std::function<void(const BillList&, const std::shared_ptr<ProfileEntity>&)> apply;
  };
  auto retime = [](const std::shared_ptr<BillEntity>& bill, int i) {
    bill->setCost(bill->cost() + 0.1 * i);
    bill->setOccurring(static_cast<OccurringType>((i + 1) % 3));
    bill->setQuarterly(static_cast<QuarterType>(i % 3));
    bill->setYearly(static_cast<YearlyType>((i + 5) % 12));
  };
  const Case cases[] = {
      {"one cost", [](const BillList& bills, const auto&) { bills[7]->setCost(99.5); }},
      {"one bill's timing", [&](const BillList& bills, const auto&) { retime(bills[3], 3); }},
      {"a few bills, one twice",
       [&](const BillList& bills, const auto&) {
         for (int i : {0, 5, 29, 5}) retime(bills[static_cast<std::size_t>(i)], i);
       }},
      {"more bills than are remembered",
       [&](const BillList& bills, const auto&) {
         for (int i = 0; i < 20; ++i) retime(bills[static_cast<std::size_t>(i)], i);
       }},
      {"a cost, then a bill added",
       [](const BillList& bills, const auto& profile) {
         bills[2]->setCost(7.25);
         addBill(profile, "added", OccurringType::yearly, 3.0, std::nullopt, YearlyType::june);
       }},
      {"a cost, then a bill taken out",
       [](const BillList& bills, const auto& profile) {
         bills[4]->setCost(7.25);
         bills[1]->setProfile(nullptr);
         (void)profile;
       }},
      {"bills left out of the list in one write",
       [](const BillList& bills, const auto& profile) {
         BillList kept;
         for (std::size_t i = 0; i < bills.size(); ++i) {
           if (i != 0 && i != 13 && i != 29) kept.push_back(bills[i]);
         }
         profile->setBills(kept);
       }},
      {"a bill taken out, then another retimed and one added",
       [&](const BillList& bills, const auto& profile) {
         bills[6]->setProfile(nullptr);
         profile->yearFigures();
         retime(bills[8], 8);
         addBill(profile, "added", OccurringType::quarterly, 3.0, QuarterType::quarter2, std::nullopt);
       }},
      {"bills taken out in place, one at a time, the figures read between",
       [](const BillList&, const auto& profile) {
         const std::size_t first[] = {13}, both[] = {0, 27, 28};  // the first and the last two
         profile->removeFromRelatedList(ProfileEntity::Field::bills, first);
         profile->yearFigures();
         profile->removeFromRelatedList(ProfileEntity::Field::bills, both);
       }},
      {"adds, cost and timing edits and deletes in turn, the figures read between",
       [&](const BillList& bills, const auto& profile) {
         // Costs far apart in size: a sum made in another order, or by taking a cost out
         // again, comes out different.
         const std::function<void()> steps[] = {
             [&] { addBill(profile, "big", OccurringType::monthly, 1e16); },
             [&] { bills[3]->setCost(0.1); },
             [&] {
               const std::size_t at[] = {0};
               profile->removeFromRelatedList(ProfileEntity::Field::bills, at);
             },
             [&] { bills[9]->setCost(1e15 + 0.3); },
             [&] { addBill(profile, "small", OccurringType::monthly, 0.7); },
             [&] { retime(bills[12], 12); },
             [&] { bills[3]->setProfile(nullptr); },
             [&] { addBill(profile, "late", OccurringType::quarterly, 2.5, QuarterType::quarter1, std::nullopt); },
             [&] { bills[15]->setOccurring(OccurringType::monthly); },
         };
         for (const auto& step : steps) {
           step();
           profile->yearFigures();
         }
       }},
      {"a cost edited, a bill added and one taken out, then one read",
       [](const BillList& bills, const auto& profile) {
         bills[5]->setCost(1e16);
         addBill(profile, "added", OccurringType::monthly, 0.3);
         bills[11]->setProfile(nullptr);
       }},
      {"two bills swapped",
       [](const BillList& bills, const auto& profile) {
         BillList swapped = bills;
         std::swap(swapped[2], swapped[20]);
         profile->setBills(swapped);
       }},
  };
  for (const Case& c : cases) {
    auto profile = std::make_shared<ProfileEntity>();
    BillList bills;
    for (int i = 0; i < 30; ++i) {
      bills.push_back(addBill(profile, "bill " + std::to_string(i), static_cast<OccurringType>(i % 3), 1.0 + i * 0.3,
                              i % 4 == 3 ? std::nullopt : std::optional(static_cast<QuarterType>(i % 3)),
                              i % 5 == 4 ? std::nullopt : std::optional(static_cast<YearlyType>(i % 12))));
    }
    const auto held = profile->yearFigures();  // kept now
    const std::vector<std::string> heldMonthly = names(held->monthly.bills);
    const double heldCost = held->costPerYear;
    c.apply(bills, profile);
    const auto now = profile->yearFigures();
    EXPECT_EQ(names(held->monthly.bills), heldMonthly) << c.change << ": figures handed out stay as they were";
    EXPECT_EQ(held->costPerYear, heldCost) << c.change;

    expectAsANewWalk(*profile, *now, c.change);
  }
}

// Many changes of every kind in turn, the kept figures read after each: at every step they
// are what a new walk over the bills as they are then makes, every sum to the last bit. The
// costs lie far apart in size (from thousandths to 1e19), so a sum kept by plain additions and
// subtractions, or made in another order, comes out different.
TEST(ProfileFiguresTest, FiguresKeptThroughManyChangesEqualANewWalkEachTime) {
  std::mt19937 random(73);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto costOf = [&] { return std::ldexp(1.0 + static_cast<double>(random() % 1000) / 7.0, static_cast<int>(random() % 67) - 10); };
  auto profile = std::make_shared<ProfileEntity>();
  int made = 0;
  auto add = [&] {
    const auto occurring = static_cast<OccurringType>(pick(3));
    addBill(profile, "bill " + std::to_string(made++), occurring, costOf(),
            pick(5) == 0 ? std::nullopt : std::optional(static_cast<QuarterType>(pick(3))),
            pick(5) == 0 ? std::nullopt : std::optional(static_cast<YearlyType>(pick(12))));
  };
  for (int i = 0; i < 120; ++i) add();
  std::shared_ptr<const YearFigures> held;
  for (int step = 0; step < 300; ++step) {
    const BillList bills = profile->bills().value_or(BillList{});
    std::string change;
    switch (pick(6)) {
      case 0:
        change = "a bill added at the end";
        add();
        break;
      case 1: {
        change = "a bill taken out of the middle";
        const std::size_t at[] = {bills.size() / 4 + pick(bills.size() / 2)};
        profile->removeFromRelatedList(ProfileEntity::Field::bills, at);
        break;
      }
      case 2:
        change = "a cost edited";
        bills[pick(bills.size())]->setCost(costOf());
        break;
      case 3: {
        change = "a timing edited";
        const auto& bill = bills[pick(bills.size())];
        bill->setOccurring(static_cast<OccurringType>(pick(3)));
        bill->setQuarterly(static_cast<QuarterType>(pick(3)));
        bill->setYearly(static_cast<YearlyType>(pick(12)));
        break;
      }
      case 4:
        change = "a bill's profile link cut";
        bills[pick(bills.size())]->setProfile(nullptr);
        break;
      default:
        change = "a cost edited and a bill added, read together";
        bills[pick(bills.size())]->setCost(-costOf());
        add();
        break;
    }
    if (step % 7 == 0) held = profile->yearFigures();  // handed out: its lists are shared
    const auto now = profile->yearFigures();
    expectAsANewWalk(*profile, *now, "step " + std::to_string(step) + ", " + change);
    if (::testing::Test::HasFailure()) break;
  }
}

// A list of hundreds of bills is compared with what the figures walked a block of members at
// a time: bills taken out at either side of a block's edge, at the ends, and a list written
// back with a bill moved past the first block (not a removal) are followed as a new walk makes
// them.
TEST(ProfileFiguresTest, FiguresFollowBillsTakenOutOfALongListAtAnyPlace) {
  auto profile = std::make_shared<ProfileEntity>();
  for (int i = 0; i < 600; ++i) {
    addBill(profile, "bill " + std::to_string(i), static_cast<OccurringType>(i % 3), 1.0 + i * 0.25,
            static_cast<QuarterType>(i % 3), static_cast<YearlyType>(i % 12));
  }
  profile->yearFigures();
  for (const std::size_t place : {599, 0, 255, 256, 255, 511, 300}) {
    const std::size_t at[] = {place};
    profile->removeFromRelatedList(ProfileEntity::Field::bills, at);
    expectAsANewWalk(*profile, *profile->yearFigures(), "taken out at " + std::to_string(place));
  }
  BillList moved = profile->bills().value_or(BillList{});
  std::rotate(moved.begin() + 300, moved.begin() + 301, moved.begin() + 500);  // 300 goes to 499
  moved.erase(moved.begin() + 550);
  profile->setBills(moved);
  expectAsANewWalk(*profile, *profile->yearFigures(), "one moved on, one taken out");
}

// Figures made ahead a part at a time are not shown until the last part; whatever changes between
// the parts (or before a read that finishes them) they are the figures a new walk makes.
TEST(ProfileFiguresTest, FiguresMadeAheadInPartsEqualANewWalkWhateverChangesBetweenThem) {
  using Profile = std::shared_ptr<ProfileEntity>;
  const std::vector<std::pair<std::string, std::function<void(const Profile&, const BillList&)>>> changes{
      {"nothing", [](const Profile&, const BillList&) {}},
      {"a bill added at the end", [](const Profile& p, const BillList&) { addBill(p, "added", OccurringType::monthly, 3.5); }},
      {"a walked bill taken out",
       [](const Profile& p, const BillList&) {
         const std::size_t at[] = {40};
         p->removeFromRelatedList(ProfileEntity::Field::bills, at);
       }},
      {"a walked bill's cost edited", [](const Profile&, const BillList& bills) { bills[10]->setCost(99.25); }},
      {"a walked bill's timing edited",
       [](const Profile&, const BillList& bills) {
         bills[20]->setOccurring(OccurringType::yearly);
         bills[20]->setYearly(YearlyType::march);
       }},
      {"a bill not walked yet edited", [](const Profile&, const BillList& bills) { bills[250]->setCost(0.75); }},
  };
  for (const auto& [change, apply] : changes) {
    for (const bool finishedByARead : {false, true}) {
      SCOPED_TRACE(change + (finishedByARead ? ", finished by a read" : ", finished ahead"));
      auto profile = std::make_shared<ProfileEntity>();
      for (int i = 0; i < 300; ++i) {
        addBill(profile, "bill " + std::to_string(i), static_cast<OccurringType>(i % 3), 1.0 + i * 0.25,
                static_cast<QuarterType>(i % 3), static_cast<YearlyType>(i % 12));
      }
      EXPECT_FALSE(profile->makeFiguresAhead(50));
      EXPECT_FALSE(profile->makeFiguresAhead(50));
      EXPECT_FALSE(profile->figuresMade());
      apply(profile, profile->bills().value());
      if (!finishedByARead) {
        while (!profile->makeFiguresAhead(50)) {}
        EXPECT_TRUE(profile->figuresMade());
      }
      expectAsANewWalk(*profile, *profile->yearFigures(), change);
    }
  }
}

// Whether the profile's bills' ids differ follows each add, removal and id change once known.
TEST(ProfileFiguresTest, BillIdsDifferFollowsEveryChange) {
  auto profile = std::make_shared<ProfileEntity>();
  BillList bills;
  for (int i = 0; i < 20; ++i) bills.push_back(addBill(profile, "bill " + std::to_string(i), OccurringType::monthly, 1.0));
  EXPECT_TRUE(profile->billIdsDiffer());

  auto twin = addBill(profile, "twin", OccurringType::yearly, 2.0);
  EXPECT_TRUE(profile->billIdsDiffer()) << "a bill added with an id of its own";
  twin->setId(bills[4]->id());
  EXPECT_FALSE(profile->billIdsDiffer()) << "a bill given another bill's id";
  twin->setProfile(nullptr);
  EXPECT_TRUE(profile->billIdsDiffer()) << "the bill sharing an id taken out";

  auto copy = BillEntity::make({.id = bills[7]->id(), .name = "copy", .profile = profile});
  EXPECT_FALSE(profile->billIdsDiffer()) << "a bill added with another bill's id";
  const std::size_t last[] = {20};
  profile->removeFromRelatedList(ProfileEntity::Field::bills, last);
  EXPECT_TRUE(profile->billIdsDiffer()) << "taken out in place";

  // Many added at once, one of them sharing an id.
  for (int i = 0; i < 12; ++i) addBill(profile, "more " + std::to_string(i), OccurringType::monthly, 1.0);
  BillEntity::make({.id = bills[0]->id(), .name = "late copy", .profile = profile});
  EXPECT_FALSE(profile->billIdsDiffer());
}

// The profile counts every edit of a bill that orders, keys or places it, and names the bills
// of the recent ones; a bill of another profile, a note or a list change is not counted.
TEST(ProfileFiguresTest, BillEditsNameTheRecentlyEditedBills) {
  auto profile = std::make_shared<ProfileEntity>();
  auto other = std::make_shared<ProfileEntity>();
  auto rent = addBill(profile, "rent", OccurringType::monthly, 10.0);
  auto gym = addBill(profile, "gym", OccurringType::monthly, 5.0);
  auto far = addBill(other, "far", OccurringType::monthly, 1.0);
  const std::uint64_t start = profile->billEdits();

  const std::function<void()> counted[] = {
      [&] { rent->setName("Rent"); },
      [&] { gym->setCost(6.0); },
      [&] { rent->setTimestamp(platform::Date::now()); },
      [&] { gym->setId(platform::UUID::random()); },
      [&] { rent->setOccurring(OccurringType::yearly); },
      [&] { rent->setYearly(YearlyType::may); },
      [&] { gym->setQuarterly(QuarterType::quarter2); },
  };
  for (const auto& edit : counted) edit();
  EXPECT_EQ(profile->billEdits(), start + std::size(counted));
  EXPECT_EQ(profile->billsEditedSince(start), (std::vector<const BillEntity*>{rent.get(), gym.get()}));
  EXPECT_EQ(profile->billsEditedSince(start + 6), (std::vector<const BillEntity*>{gym.get()}));
  EXPECT_EQ(profile->billsEditedSince(profile->billEdits()), std::vector<const BillEntity*>{});

  const std::uint64_t now = profile->billEdits();
  rent->setNote("paid by card");
  far->setName("Far");
  auto added = addBill(profile, "new", OccurringType::monthly, 2.0);  // its date is set once it joined
  EXPECT_EQ(profile->billsEditedSince(now), (std::vector<const BillEntity*>{added.get()}));

  for (std::size_t i = 1; i < ProfileEntity::kRememberedEdits; ++i) gym->setCost(static_cast<double>(i));
  EXPECT_EQ(profile->billsEditedSince(now), (std::vector<const BillEntity*>{added.get(), gym.get()}));
  gym->setCost(100.0);
  EXPECT_EQ(profile->billsEditedSince(now), std::nullopt) << "more edits than it remembers";
  EXPECT_EQ(profile->billsEditedSince(profile->billEdits() + 1), std::nullopt);
}

// A view showing a figure is redrawn when a bill it counts changes, also when the figure was
// kept from an earlier read; a field the figure does not depend on leaves it alone.
TEST(ProfileFiguresTest, KeptFiguresStillRegisterTheirReads) {
  auto profile = std::make_shared<ProfileEntity>();
  auto rent = addBill(profile, "rent", OccurringType::monthly, 10.0);
  auto tax = addBill(profile, "tax", OccurringType::yearly, 120.0, std::nullopt, YearlyType::march);
  profile->monthlyBillsCost();  // kept before anyone tracks

  int changes = 0;
  auto track = [&](const std::function<void()>& read) {
    return platform::withObservationTracking(read, [&] { ++changes; });
  };
  auto tracking = track([&] { profile->monthlyBillsCost(); });
  tax->setName("renamed");
  EXPECT_EQ(changes, 0);
  rent->setCost(11.0);
  EXPECT_EQ(changes, 1);

  tracking = track([&] { profile->yearlyBillsCost(YearlyType::march); });
  tax->setCost(130.0);
  EXPECT_EQ(changes, 2);

  tracking = track([&] { profile->costPerYear(); });
  addBill(profile, "gym", OccurringType::monthly, 1.0);
  EXPECT_EQ(changes, 3);
  tracking.cancel();
}

TEST(ProfileFiguresTest, MonthFiguresBuildEachMonthFromTheSelections) {
  auto profile = mixedProfile();
  addBill(profile, "no month", OccurringType::yearly, 5.0);
  auto months = profile->monthFigures();
  for (std::size_t m = 0; m < 12; ++m) {
    auto quarterly = profile->quarterlyBillsCost(static_cast<QuarterType>(m % 3));
    auto yearly = profile->yearlyBillsCost(static_cast<YearlyType>(m));
    EXPECT_EQ(months[m].cost, (10.0 + quarterly.cost) + yearly.cost) << m;
  }
  EXPECT_EQ(names(months[1].bills), (std::vector<std::string>{"monthly", "quarterly"}));
  EXPECT_EQ(names(months[2].bills), (std::vector<std::string>{"monthly", "yearly"}));
  EXPECT_EQ(names(months[0].bills), std::vector<std::string>{"monthly"});
  auto year = profile->yearFigures();
  EXPECT_EQ(year->costPerYear, profile->costPerYear());
  EXPECT_EQ(year->billsPerYear, 21 + 1);
}

}  // namespace
}  // namespace brivel
