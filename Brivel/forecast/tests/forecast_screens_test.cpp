// The forecast screens at tree level in the app's environment over a real store, with the
// virtual clock: the forecast tab and its toolbar and sheets, the month cards, the month
// screen and the left-to-pay checklist.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Brivel/bills/bill_list_model.h"
#include "Brivel/bills/collection_list_screen.h"
#include "Brivel/bills/neighbour_screens.h"
#include "Brivel/collections/bank_account_screens.h"
#include "Brivel/collections/category_screens.h"
#include "Brivel/collections/note_screens.h"
#include "Brivel/forecast/forecast_month_item_screen.h"
#include "Brivel/forecast/forecast_month_left_to_pay_screen.h"
#include "Brivel/forecast/forecast_screen.h"
#include "Brivel/forecast/salary_list_screen.h"
#include "Brivel/shell/root_screen.h"
#include "Brivel/shell/review_handler.h"
#include "Brivel/shell/tips.h"
#include "forecast_test_support.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/defaults.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;
using testing::ForecastTest;

// Extends the forecast fixture with helpers that read texts off the rendered tree by node id or
// kind. It also adds a virtual clock, which the profile-deletion test moves forward before it
// renders again.
class ForecastScreensTest : public ForecastTest {
 protected:
  void showForecast(const std::shared_ptr<ProfileEntity>& profile) {
    // The builder captures the profile pointer by value, so each render builds a new
    // ForecastScreen for the same profile entity.
    show([profile] { return View(ForecastScreen{profile}); });
  }
  // The texts of each month card, top to bottom.
  std::vector<std::vector<std::string>> monthCards() {
    std::vector<std::vector<std::string>> out;
    // Each node with id monthRow becomes one vector of all its texts in tree order. The order
    // findAll returns is what the tests read as top to bottom.
    for (const Node* row : driver().findAll(byId("monthRow"))) out.push_back(textsIn(*row));
    return out;
  }
  std::vector<std::string> billRowNames() {
    std::vector<std::string> out;
    // Only the first text of each bill row is kept, and the tests compare it as the bill's name. A
    // row with no texts would make front() invalid.
    for (const Node* row : driver().findAll(byId("billRow"))) out.push_back(textsIn(*row).front());
    return out;
  }
  void choose(const std::string& segment) {
    // Matching only picker options keeps a same-named text elsewhere in the tree from being tapped
    // in place of the segment.
    driver().tap(byText(segment).ofKind(NodeKind::pickerOption));
  }
  // The texts of the first node with this id.
  std::vector<std::string> textsOf(const std::string& id) { return textsIn(driver().get(byId(id))); }

  // What a screen reader says for the figures under the node with this id: each spoken name's
  // key and arguments ("spoken_total $12.00").
  std::vector<std::string> spokenOf(const std::string& id) {
    std::vector<std::string> out;
    // A std::function is used because the lambda calls itself, which a plain auto lambda cannot
    // name. The walk is depth first and visits a parent before its children, so labels come out in
    // reading order.
    std::function<void(const Node&)> walk = [&](const Node& node) {
      if (const TextContent* spoken = node.textContent(Attr::accessibilityLabel)) {
        std::string said = spoken->key;
        // Each argument is appended after a single space. For example, key spoken_total with args
        // {"$12.00"} becomes "spoken_total $12.00".
        for (const auto& arg : spoken->args) said += " " + arg;
        out.push_back(said);
      }
      for (const auto& child : node.children) walk(child);
    };
    walk(driver().get(byId(id)));
    return out;
  }

  // The image of the spendable menu's label.
  std::string menuLabelSymbol() {
    // An empty label slot gives an empty string, so a missing image fails the comparison instead
    // of calling front() on nothing.
    const auto& label = driver().get(byId("spendableMenu")).slot("label");
    return label.empty() ? std::string() : label.front().string(Attr::systemName);
  }

  // Only the deletion test advances this clock, by one microsecond, before it renders again.
  platform::VirtualClock clock_;
};

// ----- The forecast tab -----

