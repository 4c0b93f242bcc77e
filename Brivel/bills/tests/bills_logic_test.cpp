// The bills screens' plain logic over a real store: cost text, period mapping, the orders and
// the sort toggle, grouping, search, the list's states and the delete walk.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brivel/bills/bill_deletion.h"
#include "Brivel/bills/bill_entity_add_screen.h"
#include "Brivel/bills/bill_input.h"
#include "Brivel/bills/bill_list_model.h"
#include "Brivel/bills/bill_ordering.h"
#include "platform/foundation/text.h"
#include "Brivel/bills/bill_sections.h"
#include "bills_test_support.h"
#include "platform/ui/observable.h"

namespace brivel {
namespace {

using testing::BillsTest;

// ----- Input -----

// The cost field reads amounts as the page writes them (the reader's own table is with it in
// platform/foundation); here what the editors add to it: a blank field is 0.0, text without an
// amount and amounts past the largest cost are refused, and the page's locale decides.
TEST(BillInput, CostTextReadsAnAmountBlankAsZeroOrNothing) {
  // The cost reader takes its marks from the current locale, so the table below is read under
  // en_US, and the locale is reset to empty at the end so later tests do not inherit it.
  platform::Locale::setCurrent("en_US");
  struct Case {
    std::string text;
    std::optional<double> cost;
  };
  // Each case pairs field text with what costFromText should give: the amount, 0.0 for blank text,
  // or nullopt when refused. The cases bound the accepted range between 1e15 and 1e16, and they
  // refuse more than two decimals in the value itself rather than in the typed digits: "125e-3" is
  // 0.125 and refused, while "12.3e-1" is 1.23 and "1.250e1" is 12.5, both accepted.
  const std::vector<Case> cases{
      {"1,000", 1000.0},    {"2,500.75", 2500.75}, {"$12", 12.0},       {"12 EUR", 12.0},   {" 12", 12.0},
      {"12,5", 12.5},       {"12.5", 12.5},        {"1.234,50", 1234.5}, {"1e3", 1000.0},   {"-4", -4.0},
      {"", 0.0},            {"  ", 0.0},           {"abc", std::nullopt}, {"12abc", std::nullopt},
      {"nan", std::nullopt}, {"-inf", std::nullopt}, {"1e15", 1e15},    {"1e16", std::nullopt},
      {"-1e308", std::nullopt}, {std::string("1\0", 2), std::nullopt}, {"12.34", 12.34},
      {"12.345", std::nullopt}, {"125e-3", std::nullopt}, {"12.3e-1", 1.23}, {"1.250e1", 12.5},
  };
  // The text is streamed into the failure message so a failing row names its own input.
  for (const auto& c : cases) EXPECT_EQ(costFromText(c.text), c.cost) << "text: \"" << c.text << "\"";

  // Under de_DE the period groups and the comma marks decimals, so "1,000" is one and "1.000" is a
  // thousand, while the test expects "12.5" still to read as 12.5.
  platform::Locale::setCurrent("de_DE");
  EXPECT_EQ(costFromText("1.000"), 1000.0);
  EXPECT_EQ(costFromText("1,000"), 1.0);
  EXPECT_EQ(costFromText("12.5"), 12.5);
  // A field still showing the cost it was filled with stands for that cost, as stored.
  EXPECT_EQ(costFromText("12,345", 12.345), 12.345);
  // The second argument is the cost the field was filled with. Text equal to what that cost shows
  // as reads back as it, past the two-decimal rule (12.345) and past the largest cost (1e21).
  EXPECT_EQ(costFromText("1000000000000000000000,0", 1e21), 1e21);
  // Text that differs from the stored cost's own text is read as typed, so "12,3" gives 12.3 and
  // not the stored 12.345.
  EXPECT_EQ(costFromText("12,3", 12.345), 12.3);
  // Matching the stored value is not enough: "1e21" is not the text the field shows for 1e21 (the
  // plain digits), so the ordinary limits apply and it is refused.
  EXPECT_EQ(costFromText("1e21", 1e21), std::nullopt);
  platform::Locale::setCurrent("");
}

// costFieldText writes the shortest digits that give the value back, with at least one decimal
// ("10.0"), no exponent (1e21 in full, 1.5e-5 as 0,000015) and the locale's decimal mark.
TEST(BillInput, StoredCostShowsAsShortestTextWithTheLocalesMark) {
  platform::Locale::setCurrent("en_US");
  EXPECT_EQ(costFieldText(10), "10.0");
  EXPECT_EQ(costFieldText(12.5), "12.5");
  EXPECT_EQ(costFieldText(0.1), "0.1");
  EXPECT_EQ(costFieldText(1e21), "1000000000000000000000.0");
  platform::Locale::setCurrent("de_DE");
  EXPECT_EQ(costFieldText(12.345), "12,345");
  EXPECT_EQ(costFieldText(1.5e-5), "0,000015");
  platform::Locale::setCurrent("");
}

// What the editors write into a cost or salary field reads as the same value in every locale
// ICU knows, so that the field shows what is stored, and an update without typing saves it.
// Stored costs may have three decimals or more (earlier versions, the legacy import).
TEST(BillInput, StoredCostsReadBackFromTheirFieldTextInEveryLocale) {
  // The values mix three-decimal costs, a negative, kLargestCost and 1e21, which lies past it and
  // is accepted only through the stored-cost path.
  const double values[] = {0.001, 0.125, 12.345, 999.999, 1e6, 1234.5, -0.5, kLargestCost, 1e21};
  int32_t count = 0;
  // ICU reports every locale it has data for; requiring more than 100 makes sure the loop really
  // runs over a wide set and not a stub list.
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  ASSERT_GT(count, 100);
  std::vector<std::string> misread;
  for (int32_t i = 0; i < count; ++i) {
    platform::Locale::setCurrent(locales[i].getName());
    for (const double value : values) {
      const std::string text = costFieldText(value);
      // Both readers must give back the exact double: the plain platform reader, and costFromText
      // given the value the field was filled with. Exact comparison is intended, since the text is
      // meant to round-trip.
      if (platform::readAmount(text) != value || costFromText(text, value) != value) {
        // Misreads are gathered instead of failing at once, so one run reports every locale and
        // value that goes wrong.
        misread.push_back(std::string(locales[i].getName()) + ": \"" + text + '"');
      }
    }
  }
  platform::Locale::setCurrent("");
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when the vector has at least one entry.
  EXPECT_TRUE(misread.empty()) << misread.size() << " misread, first " << misread.front();
}

// Indices are zero-based picker positions: occurring 0, 1 and 2 choose monthly, quarterly and
// yearly, and 7 falls back to monthly. Only the chosen type's own index is used; the other part
// stays nullopt. Out-of-range quarter (7) and month (12, -1) indices fall back to quarter1 and
// january.
TEST(BillInput, PickerIndicesMapToOneUsedPeriod) {
  struct Case {
    std::int64_t occurring, quarter, month;
    BillPeriod period;
  };
  const std::vector<Case> cases{
      {0, 2, 5, {OccurringType::monthly, std::nullopt, std::nullopt}},
      {1, 2, 5, {OccurringType::quarterly, QuarterType::quarter3, std::nullopt}},
      {1, 1, 0, {OccurringType::quarterly, QuarterType::quarter2, std::nullopt}},
      {1, 7, 0, {OccurringType::quarterly, QuarterType::quarter1, std::nullopt}},
      {2, 2, 11, {OccurringType::yearly, std::nullopt, YearlyType::december}},
      {2, 2, 12, {OccurringType::yearly, std::nullopt, YearlyType::january}},
      {2, 0, -1, {OccurringType::yearly, std::nullopt, YearlyType::january}},
      {7, 1, 3, {OccurringType::monthly, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(billPeriodFromIndices(c.occurring, c.quarter, c.month), c.period)
        << c.occurring << "/" << c.quarter << "/" << c.month;
  }
}

// The note survives only with its switch on and only when something is left after trimming spaces
// and newlines. isBlankName uses the same whitespace rule, so a name with a leading space is not
// blank.
TEST(BillInput, NoteIsKeptTrimmedOnlyWhileSwitchedOnAndNotBlank) {
  EXPECT_EQ(noteFromInput(true, "  hi \n"), "hi");
  EXPECT_EQ(noteFromInput(true, " \n  "), std::nullopt);
  EXPECT_EQ(noteFromInput(false, "hi"), std::nullopt);
  EXPECT_TRUE(isBlankName(" \n "));
  EXPECT_FALSE(isBlankName(" Rent"));
}

// ----- Orders -----

class BillOrderTest : public BillsTest {};

// The expected timestamp order follows the last addBill argument from largest to smallest (40, 30,
// 20, 10). In every order, ties keep stored order in both directions: reversed orders flip the key
// but not rent before Rent by name, or Rent before car by cost.
TEST_F(BillOrderTest, EachBillOrderIsStableForEqualKeysInBothDirections) {
  auto profile = addProfile();
  // Stored order: rent, Rent, car, bike; rent/Rent equal by name, car/Rent equal by cost.
  addBill(profile, "rent", 10, nullptr, nullptr, 30);
  addBill(profile, "Rent", 20, nullptr, nullptr, 20);
  addBill(profile, "car", 20, nullptr, nullptr, 40);
  addBill(profile, "bike", 5, nullptr, nullptr, 10);
  struct Case {
    BillSortType sort;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases{
      {BillSortType::name, {"bike", "car", "rent", "Rent"}},
      {BillSortType::nameReversed, {"rent", "Rent", "car", "bike"}},
      {BillSortType::cost, {"bike", "rent", "Rent", "car"}},
      {BillSortType::costReversed, {"Rent", "car", "rent", "bike"}},
      {BillSortType::timestamp, {"car", "rent", "Rent", "bike"}},
      {BillSortType::timestampReversed, {"bike", "Rent", "rent", "car"}},
  };
  for (const auto& c : cases) {
    // rawValue puts the enum's number in the message, naming the failing sort.
    EXPECT_EQ(names(sortedBills(*profile->bills(), c.sort)), c.order) << "sort " << rawValue(c.sort);
    // The predicate agrees with the sort.
    profile->setBillSortType(c.sort);
    auto sorted = sortedBills(*profile->bills(), c.sort);
    // For each adjacent pair, the later bill must never be ordered before the earlier one. Equal
    // keys give false both ways, which is what keeps ties stable.
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_FALSE(billOrder(*sorted[i], *sorted[i - 1], *profile));
  }
}

// Colours and account numbers compare as text, so "appleRed" precedes "sonicBlue" and "10"
// precedes "9". In the reversed orders b and c, which tie on both keys, keep their stored order.
TEST_F(BillOrderTest, AccountsSortColoursAndNumbersAsPlainText) {
  auto profile = addProfile();
  auto nine = addAccount(profile, "b", "sonicBlue", "9");
  auto ten = addAccount(profile, "A", "appleRed", "10");
  auto same = addAccount(profile, "c", "sonicBlue", "9");
  auto accountNames = [](const BankAccountList& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a->name());
    return out;
  };
  const auto accounts = *profile->bankAccounts();
  EXPECT_EQ(accountNames(sortedBankAccounts(accounts, BankAccountSortType::color)), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(accountNames(sortedBankAccounts(accounts, BankAccountSortType::colorReversed)),
            (std::vector<std::string>{"b", "c", "A"}));
  EXPECT_EQ(accountNames(sortedBankAccounts(accounts, BankAccountSortType::number)), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(accountNames(sortedBankAccounts(accounts, BankAccountSortType::numberReversed)),
            (std::vector<std::string>{"b", "c", "A"}));
  // bankAccountChoices takes no sort argument, and for these accounts it lists them as A, b, c.
  EXPECT_EQ(accountNames(bankAccountChoices(accounts)), (std::vector<std::string>{"A", "b", "c"}));
  profile->setBankAccountSortType(BankAccountSortType::number);
  // Under the number order "10" comes before "9" as text, and nine and same share "9", so neither
  // is ordered before the other.
  EXPECT_TRUE(bankAccountOrder(*ten, *nine, *profile));
  EXPECT_FALSE(bankAccountOrder(*nine, *same, *profile));
  EXPECT_FALSE(bankAccountOrder(*same, *nine, *profile));
}

// Choices come in name order without regard to case, so both spellings of alpha precede beta, and
// equal names keep insertion order (Alpha before alpha). A profile with no category list gives no
// choices.
TEST_F(BillOrderTest, CategoryChoicesKeepStoredOrderOfEqualNames) {
  auto profile = addProfile();
  addCategory(profile, "beta");
  auto upper = addCategory(profile, "Alpha");
  auto lower = addCategory(profile, "alpha");
  auto choices = categoryChoices(profile->categories());
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0], upper);
  EXPECT_EQ(choices[1], lower);
  EXPECT_TRUE(categoryChoices(std::nullopt).empty());
}

// nextSortValue(current, tapped) reverses the active key when it is tapped again and starts any
// other key ascending. sortEntryImage adds the arrow badge only to the active key's entry: up for
// ascending, down for reversed.
TEST(SortMenuRules, ToggleReversesTheActiveKeyAndStartsOthersAscending) {
  EXPECT_EQ(nextSortValue(BillSortType::name, BillSortType::name), BillSortType::nameReversed);
  EXPECT_EQ(nextSortValue(BillSortType::nameReversed, BillSortType::name), BillSortType::name);
  EXPECT_EQ(nextSortValue(BillSortType::nameReversed, BillSortType::cost), BillSortType::cost);
  EXPECT_EQ(nextSortValue(BankAccountSortType::timestamp, BankAccountSortType::timestamp),
            BankAccountSortType::timestampReversed);
  EXPECT_EQ(sortEntryImage("envelope", BillSortType::name, BillSortType::name), "envelope.badge.arrow.up");
  EXPECT_EQ(sortEntryImage("envelope", BillSortType::nameReversed, BillSortType::name), "envelope.badge.arrow.down");
  EXPECT_EQ(sortEntryImage("clock", BillSortType::nameReversed, BillSortType::timestamp), "clock");
  EXPECT_EQ(sortEntryImage("clock", BillSortType::cost, BillSortType::name), "clock") << "cost is not nameReversed";
}

// ----- Sections and search -----

class BillSectionsTest : public BillsTest {};

// A null profile, a profile with an empty bill list and one with bills give the three states. The
// profile made with std::nullopt as its second argument is expected to count as filled.
TEST_F(BillSectionsTest, ListStateFollowsSelectionAndBillList) {
  EXPECT_EQ(collectionListState(nullptr), CollectionListState::noProfile);
  auto empty = addProfile("Empty");
  EXPECT_EQ(collectionListState(empty), CollectionListState::emptyProfile);
  auto absent = addProfile("Absent", std::nullopt);
  EXPECT_EQ(collectionListState(absent), CollectionListState::filledProfile);
  addBill(empty, "Rent", 1);
  EXPECT_EQ(collectionListState(empty), CollectionListState::filledProfile);
}

// Grouping by bank account makes sections only for accounts that hold bills, so "Empty" has none.
// Sections follow the account order (nameReversed: Savings, then Giro), bills inside a section
// follow the bill order (Bike, Rent), and a trailing uncategorized section holds the bill without
// an account.
TEST_F(BillSectionsTest, BankAccountGroupingKeepsAccountsWithBillsAndClosesWithUncategorized) {
  auto profile = addProfile();
  auto giro = addAccount(profile, "Giro");
  addAccount(profile, "Empty");
  auto savings = addAccount(profile, "Savings");
  addBill(profile, "Rent", 900, nullptr, giro);
  addBill(profile, "Car", 100, nullptr, savings);
  addBill(profile, "Bike", 10, nullptr, giro);
  addBill(profile, "Tax", 50);
  profile->setCollectionFilterType(CollectionFilterType::bankAccount);
  profile->setBankAccountSortType(BankAccountSortType::nameReversed);

  auto content = buildBillListContent(*profile, "");
  ASSERT_EQ(content.layout, BillListLayout::bankAccountSections);
  ASSERT_EQ(content.sections.size(), 3u);
  EXPECT_EQ(content.sections[0].bankAccount, savings);
  EXPECT_EQ(content.sections[1].bankAccount, giro);
  EXPECT_EQ(names(content.sections[1].bills), (std::vector<std::string>{"Bike", "Rent"}));
  EXPECT_TRUE(content.sections[2].isUncategorized);
  EXPECT_EQ(names(content.sections[2].bills), (std::vector<std::string>{"Tax"}));

  // Every bill linked: no uncategorized section.
  profile->setBills(BillList{content.sections[0].bills[0], content.sections[1].bills[0]});
  content = buildBillListContent(*profile, "");
  EXPECT_FALSE(content.sections.back().isUncategorized);
}

// The category "Home" has no bills and gets no section, so both unlinked bills land in the single
// uncategorized section. With grouping off the layout is a flat row list, in bill order (a, b)
// rather than insertion order (b, a).
TEST_F(BillSectionsTest, CategoryGroupingWithoutLinksHasOnlyUncategorizedAndOffHasRowsOnly) {
  auto profile = addProfile();
  addCategory(profile, "Home");
  addBill(profile, "b", 1);
  addBill(profile, "a", 2);
  profile->setCollectionFilterType(CollectionFilterType::category);
  auto content = buildBillListContent(*profile, "");
  ASSERT_EQ(content.sections.size(), 1u) << "a category whose bill list is empty gets no section";
  EXPECT_TRUE(content.sections[0].isUncategorized);

  profile->setCollectionFilterType(CollectionFilterType::off);
  content = buildBillListContent(*profile, "");
  EXPECT_EQ(content.layout, BillListLayout::allBills);
  EXPECT_TRUE(content.sections.empty());
  EXPECT_EQ(names(content.rows), (std::vector<std::string>{"a", "b"}));
}

// Search is a case-insensitive substring match on the untrimmed text: " rent" matches only "Car
// rental", and accents count, so "cafe" misses "Café". Results follow the bill order, which is
// costReversed here, so Rent (900) comes before Car rental (50).
TEST_F(BillSectionsTest, SearchMatchesUntrimmedTextCaseInsensitivelyInBillOrder) {
  auto profile = addProfile();
  addBill(profile, "Rent", 900);
  addBill(profile, "Car rental", 50);
  addBill(profile, "Café", 5);
  profile->setCollectionFilterType(CollectionFilterType::category);
  profile->setBillSortType(BillSortType::costReversed);
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases{
      {"RENT", {"Rent", "Car rental"}},
      {" rent", {"Car rental"}},
      {"cafe", {}},
      {"café", {"Café"}},
  };
  for (const auto& c : cases) {
    auto content = buildBillListContent(*profile, c.text);
    EXPECT_EQ(content.layout, BillListLayout::searchResults) << c.text;
    EXPECT_EQ(names(content.rows), c.found) << "search \"" << c.text << "\"";
  }
  // Text made only of whitespace is not a search, so the profile's category layout shows instead
  // of search results.
  EXPECT_FALSE(isSearching("  \n"));
  EXPECT_EQ(buildBillListContent(*profile, "   ").layout, BillListLayout::categorySections);
}

// The kept list model answers what buildBillListContent answers, before and after each kind
// of change it must notice, and tells the screens to render again when it drops its content.
TEST_F(BillSectionsTest, KeptListModelFollowsEveryChangeTheListDependsOn) {
  auto profile = addProfile();
  // The categories are stored as Flat, then Car, so their stored order differs from their name
  // order and section ordering is actually exercised.
  auto car = std::make_shared<CategoryEntity>();
  car->setName("Car");
  auto flat = std::make_shared<CategoryEntity>();
  flat->setName("Flat");
  profile->setCategories(CategoryList{flat, car});
  auto rent = addBill(profile, "Rent", 900, flat);
  auto fuel = addBill(profile, "fuel", 60, car);
  addBill(profile, "Gym", 20);
  addBill(profile, "Äpfel", 5, car);
  profile->setCollectionFilterType(CollectionFilterType::category);
  BillListModel model;
  int notices = 0;
  // The observer counts every change notice; each change below must raise the count. The token is
  // removed at the end because the lambda captures notices by reference.
  auto token = platform::ui::addAnyChangeObserver([&] { ++notices; });

  // Sections as names, each section's rows as names, for one search text.
  auto shape = [this](const BillListContent& content, const std::vector<BillList>& rows) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& section = i < content.sections.size() ? content.sections[i] : BillSection{};
      out.push_back(section.isUncategorized ? "-" : section.category ? section.category->name() : "rows");
      for (const auto& name : names(rows[i])) out.push_back(name);
    }
    return out;
  };
  // Compares the model's kept content with a fresh buildBillListContent for one search text: the
  // layout, the sections with their rows, each group's row keys, and the list state.
  auto expectSame = [&](const std::string& search, const char* after) {
    auto kept = model.content(profile, search);
    std::vector<BillList> keptRows;
    for (const auto& group : kept->groups) keptRows.push_back(group.allBills());
    const auto fresh = buildBillListContent(*profile, search);
    std::vector<BillList> freshRows;
    // Layouts without sections carry their bills in rows, so they form a single group that matches
    // the model's single group.
    if (fresh.sections.empty()) {
      freshRows.push_back(fresh.rows);
    } else {
      for (const auto& section : fresh.sections) freshRows.push_back(section.bills);
    }
    EXPECT_EQ(kept->content.layout, fresh.layout) << after;
    EXPECT_EQ(shape(kept->content, keptRows), shape(fresh, freshRows)) << after << ", search \"" << search << "\"";
    // A kept group's keys must equal billRowKeys of its bills, so row identities stay in step with
    // the rows shown.
    for (std::size_t i = 0; i < kept->groups.size(); ++i) EXPECT_EQ(kept->groups[i].allKeys(), billRowKeys(keptRows[i]));
    EXPECT_EQ(model.listState(profile), collectionListState(profile)) << after;
  };
  auto check = [&](const char* after) {
    // The four texts cover no search, a lowercase match, an uppercase one and a non-ASCII one.
    for (const std::string search : {"", "e", "F", "äp"}) expectSame(search, after);
  };

  check("first");
  // A second call with nothing changed must return the very same kept object, which is what shows
  // the model keeps its content instead of rebuilding.
  const auto first = model.content(profile, "");
  EXPECT_EQ(model.content(profile, ""), first) << "kept while nothing changed";

  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // Each change touches one input the list depends on: a bill's name, category, cost or id, the
  // sort, a category's name, the grouping, or the set of bills.
  const std::vector<Change> changes{
      {"a bill renamed", [&] { fuel->setName("Zest"); }},
      {"a bill moved to another category", [&] { rent->setCategory(car); }},
      {"a cost changed under the cost order", [&] {
         profile->setBillSortType(BillSortType::costReversed);
         fuel->setCost(1000);
       }},
      {"the order reversed", [&] { profile->setBillSortType(BillSortType::nameReversed); }},
      {"a category renamed under the name order", [&] { car->setName("Boat"); }},
      {"the grouping switched off", [&] { profile->setCollectionFilterType(CollectionFilterType::off); }},
      {"a bill added", [&] { addBill(profile, "Bread", 3, flat); }},
      {"a bill given another id right after a computation", [&] {
         // The content is computed right after the cost change, so only the id change that follows
         // is left unseen and must make the model rebuild on its own.
         fuel->setCost(61);
         model.content(profile, "");
         fuel->setId(platform::UUID::random());
       }},
      {"a bill removed", [&] {
         BillList bills = *profile->bills();
         bills.erase(bills.begin());
         profile->setBills(bills);
       }},
  };
  for (const auto& change : changes) {
    const int before = notices;
    // Content is computed before every change so the model holds something to drop. The notice
    // count must then rise, because dropping content is what tells the screens to render again.
    model.content(profile, "");
    change.apply();
    EXPECT_GT(notices, before) << change.what << ": the screens hear of it";
    check(change.what);
  }
  // A locale change raises no checked notice here, but name order depends on collation, so the
  // kept content must still match a fresh build.
  platform::Locale::setCurrent("sv_SE");  // "Ä" sorts after "Z" in Swedish
  check("the locale changed");
  {
    const int before = notices;
    // Emptying the bill list changes the list state as well, which listState must report like
    // collectionListState.
    profile->setBills(BillList{});
    EXPECT_GT(notices, before) << "emptied: the screens hear of it";
    check("the bills all removed");
  }
  platform::ui::removeAnyChangeObserver(token);
}

// The first occurrence of a key is kept as is, and each repeat gets "#" with its occurrence
// number, so the third "a" becomes "a#3".
TEST(BillRowKeys, RepeatedKeysGetOwnIdentities) {
  EXPECT_EQ(uniqueKeys({"a", "b", "a", "a"}), (std::vector<std::string>{"a", "b", "a#2", "a#3"}));
}

// ----- Deleting -----

class BillDeletionTest : public BillsTest {};

TEST_F(BillDeletionTest, WalkUnlinksFromEveryListAndTheSaveDeletesTheRecord) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto giro = addAccount(profile, "Giro");
  auto before = addBill(profile, "Water", 10, home, giro);
  auto doomed = addBill(profile, "Rent", 900, home, giro);
  auto after = addBill(profile, "Power", 20, home, giro);
  // Saving first makes the bill a stored record, so afterwards the absence of changes shows that
  // the walk saved its delete.
  ASSERT_TRUE(context().save().ok());

