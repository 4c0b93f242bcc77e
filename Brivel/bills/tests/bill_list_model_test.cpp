// The kept list model against a full computation: random edits of a real store's profile (bills
// added, deleted, moved, renamed, re-dated, re-priced, re-linked, given other ids; orders,
// groupings, categories and the locale changed) must always leave the model answering what
// buildBillListContent answers, and most of them must be applied without sorting everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brivel/bills/bill_list_model.h"
#include "Brivel/bills/bill_ordering.h"
#include "Brivel/bills/bill_sections.h"
#include "bills_test_support.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/text.h"

namespace brivel {
namespace {

class BillListModelTest : public testing::BillsTest {
 protected:
  // Runs `f` as an action posted to the main queue once `hops` slices of the work the model
  // makes ahead in idle turns have run (each hop an idle slice given after the model's); the
  // caller then drains what is left.
  static void afterPostedWork(int hops, std::function<void()> f) {
    if (hops == 0) return platform::DispatchQueue::main()->async(std::move(f));
    platform::MainLoop::whenIdle([hops, f = std::move(f)]() mutable { afterPostedWork(hops - 1, std::move(f)); });
  }

  // One of the changes a user makes to the list, by `kind` (0 to 3): a bill added as "Added
  // <step>" and then given `added`, a bill of the list given `edit`, one deleted, or none.
  void changeBills(std::mt19937& random, const std::shared_ptr<ProfileEntity>& profile, unsigned kind, int step,
                   const std::function<void(BillEntity&)>& added, const std::function<void(BillEntity&)>& edit) {
    switch (kind) {
      case 0:
        added(*addBill(profile, "Added " + std::to_string(step), static_cast<double>(random() % 60)));
        break;
      case 1: {
        const BillList now = profile->bills().value();
        edit(*now[random() % now.size()]);
        break;
      }
      case 2: {
        const BillList now = profile->bills().value();
        context().deleteModel(now[random() % now.size()]);
        break;
      }
      default:
        break;
    }
  }

  // Under a cost order: "Power" (40) due every month, "Rent" (900) due each January.
  std::shared_ptr<BillEntity> addPowerAndJanuaryRent(const std::shared_ptr<ProfileEntity>& profile) {
    profile->setBillSortType(BillSortType::cost);
    addBill(profile, "Power", 40);
    auto rent = addBill(profile, "Rent", 900);
    rent->setOccurring(OccurringType::yearly);
    rent->setYearly(YearlyType::january);
    return rent;
  }
  // A readable name per object, so that two bills of one name still differ in a failure.
  std::string label(const void* object) {
    auto [at, added] = labels_.try_emplace(object, "");
    if (added) at->second = "#" + std::to_string(labels_.size());
    return at->second;
  }

  // The sections and rows of a content, one line each: "section <category>" then "<bill> <key>".
  std::vector<std::string> describe(BillListLayout layout, const std::vector<BillSection>& sections,
                                    const std::vector<BillList>& rows, const std::vector<std::vector<std::string>>& keys) {
    std::vector<std::string> lines{"layout " + std::to_string(static_cast<int>(layout))};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i < sections.size()) {
        const BillSection& s = sections[i];
        lines.push_back("section " + (s.isUncategorized ? std::string("-")
                                      : s.category    ? s.category->name() + label(s.category.get())
                                                      : s.bankAccount->name() + label(s.bankAccount.get())));
      }
      for (std::size_t j = 0; j < rows[i].size(); ++j) {
        lines.push_back(rows[i][j]->name() + label(rows[i][j].get()) + " " + (j < keys[i].size() ? keys[i][j] : "?"));
      }
    }
    return lines;
  }

  std::vector<std::string> kept(BillListModel& model, const std::shared_ptr<ProfileEntity>& profile,
                                const std::string& search) {
    auto content = model.content(profile, search);
    std::vector<BillList> rows;
    std::vector<std::vector<std::string>> keys;
    for (const auto& group : content->groups) {
      rows.push_back(group.allBills());
      keys.push_back(group.allKeys());
    }
    return describe(content->content.layout, content->content.sections, rows, keys);
  }

  // Month m's bills as the forecast lists them: the monthly ones, the quarterly ones of month
  // m mod 3 of their quarter, the yearly ones of month m, sorted together stably.
  std::vector<std::string> computedMonth(const ProfileEntity& profile, int month) {
    BillList parts[3];
    for (const auto& bill : profile.bills().value_or(BillList{})) {
      const auto quarter = bill->quarterly();
      const auto yearly = bill->yearly();
      switch (bill->occurring()) {
        case OccurringType::monthly:
          parts[0].push_back(bill);
          break;
        case OccurringType::quarterly:
          if (quarter && rawValue(*quarter) == month % 3) parts[1].push_back(bill);
          break;
        case OccurringType::yearly:
          if (yearly && rawValue(*yearly) == month) parts[2].push_back(bill);
          break;
      }
    }
    BillList joined;
    for (const BillList& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    const BillList rows = sortedBills(joined, profile.billSortType());
    return describe(BillListLayout::allBills, {}, {rows}, {billRowKeys(rows)});
  }

  std::vector<std::string> keptMonth(const BillRowGroup& rows) {
    return describe(BillListLayout::allBills, {}, {rows.allBills()}, {rows.allKeys()});
  }

  std::vector<std::string> computed(const ProfileEntity& profile, const std::string& search) {
    const BillListContent content = buildBillListContent(profile, search);
    std::vector<BillList> rows;
    if (content.layout == BillListLayout::searchResults || content.layout == BillListLayout::allBills) {
      rows.push_back(content.rows);
    } else {
      for (const auto& section : content.sections) rows.push_back(section.bills);
    }
    std::vector<std::vector<std::string>> keys;
    for (const auto& list : rows) keys.push_back(billRowKeys(list));
    return describe(content.layout, content.sections, rows, keys);
  }

 private:
  std::unordered_map<const void*, std::string> labels_;
};

template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

TEST_F(BillListModelTest, RandomEditsAppliedAsTheyComeEqualAFullComputation) {
  const unsigned seed = 20261211;
  std::mt19937 random(seed);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };

  auto profile = addProfile();
  auto other = addProfile("Other");
  std::vector<std::shared_ptr<CategoryEntity>> categories{addCategory(profile, "Flat"), addCategory(profile, "car"),
                                                          addCategory(profile, "Äther")};
  std::vector<std::shared_ptr<BankAccountEntity>> accounts{addAccount(profile, "Giro"), addAccount(profile, "Savings")};
  // Few distinct values, so that equal keys (and so the list order between them) matter.
  const std::vector<std::string> names{"Rent", "rent", "Äpfel", "Apfel", "Zoo", "gym", "Gym ", "Water", "Öl", ""};
  const std::vector<double> costs{5, 20, 20.0, 900, -1, 0, std::nan("")};
  const std::vector<double> ages{0, 60, 3600, 86400};
  std::vector<platform::UUID> ids{platform::UUID::random()};

  auto someCategory = [&]() -> std::shared_ptr<CategoryEntity> { return chance(25) ? nullptr : pick(random, categories); };
  auto someAccount = [&]() -> std::shared_ptr<BankAccountEntity> { return chance(25) ? nullptr : pick(random, accounts); };
  // Monthly, quarterly or yearly, in few months (so that months share bills of each kind),
  // some without their month.
  auto retime = [&](const std::shared_ptr<BillEntity>& bill) {
    switch (random() % 5) {
      case 0:
        bill->setOccurring(OccurringType::monthly);
        break;
      case 1:
      case 2:
        bill->setOccurring(OccurringType::quarterly);
        bill->setQuarterly(chance(15) ? std::nullopt : std::optional(static_cast<QuarterType>(random() % 2)));
        break;
      default:
        bill->setOccurring(OccurringType::yearly);
        bill->setYearly(chance(15) ? std::nullopt : std::optional(static_cast<YearlyType>(random() % 4)));
        break;
    }
  };
  auto add = [&] {
    auto bill = addBill(profile, pick(random, names), pick(random, costs), someCategory(), someAccount(), pick(random, ages));
    if (chance(60)) retime(bill);
    return bill;
  };
  for (int i = 0; i < 30; ++i) add();
  profile->setCollectionFilterType(CollectionFilterType::category);

  auto someBill = [&]() -> std::shared_ptr<BillEntity> {
    auto bills = profile->bills().value_or(BillList{});
    return bills.empty() ? add() : pick(random, bills);
  };
  struct Edit {
    const char* what;
    int weight;
    std::function<void()> apply;
  };
  const std::vector<Edit> edits{
      {"add a bill", 12, [&] { add(); }},
      {"delete a bill", 8, [&] { context().deleteModel(someBill()); }},
      {"take a bill out of the list", 4, [&] {
         BillList bills = profile->bills().value_or(BillList{});
         if (!bills.empty()) bills.erase(bills.begin() + static_cast<long>(random() % bills.size()));
         profile->setBills(bills);
       }},
      {"move a bill to the end of the list", 3, [&] {
         BillList bills = profile->bills().value_or(BillList{});
         if (bills.empty()) return;
         auto moved = bills.begin() + static_cast<long>(random() % bills.size());
         std::rotate(moved, moved + 1, bills.end());
         profile->setBills(bills);
       }},
      {"move a bill to the other profile", 3, [&] { someBill()->setProfile(other); }},
      {"rename a bill", 12, [&] { someBill()->setName(pick(random, names)); }},
      {"change a cost", 12, [&] { someBill()->setCost(pick(random, costs)); }},
      {"save a bill's form as it was", 6, [&] {
         auto bill = someBill();
         bill->setName(bill->name());
         bill->setCost(bill->cost());
         bill->setCategory(bill->category());
         bill->setBankAccount(bill->bankAccount());
       }},
      {"change a date", 8, [&] {
         someBill()->setTimestamp(platform::Date::now().addingTimeInterval(-pick(random, ages)));
       }},
      {"change a category", 10, [&] { someBill()->setCategory(someCategory()); }},
      {"change an account", 6, [&] { someBill()->setBankAccount(someAccount()); }},
      {"change when a bill falls due", 10, [&] { retime(someBill()); }},
      {"give a bill another id, or one it shares", 4, [&] {
         auto bill = someBill();
         if (chance(50)) ids.push_back(platform::UUID::random());
         bill->setId(chance(50) ? pick(random, ids) : someBill()->id());
       }},
      {"change several bills in one turn", 3, [&] {
         for (int i = 0; i < 5; ++i) someBill()->setCost(pick(random, costs));
         add();
       }},
      {"change the bill order", 4, [&] {
         profile->setBillSortType(static_cast<BillSortType>(std::uniform_int_distribution<int>(0, 5)(random)));
       }},
      {"change the grouping", 3, [&] {
         profile->setCollectionFilterType(static_cast<CollectionFilterType>(std::uniform_int_distribution<int>(0, 2)(random)));
       }},
      {"rename a category or change the category order", 3, [&] {
         if (chance(50)) {
           pick(random, categories)->setName(pick(random, names));
         } else {
           profile->setCategorySortType(chance(50) ? CategorySortType::nameReversed : CategorySortType::name);
         }
       }},
      {"replace a category", 1, [&] {
         auto& slot = categories[random() % categories.size()];
         context().deleteModel(slot);
         slot = addCategory(profile, pick(random, names));
       }},
      {"reverse the profile's list", 1, [&] {
         BillList bills = profile->bills().value_or(BillList{});
         std::reverse(bills.begin(), bills.end());
         profile->setBills(bills);
       }},
      {"switch the locale", 1, [&] { platform::Locale::setCurrent(chance(50) ? "sv_SE" : "en_US"); }},
  };
  std::vector<int> weights;
  for (const auto& edit : edits) weights.push_back(edit.weight);
  std::discrete_distribution<std::size_t> nextEdit(weights.begin(), weights.end());
  const std::vector<std::string> searches{"e", "RENT", "äp", " g", "ö"};