TEST_F(ForecastScreensTest, YearOverviewShowsTwelveMonthCardsWithTheirFigures) {
  auto profile = addProfile();
  // All five bills are added before the salary. Q falls in quarter 2 and Y in December, while Q'
  // and Y' keep their defaults.
  addBill(profile, "M", 10);
  addBill(profile, "Q", 30, OccurringType::quarterly, QuarterType::quarter2);
  addBill(profile, "Y", 120, OccurringType::yearly, std::nullopt, YearlyType::december);
  addBill(profile, "Q'", 5, OccurringType::quarterly);
  addBill(profile, "Y'", 7, OccurringType::yearly);
  profile->setSalary({2000});
  showForecast(profile);

  const auto cards = monthCards();
  // The card texts are month key, count format key, spendable, month total and left-to-pay.
  // January is 2000 − 10 = 1990. February adds Q, so 10 + 30 = 40 and 2000 − 40 = 1960. December
  // adds Y, so 10 + 120 = 130 and 2000 − 130 = 1870. This shows Q' and Y' fall in none of these
  // three months.
  ASSERT_EQ(cards.size(), 12u);
  EXPECT_EQ(cards[0], (std::vector<std::string>{"localizable_january", "%lld", "$1,990.00", "$10.00", "localizable_leftToPay"}));
  EXPECT_EQ(cards[1], (std::vector<std::string>{"localizable_february", "%lld", "$1,960.00", "$40.00", "localizable_leftToPay"}));
  EXPECT_EQ(cards[11], (std::vector<std::string>{"localizable_december", "%lld", "$1,870.00", "$130.00", "localizable_leftToPay"}));
  // December's card carries exactly one context-menu entry, which
  // MonthCardsContextMenuOpensTheChecklist taps as leftToPay.
  const Node& december = *driver().findAll(byId("monthRow"))[11];
  EXPECT_EQ(december.slot("contextMenu").size(), 1u);
  EXPECT_FALSE(driver().exists(byId("emptyOccurrence")));
  EXPECT_TRUE(driver().exists(byId("spendableMenu")));
  EXPECT_FALSE(driver().exists(byId("sortMenu")));

  // The quarter list holds both quarterly bills whatever their quarter. Switching away from the
  // year overview swaps the spendable menu for the sort menu.
  choose("localizable_quarter");
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Q", "Q'"}));
  EXPECT_TRUE(driver().exists(byId("sortMenu"))) << "the lists sort; the year overview shows the spendable menu";
  EXPECT_FALSE(driver().exists(byId("spendableMenu")));
  choose("localizable_year");
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Y", "Y'"}));
  choose("localizable_month");
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"M"}));
}

TEST_F(ForecastScreensTest, HiddenBehindTheBillsTabItIsNotBuiltAgainUntilShown) {
  auto profile = addProfile();
  auto rent = addBill(profile, "Rent", 900);
  addBill(profile, "Fee", 12, OccurringType::quarterly, QuarterType::quarter3);
  // The store is saved and the profile selected before the root is shown, so the root has a
  // profile for its forecast tab.
  ASSERT_TRUE(context().save().ok());
  manager_->select(profile);
  // The counter is shared through a pointer because the root, and with it this closure, is copied
  // into the show builder. Every copy then bumps the one count the test reads.
  auto builds = std::make_shared<int>(0);
  RootScreen root;
  root.collectionTab = [] { return View(CollectionListScreen{}); };
  root.forecastTab = [builds](const std::shared_ptr<ProfileEntity>& shown) {
    // Wrapping the screen in a named Closure makes each build of the forecast tab visible as one
    // increment.
    return View(Closure("countedForecast", [builds, shown](Context&) {
      ++*builds;
      return View(ForecastScreen{shown});
    }));
  };
  show([root] { return View(root); });
  ASSERT_TRUE(driver().exists(byText("localizable_forecast").ofKind(NodeKind::tab)));

  // The bills tab opens and closes its settings sheet, and renders again for nothing: the
  // forecast behind it reads none of that.
  const int hidden = *builds;
  // The settings tap runs while the bills tab is the one showing, which the sheet assertion
  // confirms.
  driver().tap(byId("settings"));
  ASSERT_TRUE(driver().exists(byKind(NodeKind::sheet)));
  // invalidate followed by tree() forces a full render pass. An unchanged count shows the hidden
  // forecast was skipped.
  driver().runtime().invalidate();
  driver().tree();
  EXPECT_EQ(*builds, hidden);

  // A bill it shows changes: hidden, it waits to be shown.
  rent->setCost(950);
  // After the cost change a render still leaves the count unchanged, so the update waits until the
  // tab is selected.
  driver().tree();
  EXPECT_EQ(*builds, hidden);

  // Shown, it has the new figure and its picker still works.
  driver().tap(byText("localizable_forecast").ofKind(NodeKind::tab));
  const auto january = monthCards().front();
  // The January card is searched for the new cost anywhere in its texts rather than at a fixed
  // position.
  EXPECT_NE(std::find(january.begin(), january.end(), "$950.00"), january.end());
  choose("localizable_quarter");
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Fee"}));
}

TEST_F(ForecastScreensTest, EachEmptyKindShowsItsEmptyStateButTheYearNever) {
  // No bill is added to this profile. Even so, the year overview still draws all twelve cards and
  // no empty state.
  auto profile = addProfile("Home", std::nullopt);
  showForecast(profile);
  EXPECT_EQ(monthCards().size(), 12u);
  EXPECT_FALSE(driver().exists(byId("emptyOccurrence")));
  struct Case {
    const char* segment;
    const char* title;
  } cases[] = {{"localizable_month", "localizable_noMonthlyBills"},
               {"localizable_quarter", "localizable_noQuarterlyBills"},
               {"localizable_year", "localizable_noYearlyBills"}};
  // Each occurrence list shows its own title but the same envelope symbol when it has no bills.
  for (const auto& c : cases) {
    choose(c.segment);
    EXPECT_TRUE(driver().exists(byText(c.title))) << c.segment;
    EXPECT_TRUE(driver().exists(bySymbol("envelope.circle.fill.badge.checkmark")));
  }
  choose("localizable_quarter");
  // The first picker option is the year overview, reached here from the quarter list. Its empty
  // state stays absent even with no bills.
  driver().tap(byKind(NodeKind::pickerOption));  // the year overview
  EXPECT_FALSE(driver().exists(byId("emptyOccurrence")));
}