  // scheduleBillDeletion returns true once the walk is queued. The removal happens only when the
  // main loop drains, which is why the count is still three before drain.
  ASSERT_TRUE(scheduleBillDeletion(doomed, container_));
  EXPECT_EQ(profile->bills()->size(), 3u) << "the walk waits for the next turn of the main loop";
  platform::MainLoop::drain();

  // The doomed bill leaves the profile, category and account lists alike, and the bills around it
  // keep their order.
  EXPECT_EQ(names(*profile->bills()), (std::vector<std::string>{"Water", "Power"}));
  EXPECT_EQ(names(*home->bills()), (std::vector<std::string>{"Water", "Power"}));
  EXPECT_EQ(names(*giro->bills()), (std::vector<std::string>{"Water", "Power"}));
  EXPECT_FALSE(context().hasChanges()) << "the delete saved";
  for (const auto& stored : context().fetch<BillEntity>()) EXPECT_NE(stored, doomed);
  EXPECT_EQ(context().fetch<BillEntity>().size(), 2u);
}

// Bills are matched by id: another bill with the deleted bill's id leaves the lists with it,
// wherever it is listed, and the bills around them keep their order. The profile's figures
// keep each bill's id, so the match holds whether they were read before or after the twin took
// the id, or never.
TEST_F(BillDeletionTest, EveryBillWithTheIdLeavesEveryListItIsIn) {
  // Bills added this way count monthly, so the yearly figure is 12 × (10 + 900 + 20 + 30) for the
  // four bills with their own ids plus 12 × 900 for the twin, 22320 in all. The three cases read
  // it at no point, after the id change, or before it.
  enum class Figures { neverRead, readAfterTheIds, readBeforeTheTwinTookTheId };
  for (const Figures figures : {Figures::neverRead, Figures::readAfterTheIds, Figures::readBeforeTheTwinTookTheId}) {
    SCOPED_TRACE(static_cast<int>(figures));
    auto profile = addProfile();
    auto home = addCategory(profile, "Home");
    auto car = addCategory(profile, "Car");
    auto giro = addAccount(profile, "Giro");
    auto first = addBill(profile, "Water", 10, home, giro);
    auto doomed = addBill(profile, "Rent", 900, home, giro);
    auto middle = addBill(profile, "Power", 20, car, giro);
    auto twin = addBill(profile, "Rent again", 900, car);
    auto last = addBill(profile, "Gas", 30, car, giro);
    if (figures == Figures::readBeforeTheTwinTookTheId) {
      EXPECT_EQ(profile->costPerYear(), 12 * 960 + 12 * 900.0);
    }
    // The twin sits only in Car, with no account, and takes the doomed bill's id.
    twin->setId(doomed->id());
    if (figures == Figures::readAfterTheIds) {
      EXPECT_EQ(profile->costPerYear(), 12 * 960 + 12 * 900.0);
    }
    ASSERT_TRUE(context().save().ok());

    // removeBillFromProfileLists works at once, without the main loop, and drops every bill with
    // the doomed id from each list. Both bills lose their profile link, while a bill with its own
    // id, such as middle, keeps it.
    removeBillFromProfileLists(*doomed, *profile);
    EXPECT_EQ(names(*profile->bills()), (std::vector<std::string>{"Water", "Power", "Gas"}));
    EXPECT_EQ(names(*home->bills()), (std::vector<std::string>{"Water"}));
    EXPECT_EQ(names(*car->bills()), (std::vector<std::string>{"Power", "Gas"}));
    EXPECT_EQ(names(*giro->bills()), (std::vector<std::string>{"Water", "Power", "Gas"}));
    EXPECT_EQ(doomed->profile(), nullptr);
    EXPECT_EQ(twin->profile(), nullptr);
    EXPECT_EQ(middle->profile(), profile);
    // Only Water, Power and Gas remain, 10 + 20 + 30 = 60 a month, so the figure is 12 × 60 = 720.
    EXPECT_EQ(profile->costPerYear(), 12 * 60.0) << "the figures leave both out";
    const std::size_t stored = context().fetch<BillEntity>().size();
    ASSERT_TRUE(context().save().ok());
    // Saving deletes both records, the doomed bill and its twin, so the store holds two fewer
    // bills.
    EXPECT_EQ(context().fetch<BillEntity>().size(), stored - 2);
  }
}

// An add and a delete on a store as a launch reads it: the lists in memory and the rows saved
// hold exactly the bills they should, in order. The bills with the deleted bill's id leave every
// list of the profile's categories and accounts, also a bill of another profile filed under one
// of them, whether the profile's figures know the ids or not; a bill in no category stays.
TEST_F(BillDeletionTest, AddThenDeleteAfterALaunchLeaveTheListsAndTheStoredRowsExact) {
  enum class Store { figuresRead, figuresNeverRead, anotherProfilesTwinInACategory };
  for (const Store store : {Store::figuresRead, Store::figuresNeverRead, Store::anotherProfilesTwinInACategory}) {
    SCOPED_TRACE(static_cast<int>(store));
    // Profiles from the previous pass are deleted and saved away, so each pass starts from an
    // empty store.
    for (const auto& profile : context().fetch<ProfileEntity>()) context().deleteModel(profile);
    ASSERT_TRUE(context().save().ok());
    {
      auto profile = addProfile();
      auto home = addCategory(profile, "Home");
      auto car = addCategory(profile, "Car");
      auto giro = addAccount(profile, "Giro");
      auto cash = addAccount(profile, "Cash");
      addBill(profile, "Water", 10, home, giro);
      auto doomed = addBill(profile, "Rent", 900, home, giro);
      addBill(profile, "Loose", 5);
      addBill(profile, "Power", 20, car, cash);
      // The twin lies in Car and Cash, lists the doomed bill is not in, so matching by id has to
      // reach those lists too.
      addBill(profile, "Rent twin", 900, car, cash)->setId(doomed->id());
      addBill(profile, "Gas", 30, car, giro);
      if (store == Store::anotherProfilesTwinInACategory) {
        auto other = addProfile("Other");
        // This bill belongs to another profile but is filed under this profile's Home category; it
        // takes the doomed id and must leave Home's list.
        addBill(other, "Rent elsewhere", 900, home)->setId(doomed->id());
        addBill(other, "Kept elsewhere", 1, home);
      }
      ASSERT_TRUE(context().save().ok());
    }
    // openObjects reads the store afresh the way a launch does, so every object is fetched again.
    // The profile made by addProfile() without a name is found under "Home".
    openObjects();
    std::shared_ptr<ProfileEntity> profile;
    for (const auto& found : context().fetch<ProfileEntity>()) {
      if (found->name() == "Home") profile = found;
    }
    ASSERT_NE(profile, nullptr);
    // Dereferences find_if's result without checking it, so every name passed must exist in the
    // list.
    const auto named = [](const auto& list, const std::string& name) {
      return *std::find_if(list.begin(), list.end(), [&](const auto& item) { return item->name() == name; });
    };
    auto home = named(*profile->categories(), "Home");
    auto car = named(*profile->categories(), "Car");
    auto giro = named(*profile->bankAccounts(), "Giro");
    auto cash = named(*profile->bankAccounts(), "Cash");
    if (store != Store::figuresNeverRead) {
      // All six bills are monthly: 12 × (10 + 900 + 5 + 20 + 900 + 30) = 22380.
      EXPECT_EQ(profile->costPerYear(), 12.0 * (10 + 900 + 5 + 20 + 900 + 30));
    }

    BillFormViewModel form;
    form.name = "Bread";
    form.cost = "3";
    form.connectCategory = true;
    form.pickedCategory = car;
    // The form adds Bread under Car; it is saved before the delete so the delete runs on a store
    // holding the new bill.
    auto bread = addBillFromForm(form, profile);
    ASSERT_NE(bread, nullptr);
    ASSERT_TRUE(context().save().ok());
    removeBillFromProfileLists(*named(*profile->bills(), "Rent"), *profile);

    // Expected after removing Rent: both bills with its id are gone and Bread comes last in the
    // profile and Car lists.
    const std::vector<std::string> bills{"Water", "Loose", "Power", "Gas", "Bread"};
    const std::vector<std::string> inHome{"Water"}, inCar{"Power", "Gas", "Bread"}, inGiro{"Water", "Gas"},
        inCash{"Power"};
    // With the other profile's bills filed under Home, its "Kept elsewhere" stays in Home's list
    // while "Rent elsewhere" leaves it.
    const std::vector<std::string> elsewhere =
        store == Store::anotherProfilesTwinInACategory ? std::vector<std::string>{"Kept elsewhere"} : std::vector<std::string>{};
    // With saved false only the in-memory lists are checked, because the store still holds the
    // deleted rows until the next save.
    const auto check = [&](const std::string& when, bool saved = true) {
      SCOPED_TRACE(when);
      EXPECT_EQ(names(*profile->bills()), bills);
      std::vector<std::string> home_ = inHome;
      home_.insert(home_.end(), elsewhere.begin(), elsewhere.end());
      EXPECT_EQ(names(*home->bills()), home_);
      EXPECT_EQ(names(*car->bills()), inCar);
      EXPECT_EQ(names(*giro->bills()), inGiro);
      EXPECT_EQ(names(*cash->bills()), inCash);
      if (!saved) return;
      std::vector<std::string> stored;
      for (const auto& bill : context().fetch<BillEntity>()) stored.push_back(bill->name());
      std::sort(stored.begin(), stored.end());
      std::vector<std::string> expected = bills;
      expected.insert(expected.end(), elsewhere.begin(), elsewhere.end());
      // The other profile's twin is only taken out of Home's list; its record stays in the store.
      if (store == Store::anotherProfilesTwinInACategory) expected.push_back("Rent elsewhere");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(stored, expected);
    };
    check("after the walk", /*saved=*/false);
    ASSERT_TRUE(context().save().ok());
    check("saved");
    // After a second reopen the old objects belong to the previous read, so the profile and its
    // lists are found again by name.
    openObjects();
    for (const auto& found : context().fetch<ProfileEntity>()) {
      if (found->name() == "Home") profile = found;
    }
    home = named(*profile->categories(), "Home");
    car = named(*profile->categories(), "Car");
    giro = named(*profile->bankAccounts(), "Giro");
    cash = named(*profile->bankAccounts(), "Cash");
    check("read back from the store");
  }
}

// With two profiles, deletes take the bills with the deleted bill's id out of this profile's
// lists alone: the other profile's twins stay in their profile, category and account, as the
// store reads back. Ids edited between two deletes (a bill taking the id of the next one deleted,
// another giving it up) are matched as they are then. Whether the profile's figures were read
// or not.
TEST_F(BillDeletionTest, WithTwoProfilesTheOtherProfilesTwinsStayWhereTheyAre) {
  const auto named = [](const auto& list, const std::string& name) {
    return *std::find_if(list.begin(), list.end(), [&](const auto& item) { return item->name() == name; });
  };
  const auto profileNamed = [&](const std::string& name) {
    return named(context().fetch<ProfileEntity>(), name);
  };
  for (const bool figuresRead : {false, true}) {
    SCOPED_TRACE(figuresRead);
    for (const auto& profile : context().fetch<ProfileEntity>()) context().deleteModel(profile);
    ASSERT_TRUE(context().save().ok());
    {
      auto home = addProfile("Home");
      auto house = addCategory(home, "House");
      auto giro = addAccount(home, "Giro");
      auto other = addProfile("Other");
      auto travel = addCategory(other, "Travel");
      auto cash = addAccount(other, "Cash");
      addBill(home, "Water", 10, house, giro);
      auto rent = addBill(home, "Rent", 900, house, giro);
      auto power = addBill(home, "Power", 20, house, giro);
      addBill(home, "Gas", 30, house, giro);
      // Loose shares Power's id from the start, and the other profile holds twins of Rent and
      // Power under its own category and account.
      addBill(home, "Loose", 5)->setId(power->id());
      addBill(other, "Rent elsewhere", 900, travel, cash)->setId(rent->id());
      addBill(other, "Power elsewhere", 20, travel, cash)->setId(power->id());
      ASSERT_TRUE(context().save().ok());
    }
    openObjects();
    auto home = profileNamed("Home");
    if (figuresRead) {
      EXPECT_EQ(home->costPerYear(), 12.0 * (10 + 900 + 20 + 30 + 5));
    }
    // The first delete takes Rent out of Home's lists only; the other profile's twin with the same
    // id keeps its place.
    ASSERT_TRUE(scheduleBillDeletion(named(*home->bills(), "Rent"), container_));
    platform::MainLoop::drain();
    // Between the deletes, Gas takes Power's id and Loose gives it up, so the second delete
    // removes Power and Gas but leaves Loose, matching ids as they are at that moment.
    const platform::UUID powerId = named(*home->bills(), "Power")->id();
    named(*home->bills(), "Gas")->setId(powerId);
    named(*home->bills(), "Loose")->setId(platform::UUID::random());
    ASSERT_TRUE(scheduleBillDeletion(named(*home->bills(), "Power"), container_));
    platform::MainLoop::drain();
    // Each deferred walk saved its own changes, so nothing is left unsaved after both drains.
    EXPECT_FALSE(context().hasChanges()) << "the deletes saved";

    const auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      home = profileNamed("Home");
      auto other = profileNamed("Other");
      EXPECT_EQ(names(*home->bills()), (std::vector<std::string>{"Water", "Loose"}));
      EXPECT_EQ(names(*named(*home->categories(), "House")->bills()), (std::vector<std::string>{"Water"}));
      EXPECT_EQ(names(*named(*home->bankAccounts(), "Giro")->bills()), (std::vector<std::string>{"Water"}));
      const std::vector<std::string> elsewhere{"Rent elsewhere", "Power elsewhere"};
      EXPECT_EQ(names(*other->bills()), elsewhere);
      EXPECT_EQ(names(*named(*other->categories(), "Travel")->bills()), elsewhere);
      EXPECT_EQ(names(*named(*other->bankAccounts(), "Cash")->bills()), elsewhere);
      std::vector<std::string> stored;
      for (const auto& bill : context().fetch<BillEntity>()) stored.push_back(bill->name());
      std::sort(stored.begin(), stored.end());
      // Only Home's matching bills lose their records; the other profile's twins are stored as
      // before.
      EXPECT_EQ(stored, (std::vector<std::string>{"Loose", "Power elsewhere", "Rent elsewhere", "Water"}));
    };
    check("after the deletes");
    openObjects();
    check("read back from the store");
  }
}