  BillListModel model;
  int incremental = 0;
  const int steps = 500;
  std::vector<std::string> done;
  for (int step = 0; step < steps; ++step) {
    // One edit, or a few at once (as one action may make them) before the model is asked.
    const int count = chance(25) ? 3 : 1;
    for (int i = 0; i < count; ++i) {
      const Edit& edit = edits[nextEdit(random)];
      edit.apply();
      done.push_back(edit.what);
      if (done.size() > 5) done.erase(done.begin());
    }
    std::string trace = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", last edits:";
    for (const auto& what : done) trace += " / " + what;

    ASSERT_EQ(kept(model, profile, ""), computed(*profile, "")) << trace;
    if (model.lastUpdate() == BillListModel::LastUpdate::incremental) ++incremental;
    // The list shown now and then: the search keys are laid out, and the next edits patched in.
    if (chance(50)) platform::MainLoop::drain();
    const std::string& search = pick(random, searches);
    ASSERT_EQ(kept(model, profile, search), computed(*profile, search)) << trace << ", search \"" << search << "\"";
    ASSERT_EQ(model.listState(profile), collectionListState(profile)) << trace;
    const int month = static_cast<int>(random() % 4);
    const BillRowGroup monthRows = model.monthRows(profile, month);
    ASSERT_EQ(keptMonth(monthRows), computedMonth(*profile, month)) << trace << ", month " << month;
    const BillRowGroup again = model.monthRows(profile, month);
    EXPECT_TRUE(again.bills == monthRows.bills && again.positions == monthRows.positions)
        << "a month asked again unchanged shares its rows";
  }
  EXPECT_GT(incremental, steps / 2) << "most edits are applied to the kept order";
}

// The search folds plain ASCII names without ICU; it must find what the full folding finds,
// the capital I of a Turkish locale (a dotless i there) included.
// A long list is read on several threads at once: its order, sections and keys are still
// what a full computation gives, under a name order in two locales and under a cost order.
TEST_F(BillListModelTest, ALongListEqualsAFullComputation) {
  std::mt19937 random(20261212);
  auto profile = addProfile();
  std::vector<std::shared_ptr<CategoryEntity>> categories{addCategory(profile, "Flat"), addCategory(profile, "car")};
  const std::vector<std::string> names{"Rent", "rent", "Äpfel", "Apfel", "Zoo", "gym", "Öl", "Ice", "ıce", ""};
  BillList bills;
  for (int i = 0; i < 20000; ++i) {
    bills.push_back(BillEntity::make(
        {.name = pick(random, names) + std::to_string(random() % 500),
         .cost = static_cast<double>(random() % 40),
         .category = random() % 3 == 0 ? nullptr : pick(random, categories),
         .timestamp = platform::Date::now().addingTimeInterval(-static_cast<double>(random() % 4) * 60)}));
  }
  profile->setBills(bills);
  for (const char* locale : {"en_US", "tr_TR"}) {
    platform::Locale::setCurrent(locale);
    BillListModel model;
    EXPECT_EQ(kept(model, profile, ""), computed(*profile, "")) << locale;
  }
  profile->setCollectionFilterType(CollectionFilterType::category);
  profile->setBillSortType(BillSortType::costReversed);
  BillListModel model;
  model.content(profile, "");
  platform::MainLoop::drain();  // past the first screen: the whole order
  EXPECT_EQ(kept(model, profile, ""), computed(*profile, ""));
}