TEST_F(ForecastScreensTest, ProfileMenuListsTheNameTheFavouriteAndTheGeneralEntries) {
  auto profile = addProfile("Household");
  showForecast(profile);
  struct Case {
    FavoriteQuickAction action;
    const char* title;
    const char* symbol;
  } cases[] = {{FavoriteQuickAction::openBankAccounts, "localizable_bankAccounts", "creditcard"},
               {FavoriteQuickAction::openCategories, "localizable_categories", "personalhotspot"},
               {FavoriteQuickAction::openNotes, "localizable_notes", "paperclip"},
               {FavoriteQuickAction::openSalary, "localizable_salary", "centsign"}};
  for (const auto& c : cases) {
    // The menu is read again after each favourite change, so every case checks the freshly
    // rendered entries.
    profile->setFavoriteQuickAction(c.action);
    const Node& menu = driver().get(byId("profileMenu"));
    std::vector<std::string> entries;
    for (const auto& child : menu.children) {
      // A divider has no text, so it is recorded as "---" to keep its position visible in the
      // comparison.
      entries.push_back(child.kind == NodeKind::divider ? "---" : textsIn(child).front());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Household", c.title, "---", "localizable_profiles",
                                                 "localizable_settings"}));
    // The menu's own button is not named after its "Profiles" entry.
    ASSERT_NE(menu.textContent(Attr::accessibilityLabel), nullptr);
    EXPECT_EQ(menu.textContent(Attr::accessibilityLabel)->key, "spoken_profileMenu");
    EXPECT_TRUE(driver().exists(bySymbol(c.symbol)));
  }
  profile->setName("Renamed");
  // The edit-profile entry reads the name live, so a rename shows on the next lookup without
  // reopening the menu.
  EXPECT_EQ(textsIn(driver().get(byId("editProfile"))).front(), "Renamed");
}

TEST_F(ForecastScreensTest, EverySheetClosesByItsOwnButton) {
  auto profile = addProfile();
  // The side lists as the program installs them: each brings its own close button.
  show([profile] {
    using Profile = std::shared_ptr<ProfileEntity>;
    // Starting from the key's default value means any entry not replaced below keeps the program's
    // own screen.
    BillsNeighbourScreens sheets = BillsNeighbourScreensKey::defaultValue();
    sheets.bankAccounts = [](const Profile& p, DismissAction) {
      return View(BankAccountsListScreen{.profile = p, .presentedInSheet = true});
    };
    sheets.categories = [](const Profile& p, DismissAction) {
      return View(CategoriesListScreen{.profile = p, .presentedInSheet = true});
    };
    sheets.notes = [](const Profile& p, DismissAction) {
      return View(NotesListScreen{.profile = p, .presentedInSheet = true});
    };
    // The salary sheet is installed as the ready-made salarySheetScreen, whose signature already
    // matches the entry.
    sheets.salary = salarySheetScreen;
    return View(ForecastScreen{profile}).environment<BillsNeighbourScreensKey>(sheets);
  });
  struct Case {
    FavoriteQuickAction favourite;
    const char* entry;
    const char* sizing;
  } cases[] = {
      {FavoriteQuickAction::openBankAccounts, "quickAction", "page"},
      {FavoriteQuickAction::openCategories, "quickAction", "page"},
      {FavoriteQuickAction::openNotes, "quickAction", "page"},
      {FavoriteQuickAction::openSalary, "quickAction", "page"},
      {FavoriteQuickAction::openSalary, "editProfile", "page"},
      {FavoriteQuickAction::openSalary, "profiles", "page"},
      {FavoriteQuickAction::openSalary, "settings", "form"},
  };
  // The quick-action entry opens whichever list is the favourite, so it is tried once per
  // favourite. The other entries are tried once each. Only settings opens with form sizing; every
  // other case expects page.
  for (const auto& c : cases) {
    profile->setFavoriteQuickAction(c.favourite);
    driver().tap(byId(c.entry));
    const Node* sheet = driver().find(byKind(NodeKind::sheet));
    // Asserting stops the case before the sheet pointer is dereferenced. The raw favourite in the
    // message tells the failing case apart.
    ASSERT_NE(sheet, nullptr) << c.entry << " " << rawValue(c.favourite);
    EXPECT_EQ(sheet->string(Attr::sizing), c.sizing);
    ASSERT_TRUE(driver().exists(byId("close"))) << c.entry;
    driver().tap(byId("close"));
    // The sheet must be gone after the close tap, so each case starts from no sheet.
    EXPECT_FALSE(driver().exists(byKind(NodeKind::sheet))) << c.entry << " " << rawValue(c.favourite) << " stays open";
  }
}