TEST_F(BillDeletionTest, BillWithoutProfileIsLeftAloneAndAbsentListsAreSkipped) {
  auto profile = addProfile();
  auto orphan = std::make_shared<BillEntity>();
  // A bill with no profile has no lists to walk, so scheduling is refused and returns false.
  EXPECT_FALSE(scheduleBillDeletion(orphan, container_));

  auto bill = addBill(profile, "Rent", 1);
  // With the category and account lists absent, the walk skips them and still removes the bill
  // from the profile's own list.
  profile->setCategories(std::nullopt);
  profile->setBankAccounts(std::nullopt);
  removeBillFromProfileLists(*bill, *profile);
  EXPECT_TRUE(profile->bills()->empty());
}

TEST_F(BillDeletionTest, FailedSavePrintsOneLineAndKeepsTheRemoval) {
  auto profile = addProfile();
  auto bill = addBill(profile, "Rent", 1);
  ASSERT_TRUE(context().save().ok());
  // The injected fault fails the commit step of every save until it is cleared, so the walk's save
  // fails.
  context().setSaveFaultInjection([](platform::SaveStep step) { return step == platform::SaveStep::Commit; });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(scheduleBillDeletion(bill, container_));
  platform::MainLoop::drain();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  context().setSaveFaultInjection({});
  // The failure is reported as exactly one stdout line starting with "Error saving: ", and the
  // bill stays out of the list in memory.
  EXPECT_EQ(printed.rfind("Error saving: ", 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_TRUE(profile->bills()->empty());
}

}  // namespace
}  // namespace brivel