// A long list of monthly, quarterly and yearly bills of few distinct keys, so that every
// month interleaves its three parts and runs of equal keys hold bills of each: every month's
// rows are the full computation's under each order, also after bills were put in one by one
// between two neighbouring keys many times over (more than the room the kept order leaves
// between two keys).
TEST_F(BillListModelTest, EveryMonthOfAMixedListEqualsAFullComputation) {
  std::mt19937 random(20261213);
  auto profile = addProfile();
  const std::vector<std::string> names{"Rent", "rent", "\u00c4pfel", "Apfel", "Zoo", "gym", "\u00d6l", ""};
  BillList bills;
  for (int i = 0; i < 1200; ++i) {
    BillEntity::Values values{.name = pick(random, names) + std::to_string(random() % 40),
                              .cost = static_cast<double>(random() % 30),
                              .timestamp = platform::Date::now().addingTimeInterval(-static_cast<double>(random() % 5) * 60)};
    switch (random() % 4) {
      case 0:
        values.occurring = OccurringType::quarterly;
        if (random() % 10 != 0) values.quarterly = static_cast<QuarterType>(random() % 3);
        break;
      case 1:
        values.occurring = OccurringType::yearly;
        if (random() % 10 != 0) values.yearly = static_cast<YearlyType>(random() % 12);
        break;
      default:
        break;  // monthly
    }
    bills.push_back(BillEntity::make(std::move(values)));
  }
  profile->setBills(bills);
  BillListModel model;
  for (BillSortType order : {BillSortType::name, BillSortType::costReversed, BillSortType::timestamp}) {
    profile->setBillSortType(order);
    for (int month = 0; month < 12; ++month) {
      ASSERT_EQ(keptMonth(model.monthRows(profile, month)), computedMonth(*profile, month))
          << "order " << static_cast<int>(order) << ", month " << month;
    }
  }

  // Each new bill's cost halves the gap above 1, in turns of their own: each is put into the
  // kept order between the last one and the bills of cost 1, in a month of each part.
  profile->setBillSortType(BillSortType::cost);
  ASSERT_EQ(keptMonth(model.monthRows(profile, 5)), computedMonth(*profile, 5));
  for (int i = 1; i <= 70; ++i) {
    auto bill = addBill(profile, "Between " + std::to_string(i), 1.0 + std::ldexp(1.0, -i / 2));
    if (i % 3 == 1) {
      bill->setOccurring(OccurringType::quarterly);
      bill->setQuarterly(QuarterType::quarter3);
    } else if (i % 3 == 2) {
      bill->setOccurring(OccurringType::yearly);
      bill->setYearly(YearlyType::june);
    }
    ASSERT_EQ(keptMonth(model.monthRows(profile, 5)), computedMonth(*profile, 5)) << "after " << bill->name();
  }
  for (int month = 0; month < 12; ++month) {
    ASSERT_EQ(keptMonth(model.monthRows(profile, month)), computedMonth(*profile, month)) << "month " << month;
  }
}

// Rows still held (as a shown month holds them) stay as they were made while every other
// month is made and made again after edits.
TEST_F(BillListModelTest, MonthRowsStillHeldStayAsMadeWhileOtherMonthsAreMade) {
  auto profile = addProfile();
  profile->setBillSortType(BillSortType::cost);
  BillList bills;
  for (int i = 0; i < 120; ++i) {
    BillEntity::Values values{.name = "Bill " + std::to_string(i), .cost = static_cast<double>(i % 17)};
    if (i % 3 == 1) {
      values.occurring = OccurringType::quarterly;
      values.quarterly = static_cast<QuarterType>(i % 3);
    } else if (i % 3 == 2) {
      values.occurring = OccurringType::yearly;
      values.yearly = static_cast<YearlyType>(i % 12);
    }
    bills.push_back(BillEntity::make(std::move(values)));
  }
  profile->setBills(bills);
  BillListModel model;
  const BillRowGroup january = model.monthRows(profile, 0);
  const std::vector<std::string> januaryAsMade = computedMonth(*profile, 0);
  ASSERT_EQ(keptMonth(january), januaryAsMade);
  for (int round = 0; round < 3; ++round) {
    for (int month = 1; month < 12; ++month) {
      ASSERT_EQ(keptMonth(model.monthRows(profile, month)), computedMonth(*profile, month)) << "month " << month;
    }
    bills[static_cast<std::size_t>(round * 3)]->setCost(100.0 + round);  // a monthly bill: every month changes
    addBill(profile, "Added " + std::to_string(round), 0.5);
  }
  EXPECT_EQ(keptMonth(january), januaryAsMade);
  EXPECT_EQ(keptMonth(model.monthRows(profile, 0)), computedMonth(*profile, 0));
}

// The months name their bills in one block of every due bill: bills added past the room it
// keeps, and bills deleted (enough that the block is laid out again once the list is shown),
// leave every month as a full computation makes it, and rows held meanwhile as they were.
TEST_F(BillListModelTest, MonthsShareOneBlockOfBillsThroughAddsAndDeletions) {
  auto profile = addProfile();
  auto retime = [](const std::shared_ptr<BillEntity>& bill, int i) {
    if (i % 3 == 1) {
      bill->setOccurring(OccurringType::quarterly);
      bill->setQuarterly(static_cast<QuarterType>(i % 3));
    } else if (i % 3 == 2) {
      bill->setOccurring(OccurringType::yearly);
      bill->setYearly(static_cast<YearlyType>(i % 12));
    }
  };
  for (int i = 0; i < 150; ++i) retime(addBill(profile, "Bill " + std::to_string(i % 40), i % 7), i);
  BillListModel model;
  (void)model.content(profile, "");
  platform::MainLoop::drain();  // every month made ahead
  const BillRowGroup january = model.monthRows(profile, 0);
  const std::vector<std::string> januaryAsMade = keptMonth(january);
  ASSERT_TRUE(january.positions);
  for (int month = 1; month < 12; ++month) {
    EXPECT_EQ(model.monthRows(profile, month).bills, january.bills) << "month " << month << " shares the block";
  }
  for (int i = 0; i < 200; ++i) {  // past the block's room
    retime(addBill(profile, "Added " + std::to_string(i % 50), i % 5), i);
    const int month = i % 12;
    ASSERT_EQ(keptMonth(model.monthRows(profile, month)), computedMonth(*profile, month)) << "add " << i;
  }
  const BillList all = profile->bills().value();
  for (std::size_t i = 0; i < all.size(); i += 2) context().deleteModel(all[i]);
  (void)model.content(profile, "");
  platform::MainLoop::drain();
  for (int month = 0; month < 12; ++month) {
    const BillRowGroup rows = model.monthRows(profile, month);
    ASSERT_EQ(keptMonth(rows), computedMonth(*profile, month)) << "month " << month;
    EXPECT_LT(rows.bills->size(), all.size()) << "a new block without the deleted bills";
  }
  EXPECT_EQ(keptMonth(january), januaryAsMade);
}