TEST_F(ForecastScreensTest, SpendableSwitchAndSortMenuWriteTheProfile) {
  auto profile = addProfile();
  addBill(profile, "Cheap", 1);
  addBill(profile, "Dear", 100);
  showForecast(profile);
  // Spendable is shown by default for a new profile. Each toggle writes the flag to the profile
  // and hides or shows every spendable figure.
  ASSERT_TRUE(profile->showSpendable());
  EXPECT_TRUE(driver().exists(byId("spendable")));
  EXPECT_TRUE(driver().exists(byText("localizable_hideSpendable")));
  driver().tap(byId("toggleSpendable"));
  EXPECT_FALSE(profile->showSpendable());
  EXPECT_FALSE(driver().exists(byId("spendable")));
  // The menu label shows the slashed glasses while spendable is hidden and the plain glasses while
  // it is shown. Its text offers the opposite action.
  EXPECT_EQ(menuLabelSymbol(), "eyeglasses.slash");
  EXPECT_TRUE(driver().exists(byText("localizable_showSpendable")));
  driver().tap(byId("toggleSpendable"));
  EXPECT_TRUE(profile->showSpendable());
  EXPECT_EQ(menuLabelSymbol(), "eyeglasses");

  choose("localizable_month");
  EXPECT_TRUE(driver().exists(bySymbol("clock")));
  EXPECT_TRUE(driver().exists(bySymbol("envelope.badge.arrow.up")));
  // Tapping the key already in use flips its direction. With cost set, one tap gives costReversed
  // and the next gives cost again.
  profile->setBillSortType(BillSortType::cost);
  driver().tap(byId("sortBills.localizable_cost"));
  EXPECT_EQ(profile->billSortType(), BillSortType::costReversed);
  // Under costReversed, Dear at 100 comes before Cheap at 1.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Dear", "Cheap"}));
  EXPECT_TRUE(driver().exists(bySymbol("centsign.circle.badge.arrow.down")));
  driver().tap(byId("sortBills.localizable_cost"));
  EXPECT_EQ(profile->billSortType(), BillSortType::cost);
  // The sort is set to costReversed before the name tap to show that choosing another key drops
  // the reversal. The result is plain name, not a reversed name.
  profile->setBillSortType(BillSortType::costReversed);
  driver().tap(byId("sortBills.localizable_name"));
  EXPECT_EQ(profile->billSortType(), BillSortType::name);
  driver().tap(byId("sortBills.localizable_dateAdded"));
  EXPECT_EQ(profile->billSortType(), BillSortType::timestamp);
  EXPECT_TRUE(driver().exists(bySymbol("calendar.badge.arrow.up")));
  // A second tap on date added reverses it, and the arrow in its symbol turns from up to down.
  driver().tap(byId("sortBills.localizable_dateAdded"));
  EXPECT_TRUE(driver().exists(bySymbol("calendar.badge.arrow.down")));
}

TEST_F(ForecastScreensTest, DeletingTheShownProfileFromItsProfilesSheetRemovesTheTab) {
  auto profile = addProfile("Doomed");
  manager_->select(profile);
  // This root sets only the forecast tab builder, so the tab's presence depends on a profile being
  // selected.
  show([] {
    RootScreen root;
    root.forecastTab = [](const std::shared_ptr<ProfileEntity>& p) { return View(ForecastScreen{p}); };
    return View(root);
  });
  driver().tap(byText("localizable_forecast").ofKind(NodeKind::tab));
  driver().tap(byId("profiles"));
  ASSERT_TRUE(driver().exists(byId("profileCard")));
  driver().tap(byId("menu.delete"));
  // The delete happens in two steps: the card menu's delete, then the confirming button of kind
  // button.
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  // The clock moves and the tree renders again before the checks. The assertions therefore see the
  // state after any clock-driven step of the delete.
  clock_.advance(std::chrono::microseconds(1));
  driver().tree();
  // Either a deleted flag or a missing model context counts as removed, so both ways the store can
  // drop the entity pass.
  EXPECT_TRUE(profile->isDeleted() || profile->modelContext() == nullptr);
  EXPECT_EQ(manager_->selectedUser(), nullptr);
  EXPECT_FALSE(driver().exists(byText("localizable_forecast").ofKind(NodeKind::tab)));
  EXPECT_FALSE(driver().exists(byId("monthRow")));
}

// ----- The month card -----

TEST_F(ForecastScreensTest, MonthCardSpendableFollowsTheSalary) {
  auto profile = addProfile();
  addBill(profile, "Rent", 130, OccurringType::yearly, std::nullopt, YearlyType::december);
  showForecast(profile);
  // December's spendable node is looked up again on each call. Every profile change re-renders, so
  // the node always comes from the latest tree.
  auto december = [&] { return driver().findAll(byId("spendable"))[11]; };
  auto spendableOf = [&] { return textsIn(*december()).front(); };
  auto colourOf = [&](const Node& row) {
    // The colour is read from the row's first child. A child without a foreground colour gives an
    // empty name.
    const Color* colour = row.children.front().color(Attr::foregroundStyle);
    return colour ? colour->name : std::string();
  };
  struct Case {
    SalaryType type;
    std::vector<double> salary;
    const char* december;
    const char* colour;
  } cases[] = {
      {SalaryType::fixed, {2000}, "$1,870.00", "appleGreen"},
      {SalaryType::fixed, {130}, "$0.00", "appleRed"},  // exactly 0 is not green
      {SalaryType::variable, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 500}, "$370.00", "appleGreen"},
      {SalaryType::variable, {1000}, "-$130.00", "appleRed"},  // too short: December's value counts as 0
      {SalaryType::fixed, {}, "-$130.00", "appleRed"},
      {SalaryType::fixed, {130.001}, "$0.00", "appleGreen"},
  };
  for (const auto& c : cases) {
    profile->setSalaryType(c.type);
    profile->setSalary(c.salary);
    EXPECT_EQ(spendableOf(), c.december) << c.salary.size();
    EXPECT_EQ(colourOf(*december()), c.colour) << c.december;
  }
  profile->setSalaryType(SalaryType::fixed);
  profile->setSalary({129.999});
  // 129.999 − 130 = −0.001 rounds to zero and is shown without a minus sign.
  EXPECT_EQ(spendableOf(), "$0.00") << "never a negative zero";

  platform::Locale::setCurrent("de_DE");
  profile->setSalary({2000});
  // The German locale formats the same 1870 with a dot for thousands, a comma for decimals and a
  // no-break space before the euro sign.
  EXPECT_EQ(spendableOf(), "1.870,00\u00A0€");
  platform::Locale::setCurrent("en");
  profile->setSalary({2001});
  EXPECT_EQ(spendableOf(), "$1,871.00") << "a locale without a currency shows USD";
}

// ----- The month screen -----

TEST_F(ForecastScreensTest, EmptyMonthShowsItsEmptyStateAndNoCard) {
  auto profile = addProfile();
  // Month index 3 gives April's values, so months are counted from zero. The values are copied
  // into a shared const object the screen holds.
  show([profile] { return NavigationStack(View(ForecastMonthItemScreen{profile, std::make_shared<const ForecastMonthValues>(*monthValues(*profile, 3))})); });
  EXPECT_TRUE(driver().exists(byText("localizable_noBillsThisMonth")));
  EXPECT_FALSE(driver().exists(byId("monthSummary")));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::popoverTip)));
  EXPECT_FALSE(driver().exists(byId("billRow")));
  // With no rows the list bounces based on its size, and the page title still names the month.
  EXPECT_EQ(driver().get(byKind(NodeKind::list)).string(Attr::scrollBounceBehavior), "basedOnSize");
  EXPECT_EQ(driver().get(byKind(NodeKind::navigationPage)).textContent(Attr::title)->key, "localizable_april");
}

TEST_F(ForecastScreensTest, MonthCardPushesTheMonthWhoseSummaryOpensTheChecklistOnce) {
  auto profile = addProfile();
  auto rent = addBill(profile, "Rent", 900);
  addBill(profile, "Fee", 12, OccurringType::quarterly, QuarterType::quarter3);
  showForecast(profile);
  // March is card index 2. Fee falls in quarter 3 and is listed there with the monthly Rent.
  driver().tap(byId("monthRow").nth(2));  // March
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Fee", "Rent"}));
  EXPECT_TRUE(driver().exists(byKind(NodeKind::popoverTip)));
  // The summary shows the count format key and the total, 900 + 12 = 912. Its spoken labels carry
  // the count 2 and that total.
  EXPECT_EQ(textsOf("monthSummary"), (std::vector<std::string>{"%lld", "$912.00"}));
  // Its figures are read out with what they are, as the month rows' are.
  EXPECT_EQ(spokenOf("monthSummary"), (std::vector<std::string>{"spoken_billCount 2", "spoken_total $912.00"}));

  // Tapping the summary gives one selection haptic and opens the checklist sheet. It also retires
  // the left-to-pay tip, so the tip is no longer shown once the sheet closes.
  driver().tap(byId("monthSummary"));
  EXPECT_EQ(hapticCount("selection"), 1u);
  ASSERT_TRUE(driver().exists(byKind(NodeKind::sheet)));
  EXPECT_TRUE(driver().exists(byText("localizable_totalLeftToPay")));
  EXPECT_FALSE(Tips::shouldDisplay(LeftToPayTip().id()));
  driver().tap(byId("close"));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::sheet)));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::popoverTip))) << "the tip is retired for good";

  // An edit made meanwhile shows at once on the month screen.
  rent->setCost(1000);
  // The cost change to 1000 shows on the open month screen: 1000 + 12 = 1012.
  EXPECT_EQ(textsOf("monthSummary"), (std::vector<std::string>{"%lld", "$1,012.00"}));
  auto bills = *profile->bills();
  // The first bill in the profile's list is Rent, added first. Removing it leaves Fee alone with a
  // total of 12.
  bills.erase(bills.begin());
  profile->setBills(bills);
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Fee"}));
  EXPECT_EQ(textsOf("monthSummary"), (std::vector<std::string>{"%lld", "$12.00"}));

  // The month screen's sort menu changes the profile's order.
  driver().tap(byId("sortBills.localizable_cost"));
  // Tapping cost gives plain cost, so the profile's sort was not cost before the tap.
  EXPECT_EQ(profile->billSortType(), BillSortType::cost);
}