// A long list's months are made ahead a few rows a main-queue turn once the list is shown: a
// month asked for between two such turns (the one under way or another), and after bills
// were added, retimed or deleted while one was under way, is what a full computation makes,
// and so is every month once the turns have run out.
TEST_F(BillListModelTest, MonthsAskedForWhileTheyAreMadeAheadEqualAFullComputation) {
  std::mt19937 random(20261214);
  auto profile = addProfile();
  profile->setBillSortType(BillSortType::cost);
  auto retime = [&random](BillEntity& bill) {
    switch (random() % 3) {
      case 0:
        bill.setOccurring(OccurringType::monthly);
        break;
      case 1:
        bill.setOccurring(OccurringType::quarterly);
        bill.setQuarterly(static_cast<QuarterType>(random() % 3));
        break;
      default:
        bill.setOccurring(OccurringType::yearly);
        bill.setYearly(static_cast<YearlyType>(random() % 12));
        break;
    }
  };
  BillList bills;
  for (int i = 0; i < 6000; ++i) {  // months of a few thousand rows: several turns each
    auto bill = BillEntity::make({.name = "Bill " + std::to_string(i), .cost = static_cast<double>(random() % 60)});
    retime(*bill);
    bills.push_back(bill);
  }
  profile->setBills(bills);
  BillListModel model;
  (void)model.content(profile, "");  // the list shown: the months are made ahead from here on
  for (int step = 0; step < 40; ++step) {
    const std::string what = "step " + std::to_string(step);
    const int month = static_cast<int>(random() % 12);
    std::vector<std::string> kept;
    afterPostedWork(static_cast<int>(random() % 8), [&] {
      changeBills(random, profile, static_cast<unsigned>(random() % 4), step, retime, retime);
      (void)model.content(profile, "");  // as the list renders after the change
      afterPostedWork(static_cast<int>(random() % 3), [&] { kept = keptMonth(model.monthRows(profile, month)); });
    });
    platform::MainLoop::drain();
    ASSERT_EQ(kept, computedMonth(*profile, month)) << what << ", month " << month;
  }
  platform::MainLoop::drain();
  for (int month = 0; month < 12; ++month) {
    ASSERT_EQ(keptMonth(model.monthRows(profile, month)), computedMonth(*profile, month)) << "month " << month;
  }
}

// The search column is laid out a part a turn after the list is shown; a search that comes
// while it is under way, or after a change cut it short, finds what the full computation finds.
TEST_F(BillListModelTest, SearchesWhileTheColumnIsLaidOutEqualAFullComputation) {
  std::mt19937 random(20261213);
  auto profile = addProfile();
  BillList bills;
  for (int i = 0; i < 9000; ++i) {  // a column of several turns
    bills.push_back(BillEntity::make({.name = "Bill " + std::to_string(i), .cost = static_cast<double>(random() % 60)}));
  }
  profile->setBills(bills);
  BillListModel model;
  const std::vector<std::string> searches{"ll 12", "7", "b", "Added", "Renamed 4", "x"};
  const std::vector<BillSortType> orders{BillSortType::cost, BillSortType::costReversed, BillSortType::name};
  for (int step = 0; step < 40; ++step) {
    // Another order lays the column out again; an edit is patched into a whole one.
    if (random() % 2 == 0) profile->setBillSortType(orders[random() % orders.size()]);
    (void)model.content(profile, "");  // the list shown: the column is laid out from here on
    const std::string what = "step " + std::to_string(step);
    const auto change = static_cast<unsigned>(random() % 4);
    const bool shownAgain = random() % 2 == 0;
    const std::string& search = searches[random() % searches.size()];
    std::vector<std::string> found;
    afterPostedWork(static_cast<int>(random() % 6), [&] {
      changeBills(random, profile, change, step, [](BillEntity&) {},
                  [step](BillEntity& bill) { bill.setName("Renamed " + std::to_string(step)); });
      if (shownAgain) (void)model.content(profile, "");
      found = kept(model, profile, search);
    });
    platform::MainLoop::drain();
    ASSERT_EQ(found, computed(*profile, search)) << what << ", search \"" << search << "\"";
  }
  platform::MainLoop::drain();
  for (const std::string& search : searches) {
    ASSERT_EQ(kept(model, profile, search), computed(*profile, search)) << "search \"" << search << "\"";
  }
}

// A bill renamed and given another month in the same turn, under an order its name does not
// decide, leaves the month it fell due in for the new one; deleted, it leaves both.
TEST_F(BillListModelTest, ABillRenamedAndRetimedInOneTurnMovesToItsNewMonth) {
  auto profile = addProfile();
  auto rent = addPowerAndJanuaryRent(profile);
  BillListModel model;
  ASSERT_EQ(names(model.monthRows(profile, 0).allBills()), (std::vector<std::string>{"Power", "Rent"}));

  rent->setName("Insurance");
  rent->setYearly(YearlyType::february);
  EXPECT_EQ(names(model.monthRows(profile, 0).allBills()), (std::vector<std::string>{"Power"}));
  EXPECT_EQ(names(model.monthRows(profile, 1).allBills()), (std::vector<std::string>{"Power", "Insurance"}));

  context().deleteModel(rent);
  EXPECT_EQ(names(model.monthRows(profile, 0).allBills()), (std::vector<std::string>{"Power"}));
  EXPECT_EQ(names(model.monthRows(profile, 1).allBills()), (std::vector<std::string>{"Power"}));
}