// The month's rows are read off the bills list's kept order and kept between renders: they
// follow a rename, another order, a bill that leaves or joins the month; bills of equal names
// keep the month's own order (its monthly bills before its quarterly ones).
TEST_F(ForecastScreensTest, MonthRowsFollowEveryChangeOfTheOrderOrTheMonth) {
  auto profile = addProfile();
  auto fee = addBill(profile, "rent", 12, OccurringType::quarterly, QuarterType::quarter1);
  addBill(profile, "Rent", 900);
  auto water = addBill(profile, "Water", 30);
  showForecast(profile);
  driver().tap(byId("monthRow").nth(0));  // January
  // The names Rent and rent sort as equal here. The monthly Rent comes before the quarterly rent,
  // the month's own order, and Water follows.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "rent", "Water"}));
  water->setName("Apples");
  // Renaming Water to Apples moves it first without leaving the month screen.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Apples", "Rent", "rent"}));
  profile->setBillSortType(BillSortType::costReversed);
  // costReversed orders by cost, highest first: Rent 900, Apples 30, rent 12.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "Apples", "rent"}));
  fee->setQuarterly(QuarterType::quarter2);
  // Moving the fee to quarter 2 takes it out of January's rows.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "Apples"}));
  water->setOccurring(OccurringType::yearly);
  water->setYearly(YearlyType::february);
  // The bill is moved to a February yearly one in two steps. After both, only Rent is left in
  // January.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent"}));
  fee->setQuarterly(QuarterType::quarter1);
  // Moving the fee back to quarter 1 returns it to January in its cost place, after Rent.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "rent"}));
}

// Bills added while the month is kept are put into its rows where a full read would place
// them: after older bills of equal keys of their part, before the quarterly ones of equal
// keys; those of other months stay out; a bill edited since, or one whose id a row has, reads
// the whole month again.
TEST_F(ForecastScreensTest, MonthRowsTakeInAddedBillsInTheirPlaces) {
  auto profile = addProfile();
  addBill(profile, "rent", 12, OccurringType::quarterly, QuarterType::quarter1);
  auto first = addBill(profile, "Rent", 900);
  addBill(profile, "Water", 30);
  showForecast(profile);
  driver().tap(byId("monthRow").nth(0));  // January
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "rent", "Water"}));

  auto second = addBill(profile, "RENT", 5);
  addBill(profile, "Apples", 7, OccurringType::yearly, std::nullopt, YearlyType::january);
  addBill(profile, "Bread", 3, OccurringType::yearly, std::nullopt, YearlyType::march);
  // RENT, monthly and new, goes after the older Rent and before the quarterly rent, since all
  // three names compare equal. Apples, a January yearly bill, joins, while Bread of March stays
  // out.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Apples", "Rent", "RENT", "rent", "Water"}));
  // The total covers all five January bills: 900 + 12 + 30 + 5 + 7 = 954.
  EXPECT_EQ(textsOf("monthSummary"), (std::vector<std::string>{"%lld", "$954.00"}));

  // A new bill, then an edit of an older one.
  auto zoo = addBill(profile, "Zoo", 1);
  // A new bill is followed by an edit to an older one. The renamed Cars takes its name place, and
  // Zoo sorts last.
  second->setName("Cars");
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Apples", "Cars", "Rent", "rent", "Water", "Zoo"}));

  // A bill sharing a row's id: each keeps a row of its own.
  auto twin = addBill(profile, "Twin", 2);
  // Twin is given Rent's id, yet it still gets a row of its own next to Rent.
  twin->setId(first->id());
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Apples", "Cars", "Rent", "rent", "Twin", "Water", "Zoo"}));
  auto late = addBill(profile, "Late", 4);
  // Late takes Zoo's id and is placed by name like any other bill.
  late->setId(zoo->id());
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Apples", "Cars", "Late", "Rent", "rent", "Twin", "Water", "Zoo"}));
  std::vector<std::string> keys;
  for (const Node* row : driver().findAll(byId("billRow"))) keys.push_back(row->identity);
  std::sort(keys.begin(), keys.end());
  // After sorting the row identities, any duplicate would sit next to its twin, so adjacent_find
  // finding none proves every key is distinct.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "every row has a key of its own";

  profile->setBillSortType(BillSortType::cost);
  // With cost order, Cheap at 0.5 goes first. The rest run 1, 2, 4, 5, 7, 12, 30, 900.
  addBill(profile, "Cheap", 0.5);
  EXPECT_EQ(billRowNames(),
            (std::vector<std::string>{"Cheap", "Zoo", "Twin", "Late", "Cars", "Apples", "rent", "Water", "Rent"}));
}

// Two bills of another month sharing an id give the whole list keys of text; a bill put into
// the month with the id of one of its rows still gets a row and a key of its own.
TEST_F(ForecastScreensTest, MonthRowsKeepKeysApartWhenAnotherMonthSharesAnId) {
  auto profile = addProfile();
  auto rent = addBill(profile, "Rent", 900);
  auto tax = addBill(profile, "Tax", 50, OccurringType::yearly, std::nullopt, YearlyType::march);
  // Fee is another March yearly bill that takes Tax's id, so March holds two bills with one id.
  addBill(profile, "Fee", 5, OccurringType::yearly, std::nullopt, YearlyType::march)->setId(tax->id());
  (void)BillListModel::shared().monthRows(profile, 2);  // March's rows: the shared id is known
  showForecast(profile);
  driver().tap(byId("monthRow").nth(0));  // January
  // January itself holds only Rent. The shared id in March does not bring Tax or Fee here.
  EXPECT_EQ(billRowNames(), std::vector<std::string>{"Rent"});

  addBill(profile, "Twin", 2)->setId(rent->id());
  // Twin joins January with Rent's id, and the two rows still get different keys.
  EXPECT_EQ(billRowNames(), (std::vector<std::string>{"Rent", "Twin"}));
  std::vector<std::string> keys;
  for (const Node* row : driver().findAll(byId("billRow"))) keys.push_back(row->identity);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(ForecastScreensTest, MonthCardsContextMenuOpensTheChecklist) {
  auto profile = addProfile();
  addBill(profile, "Rent", 900);
  showForecast(profile);
  // The fifth card's left-to-pay entry, index 4, opens May's checklist.
  driver().tap(byId("leftToPay").nth(4));
  const Node* sheet = driver().find(byKind(NodeKind::sheet));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->string(Attr::sizing), "page");
  EXPECT_TRUE(sheet->flag(Attr::interactiveDismissDisabled));
  EXPECT_EQ(driver().get(byKind(NodeKind::navigationPage)).textContent(Attr::title)->key, "localizable_may");
  // With interactive dismissal disabled, a swipe dismiss is refused, and only the close button
  // ends the sheet.
  EXPECT_EQ(driver().dismiss(byKind(NodeKind::sheet)), DispatchStatus::refused) << "it cannot be swiped away";
  driver().tap(byId("close"));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::sheet)));
}

// ----- The checklist -----

class LeftToPayScreenTest : public ForecastScreensTest {
 protected:
  void SetUp() override {
    ForecastScreensTest::SetUp();
    profile = addProfile();
    acc1 = addAccount(profile, "111", "appleBlue");
    acc2 = addAccount(profile, "222", "appleTeal");
    // The accounts are listed with 222 first, so the checklist shows the 222 section before the
    // 111 section. This holds although 111 was added first.
    profile->setBankAccounts(BankAccountList{acc2, acc1});
    a = addBill(profile, "a bill", 10, OccurringType::monthly, std::nullopt, std::nullopt, acc1);
    b = addBill(profile, "B bill", 5);
    c = addBill(profile, "C bill", 2.5, OccurringType::monthly, std::nullopt, std::nullopt, acc2);
    // Asserting the save inside SetUp stops the test before the sheet is shown over unsaved data.
    ASSERT_TRUE(context().save().ok());
    // January's values are computed once and copied into the sheet builder.
    auto values = *monthValues(*profile, 0);
    showInSheet([this, values](Binding<bool> flag) {
      return View(ForecastMonthLeftToPayScreen{flag, profile, values, {}});
    });
  }
  // Every section as the texts it shows (values before labels, headers last).
  std::vector<std::vector<std::string>> sections() {
    std::vector<std::vector<std::string>> out;
    // Each section's texts are read in tree order, one vector per section node.
    for (const Node* section : driver().findAll(byKind(NodeKind::section))) out.push_back(textsIn(*section));
    return out;
  }
  // Matching only buttons makes the tap hit the bill's tick row, not another text with the same
  // name.
  void tapBill(const std::string& name) { driver().tap(byText(name).ofKind(NodeKind::button)); }

  std::shared_ptr<ProfileEntity> profile;
  std::shared_ptr<BankAccountEntity> acc1, acc2;
  std::shared_ptr<BillEntity> a, b, c;
};

TEST_F(LeftToPayScreenTest, SectionsFollowTheAccountsThenUncategorized) {
  using V = std::vector<std::string>;
  // The first section holds the total left, 10 + 5 + 2.5 = 17.50. Account sections follow the
  // profile's account order, and bills without an account come last.
  EXPECT_EQ(sections(), (std::vector<V>{
                            {"$17.50", "%lld", "localizable_totalLeftToPay"},
                            {"%lld", "222", "$2.50", "C bill", "$2.50"},
                            {"%lld", "111", "$10.00", "a bill", "$10.00"},
                            {"%lld", "localizable_uncategorized", "$5.00", "B bill", "$5.00"},
                        }));
  // Reset is disabled while nothing is paid.
  EXPECT_TRUE(driver().get(byId("resetPayedBills")).flag(Attr::disabled));
}