// A month's rows are keyed by their bills' ids: a bill given another id after its month was
// shown is keyed by the new one there, whichever of the month's kinds of bills it is.
TEST_F(BillListModelTest, ABillGivenAnotherIdIsKeyedByItInItsMonth) {
  auto profile = addProfile();
  auto rent = addPowerAndJanuaryRent(profile);
  auto tax = addBill(profile, "Tax", 300);
  tax->setOccurring(OccurringType::quarterly);
  tax->setQuarterly(QuarterType::quarter1);
  BillListModel model;
  for (const auto& bill : {rent, tax, profile->bills().value()[0]}) {
    ASSERT_EQ(names(model.monthRows(profile, 0).allBills()), (std::vector<std::string>{"Power", "Tax", "Rent"}));
    bill->setId(platform::UUID::random());
    const BillRowGroup january = model.monthRows(profile, 0);
    EXPECT_EQ(january.allKeys(), billRowKeys(january.allBills())) << bill->name();
  }
}

TEST_F(BillListModelTest, SearchOfPlainNamesFindsWhatTheFullFoldingFinds) {
  auto profile = addProfile();
  for (const char* name : {"IRMAK", "\u0131rmak", "irmak", "\u0130zmir", "Rent", "RENT 2", "Stra\u00dfe", "STRASSE"}) {
    addBill(profile, name, 1);
  }
  struct Case {
    const char* locale;
    const char* search;
  };
  for (const Case& c : {Case{"en_US", "i"}, Case{"en_US", "IR"}, Case{"tr_TR", "i"}, Case{"tr_TR", "IR"},
                        Case{"tr_TR", "\u0131r"}, Case{"de_DE", "ss"}, Case{"de_DE", "rent"}}) {
    platform::Locale::setCurrent(c.locale);
    BillListModel model;
    EXPECT_EQ(kept(model, profile, c.search), computed(*profile, c.search)) << c.locale << ", search \"" << c.search << "\"";
  }
  platform::Locale::setCurrent("");
}

// Once the list is shown, the search keys are laid out ahead of the first letter; a search
// of them must find what the full computation finds, whole names and name ends included and no
// match made of one name's end and the next one's start, and every kind of change after the
// layout must be seen by the next search. Every bill here falls due monthly, so a month's rows
// are the whole list in the order laid out, and must follow each change as well.
TEST_F(BillListModelTest, SearchesAfterTheListIsShownFindWhatAFullComputationFinds) {
  auto profile = addProfile();
  auto flat = addCategory(profile, "Flat");
  for (const char* name : {"Rent", "rent", "Tram", "", "\u00d6l", "Strom", "Rent", "tr"}) addBill(profile, name, 1, flat);
  const std::vector<std::string> searches{"rent", "nt", "t", "TR", "\u00f6l", "ntr", std::string("t\0r", 3), "x"};
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes{
      {"nothing", [] {}},
      {"a rename", [&] { profile->bills().value()[1]->setName("Rental"); }},
      {"a bill added", [&] { addBill(profile, "Entry", 2); }},
      {"a bill deleted", [&] { context().deleteModel(profile->bills().value()[0]); }},
      {"another order", [&] { profile->setBillSortType(BillSortType::costReversed); }},
      {"an id shared", [&] { profile->bills().value()[2]->setId(profile->bills().value()[3]->id()); }},
      {"another grouping", [&] { profile->setCollectionFilterType(CollectionFilterType::category); }},
      {"another locale", [&] { platform::Locale::setCurrent("tr_TR"); }},
  };
  BillListModel model;
  for (const Change& change : changes) {
    ASSERT_EQ(kept(model, profile, ""), computed(*profile, "")) << "after " << change.what;
    platform::MainLoop::drain();  // the list shown: the keys are laid out
    ASSERT_EQ(keptMonth(model.monthRows(profile, 4)), computedMonth(*profile, 4)) << "before " << change.what;
    change.apply();
    for (const std::string& search : searches) {
      ASSERT_EQ(kept(model, profile, search), computed(*profile, search))
          << "after " << change.what << ", search \"" << search << "\"";
    }
    ASSERT_EQ(keptMonth(model.monthRows(profile, 4)), computedMonth(*profile, 4)) << "after " << change.what;
  }
  platform::Locale::setCurrent("");
}