TEST_F(LeftToPayScreenTest, PayUnpayAndResetMoveBillsAndAmounts) {
  using V = std::vector<std::string>;
  tapBill("C bill");
  tapBill("a bill");
  EXPECT_EQ(hapticCount("selection"), 2u);
  // After paying C and a, the left total is 17.50 − 2.50 − 10 = 5. The emptied account sections
  // disappear, and the paid section totals 12.50 with its bills by name.
  EXPECT_EQ(sections(), (std::vector<V>{
                            {"$5.00", "%lld", "localizable_totalLeftToPay"},
                            {"%lld", "localizable_uncategorized", "$5.00", "B bill", "$5.00"},
                            {"$12.50", "%lld", "$10.00", "a bill", "$2.50", "C bill", "localizable_totalPaid"},
                        }))
      << "paid bills by name, whatever the order of payment";
  EXPECT_FALSE(driver().get(byId("resetPayedBills")).flag(Attr::disabled));

  // A stale post for a bill that is already paid changes nothing.
  const std::string payA = driver().get(byText("a bill").ofKind(NodeKind::button)).actionId;
  tapBill("a bill");  // unpays it
  EXPECT_EQ(driver().runtime().dispatch(ActionEvent{payA, EventKind::tap, {}}), DispatchStatus::unknownAction);
  driver().tree();
  // Three haptics come from two pays and one unpay; the stale dispatch adds none.
  EXPECT_EQ(hapticCount("selection"), 3u);
  // Only C stays paid, so 17.50 − 2.50 = 15. The 222 section is gone, which makes 111 section
  // index 1 and the uncategorized section index 2.
  EXPECT_EQ(sections()[0], (V{"$15.00", "%lld", "localizable_totalLeftToPay"}));
  EXPECT_EQ(sections()[2], (V{"%lld", "localizable_uncategorized", "$5.00", "B bill", "$5.00"}));
  EXPECT_EQ(sections()[1], (V{"%lld", "111", "$10.00", "a bill", "$10.00"}));

  tapBill("B bill");
  driver().tap(byId("resetPayedBills"));
  // Paying B adds the fourth haptic and the reset the fifth. Reset unpays every bill and restores
  // the opening sections.
  EXPECT_EQ(hapticCount("selection"), 5u) << "one for the pay, one for the reset";
  EXPECT_EQ(sections(), (std::vector<V>{
                            {"$17.50", "%lld", "localizable_totalLeftToPay"},
                            {"%lld", "222", "$2.50", "C bill", "$2.50"},
                            {"%lld", "111", "$10.00", "a bill", "$10.00"},
                            {"%lld", "localizable_uncategorized", "$5.00", "B bill", "$5.00"},
                        }));
  // Paying and resetting leave the profile unchanged and keep all three bills.
  EXPECT_FALSE(profile->hasChanges()) << "the checklist writes nothing";
  EXPECT_EQ(profile->bills()->size(), 3u);
}

TEST_F(LeftToPayScreenTest, GroupsShowEditsMadeWhileOpenAndTicksAfterThem) {
  using V = std::vector<std::string>;
  tapBill("C bill");
  b->setBankAccount(acc1);
  a->setCost(12);  // the bill figures change: the sheet renders again
  // The edits show in the groups: B now sits under 111 and a costs 12. The total left stays 15
  // from the earlier tick, 17.50 − 2.50.
  EXPECT_EQ(sections(), (std::vector<V>{
                            {"$15.00", "%lld", "localizable_totalLeftToPay"},
                            {"%lld", "111", "$12.00", "a bill", "$5.00", "B bill", "$17.00"},
                            {},  // no bill without an account
                            {"$2.50", "%lld", "$2.50", "C bill", "localizable_totalPaid"},
                        }))
      << "the amount left moves only with ticks";
  tapBill("C bill");
  tapBill("a bill");
  // Each tick moves the total by the bill's current cost: 15 + 2.50 for unpaying C gives 17.50,
  // then − 12 for paying a gives 5.50.
  EXPECT_EQ(sections(), (std::vector<V>{
                            {"$5.50", "%lld", "localizable_totalLeftToPay"},
                            {"%lld", "222", "$2.50", "C bill", "$2.50"},
                            {"%lld", "111", "$5.00", "B bill", "$5.00"},
                            {},
                            {"$12.00", "%lld", "$12.00", "a bill", "localizable_totalPaid"},
                        }));
}

TEST_F(LeftToPayScreenTest, AllPaidAsksForOneReviewAndUnpayingBringsTheSummaryBack) {
  auto defaults = platform::UserDefaults::standard();
  // A missing key counts as zero, so the check works on a fresh store of defaults.
  const auto before = defaults->integer(ReviewHandler::kAppStartUpsCountKey).value_or(0);
  tapBill("a bill");
  tapBill("B bill");
  tapBill("C bill");
  // Once every bill is paid, the all-paid view replaces the total-left summary.
  EXPECT_TRUE(driver().exists(byId("allPayed")));
  EXPECT_FALSE(driver().exists(byText("localizable_totalLeftToPay")));
  // The extra render checks that the review check is counted once, not once per render.
  driver().tree();
  EXPECT_EQ(defaults->integer(ReviewHandler::kAppStartUpsCountKey).value_or(0), before + 1) << "one review check";
  // Unpaying B brings the summary back without another review check.
  tapBill("B bill");
  EXPECT_FALSE(driver().exists(byId("allPayed")));
  EXPECT_TRUE(driver().exists(byText("localizable_totalLeftToPay")));
  EXPECT_EQ(defaults->integer(ReviewHandler::kAppStartUpsCountKey).value_or(0), before + 1);
  driver().tap(byId("close"));
  // The close button clears the binding the sheet was shown with.
  EXPECT_FALSE(*presented_);
}

}  // namespace
}  // namespace brivel