// A change the model applies in place keeps every other section's rows as they were shared.
TEST_F(BillListModelTest, SectionsAnEditLeftAloneKeepTheirSharedRows) {
  auto profile = addProfile();
  auto flat = addCategory(profile, "Flat");
  auto car = addCategory(profile, "Car");
  auto rent = addBill(profile, "Rent", 900, flat);
  addBill(profile, "Power", 40, flat);
  addBill(profile, "Fuel", 60, car);
  profile->setCollectionFilterType(CollectionFilterType::category);
  BillListModel model;
  auto before = model.content(profile, "");
  ASSERT_EQ(before->groups.size(), 2u);  // Car, Flat

  rent->setName("Bread");
  auto renamed = model.content(profile, "");
  EXPECT_EQ(model.lastUpdate(), BillListModel::LastUpdate::incremental);
  EXPECT_EQ(renamed->groups[0].bills, before->groups[0].bills) << "Car did not change";
  EXPECT_EQ(names(renamed->groups[1].allBills()), (std::vector<std::string>{"Bread", "Power"}));

  rent->setCost(901);  // the order is by name: nothing moves
  auto repriced = model.content(profile, "");
  EXPECT_EQ(repriced->groups[1].bills, renamed->groups[1].bills) << "Flat came out the same";
  EXPECT_EQ(repriced->groups[1].keys, renamed->groups[1].keys);
  EXPECT_EQ(repriced->groups[1].ids, renamed->groups[1].ids);

  // The editor's save sets every field again, most of them as they were: the months' rows
  // (a month's block is moved for a bill that comes or goes) stay as they were shared.
  const BillRowGroup month = model.monthRows(profile, 0);
  ASSERT_FALSE(month.bills->empty());
  rent->setName(rent->name());
  rent->setCost(902);
  rent->setOccurring(rent->occurring());
  rent->setQuarterly(rent->quarterly());
  rent->setYearly(rent->yearly());
  rent->setCategory(rent->category());
  auto saved = model.content(profile, "");
  EXPECT_EQ(model.lastUpdate(), BillListModel::LastUpdate::incremental);
  EXPECT_EQ(saved->groups[1].bills, repriced->groups[1].bills);
  const BillRowGroup monthAfter = model.monthRows(profile, 0);
  EXPECT_TRUE(monthAfter.bills == month.bills && monthAfter.positions == month.positions)
      << "a save that moved no bill kept the month's rows";

  // A new id in the same turn as a full sort that leaves the rows where they were.
  rent->setId(platform::UUID::random());
  profile->setBillSortType(BillSortType::name);
  auto reidentified = model.content(profile, "");
  EXPECT_EQ(model.lastUpdate(), BillListModel::LastUpdate::full);
  EXPECT_EQ(reidentified->groups[1].allKeys(), billRowKeys(reidentified->groups[1].allBills()));
}

// A search's results name their rows by place in the whole order and share its bills, so two
// searches share one block; results still held when the order is laid out again keep showing
// the rows they found, with their keys.
TEST_F(BillListModelTest, SearchResultsShareTheOrderAndOutliveItsNextLayout) {
  auto profile = addProfile();
  profile->setBillSortType(BillSortType::name);
  auto tram = addBill(profile, "Tram", 2);
  addBill(profile, "Rent", 1);
  addBill(profile, "Strom", 3);
  BillListModel model;
  model.content(profile, "");
  platform::MainLoop::drain();  // the list shown: the keys are laid out

  const auto byR = model.content(profile, "r");
  const auto byM = model.content(profile, "m");
  const BillRowGroup& found = byR->groups.front();
  EXPECT_EQ(found.bills, byM->groups.front().bills) << "both searches share the order's rows";
  EXPECT_EQ(names(found.allBills()), (std::vector<std::string>{"Rent", "Strom", "Tram"}));
  EXPECT_EQ(names(byM->groups.front().allBills()), (std::vector<std::string>{"Strom", "Tram"}));
  const BillList rows = found.allBills();
  const std::vector<std::string> keys = found.allKeys();

  tram->setName("Bus");
  addBill(profile, "Rates", 4);
  model.content(profile, "");
  platform::MainLoop::drain();
  EXPECT_EQ(names(model.content(profile, "r")->groups.front().allBills()), (std::vector<std::string>{"Rates", "Rent", "Strom"}));
  EXPECT_NE(model.content(profile, "r")->groups.front().bills, found.bills);
  EXPECT_EQ(found.allBills(), rows) << "the held results are as found";
  EXPECT_EQ(found.bill(2), tram);
  EXPECT_EQ(found.allKeys(), keys);
  EXPECT_EQ(found.key(2), tram->id().uuidString());
}

// A long list's first render gets its sections' sizes and the rows of its first screen in
// order; the whole order follows in idle turns. Whatever comes after the render (a scroll or a
// tap, posted in between; a search or a month asked for in the same turn; a change made
// meanwhile) sees every bill in order.
TEST_F(BillListModelTest, ALongListStartsWithItsFirstScreenAndIsWholeBeforeAnythingElseReadsIt) {
  constexpr std::size_t kScreenRows = 40;
  std::mt19937 random(20261214);
  auto profile = addProfile();
  profile->setCollectionFilterType(CollectionFilterType::category);
  std::vector<std::shared_ptr<CategoryEntity>> categories;
  for (const char* name : {"Tram", "flat", "Car", "Äpfel", "gym", "Zoo"}) categories.push_back(addCategory(profile, name));
  const std::vector<std::string> names{"Rent", "rent", "Äpfel", "Apfel", "Zoo", "gym", "Öl", ""};
  BillList bills;
  for (int i = 0; i < 6000; ++i) {
    // The first category in the order ("Äpfel") holds few bills, so the first screen spans
    // two sections; some bills have none.
    std::shared_ptr<CategoryEntity> category = random() % 7 == 0 ? nullptr : pick(random, categories);
    if (category == categories[3] && random() % 50 != 0) category = categories[1];
    bills.push_back(BillEntity::make({.name = pick(random, names) + std::to_string(random() % 300),
                                      .cost = static_cast<double>(random() % 40),
                                      .category = category}));
  }
  profile->setBills(bills);
  // The first `rows` rows of a content, numbered across its sections as the list numbers them,
  // after its sections and their sizes.
  auto firstRows = [&](const std::vector<std::string>& lines, std::size_t rows) {
    std::vector<std::string> first;
    std::size_t taken = 0;
    for (const std::string& line : lines) {
      const bool header = line.rfind("section ", 0) == 0 || line.rfind("layout ", 0) == 0;
      if (header || taken++ < rows) first.push_back(line);
    }
    return first;
  };
  const std::vector<std::string> whole = computed(*profile, "");

  BillListModel model;
  const auto start = model.content(profile, "");
  std::vector<std::string> sizes;
  for (const BillRowGroup& group : start->groups) sizes.push_back(std::to_string(group.size()));
  const BillListContent full = buildBillListContent(*profile, "");
  std::vector<std::string> fullSizes;
  for (const BillSection& section : full.sections) fullSizes.push_back(std::to_string(section.bills.size()));
  EXPECT_EQ(sizes, fullSizes) << "every section's size";
  ASSERT_EQ(start->groups.size(), start->content.sections.size());
  std::vector<std::string> shown;
  {
    std::vector<BillList> rows;
    std::vector<std::vector<std::string>> keys;
    std::size_t left = kScreenRows;
    for (const BillRowGroup& group : start->groups) {
      rows.emplace_back();
      keys.emplace_back();
      for (std::size_t i = 0; i < group.size() && left > 0; ++i, --left) {
        rows.back().push_back(group.bill(i));
        keys.back().push_back(group.key(i));
      }
    }
    shown = describe(start->content.layout, start->content.sections, rows, keys);
  }
  EXPECT_EQ(shown, firstRows(whole, kScreenRows)) << "the first screen";
  bool read = false;
  afterPostedWork(1, [&] {
    read = true;
    EXPECT_EQ(kept(model, profile, ""), whole) << "an action's turn";
  });
  platform::MainLoop::drain();
  EXPECT_TRUE(read);

  struct Next {
    const char* what;
    std::function<void(BillListModel&)> check;
  };
  const std::vector<Next> nexts{
      {"a search", [&](BillListModel& m) { EXPECT_EQ(kept(m, profile, "rent"), computed(*profile, "rent")); }},
      {"a month", [&](BillListModel& m) { EXPECT_EQ(keptMonth(m.monthRows(profile, 2)), computedMonth(*profile, 2)); }},
      {"a bill added",
       [&](BillListModel& m) {
         addBill(profile, "Aaa", 1, categories[3]);
         platform::MainLoop::drain();
         EXPECT_EQ(kept(m, profile, ""), computed(*profile, ""));
       }},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.what);
    BillListModel straight;
    straight.content(profile, "");
    next.check(straight);
    platform::MainLoop::drain();
    EXPECT_EQ(kept(straight, profile, ""), computed(*profile, ""));
  }
}

// The order of a list long enough to be read and sorted side by side is made in idle slices
// after its first screen. An action that comes between any two of them (a row past the first
// screen read, a search, a month, another order, a bill deleted, renamed or re-priced) gets
// what it gets once the order is whole, and so does every read after it.
TEST_F(BillListModelTest, AnActionBetweenTheSlicesOfAStartGetsWhatItGetsAfterThem) {
  std::mt19937 random(20261215);
  auto profile = addProfile();
  profile->setCollectionFilterType(CollectionFilterType::category);
  std::vector<std::shared_ptr<CategoryEntity>> categories;
  for (const char* name : {"Flat", "car", "Äpfel"}) categories.push_back(addCategory(profile, name));
  const std::vector<std::string> names{"Rent", "rent", "Äpfel", "Apfel", "Zoo", "gym", ""};
  BillList bills;
  for (int i = 0; i < 20000; ++i) {
    auto bill = BillEntity::make({.name = pick(random, names) + std::to_string(random() % 900),
                                  .cost = static_cast<double>(random() % 40),
                                  .category = random() % 5 == 0 ? nullptr : pick(random, categories)});
    if (random() % 3 == 0) {
      bill->setOccurring(OccurringType::yearly);
      bill->setYearly(static_cast<YearlyType>(random() % 12));
    }
    bills.push_back(bill);
  }
  profile->setBills(bills);
  platform::MainLoop::drain();
  const auto anyBill = [&] {
    const BillList now = profile->bills().value();
    return now[random() % now.size()];
  };
  struct Action {
    const char* what;
    std::function<void()> change;
    std::function<std::vector<std::string>(BillListModel&)> read;  // what the action shows
  };
  const auto wholeList = [&](BillListModel& m) { return kept(m, profile, ""); };
  const std::vector<Action> actions{
      {"a row past the first screen", [] {},
       [&](BillListModel& m) {
         const auto content = m.content(profile, "");
         const BillRowGroup& group = content->groups.back();
         return std::vector<std::string>{group.key(group.size() - 1), group.bill(group.size() / 2)->name()};
       }},
      {"a search", [] {}, [&](BillListModel& m) { return kept(m, profile, "pfel1"); }},
      {"a month", [] {}, [&](BillListModel& m) { return keptMonth(m.monthRows(profile, 4)); }},
      {"another order", [&] { profile->setBillSortType(BillSortType::costReversed); }, wholeList},
      {"a bill deleted", [&] { context().deleteModel(anyBill()); }, wholeList},
      {"a bill renamed and re-priced",
       [&] {
         const auto bill = anyBill();
         bill->setName("Aaa renamed");
         bill->setCost(0.5);
       },
       wholeList},
  };
  for (const Action& action : actions) {
    for (int hops : {0, 2, 8}) {
      SCOPED_TRACE(std::string(action.what) + " after " + std::to_string(hops) + " slices");
      BillListModel model;
      (void)model.content(profile, "");  // the first screen
      std::vector<std::string> during;
      afterPostedWork(hops, [&] {
        action.change();
        during = action.read(model);
      });
      platform::MainLoop::drain();
      EXPECT_EQ(during, action.read(model)) << "the action's read, once the order is whole";
      EXPECT_EQ(kept(model, profile, ""), computed(*profile, ""));
      profile->setBillSortType(BillSortType::name);
      platform::MainLoop::drain();
    }
  }
}

}  // namespace
}  // namespace brivel
