// The profiles list, the add sheet, the card, the edit screen and the archive, in the app's
// environment over a real store.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brivel/model/bank_account_entity.h"
#include "Brivel/profiles/profile_ordering.h"
#include "Brivel/profiles/profiles_add_screen.h"
#include "Brivel/profiles/profiles_archive_screen.h"
#include "Brivel/profiles/profiles_card_view.h"
#include "Brivel/profiles/profiles_item_screen.h"
#include "Brivel/profiles/profiles_list_screen.h"
#include "Brivel/shell/localized_keys.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"
#include "profiles_test_support.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;

// Fixture for the profiles screens. It sets the current locale to en_US, so amounts render as
// strings like "$1,200.00" that the card tests match exactly.
class ProfilesScreensTest : public testing::ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    platform::Locale::setCurrent("en_US");
  }

  // The list is shown inside a sheet at page size; the tests check through *presented_ that
  // choosing or creating a first profile closes it.
  void showList() {
    showInSheet([](Binding<bool> flag) { return View(ProfilesListScreen{flag}).presentationSizing(PresentationSizing::page); });
  }
  // The addProfile button shows only while the list is the screen in front. The tests use it to
  // see that sheets or the archive have closed back to the list.
  bool listShown() { return driver().exists(byId("addProfile")); }
  // For each card, the first text inside it is taken as the profile's name, in the order the cards
  // are drawn.
  std::vector<std::string> cardNames() {
    std::vector<std::string> names;
    for (const Node* card : driver().findAll(byId("profileCard"))) {
      auto texts = textsIn(*card);
      if (!texts.empty()) names.push_back(texts.front());
    }
    return names;
  }
  // The helper replaces the name field's text, then taps save.
  void save(const std::string& name) {
    driver().type(byId("profileName"), name);
    driver().tap(byId("save"));
  }

  // Time-based work, such as the toast timeout and the deferred delete, runs only when a test
  // advances this clock.
  platform::VirtualClock clock_;
};

// ----- List and add sheet -----

TEST_F(ProfilesScreensTest, FirstProfileIsSelectedAndClosesTheWholeList) {
  showList();
  // With no profiles, the list shows its placeholder and no count badge, and the archive button is
  // off.
  EXPECT_TRUE(driver().exists(byText("localizable_noProfilesAvailable")));
  EXPECT_FALSE(driver().exists(byId("profileCount"))) << "no count badge without profiles";
  EXPECT_TRUE(driver().get(byId("openArchive")).flag(Attr::disabled));

  driver().tap(byText("localizable_add").ofKind(NodeKind::button));
  ASSERT_TRUE(driver().exists(byText("localizable_newProfile")));
  EXPECT_TRUE(driver().get(byId("save")).flag(Attr::disabled));
  // A name of spaces and a newline keeps save disabled, because the add sheet trims before it
  // checks.
  driver().type(byId("profileName"), "  \n ");
  EXPECT_TRUE(driver().get(byId("save")).flag(Attr::disabled)) << "a blank name cannot be saved";
  // A swipe-down on the add sheet is refused while the form is open.
  EXPECT_EQ(driver().dismiss(byKind(NodeKind::sheet)), DispatchStatus::refused) << "the add sheet cannot be swiped away";

  // The stored name is trimmed to "Home". It gets noteSortType name and showSpendable on, and as
  // the first profile it is selected and remembered. The whole list closes, with no toast.
  save("  Home \n");
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->name(), "Home");
  EXPECT_EQ(profiles[0]->noteSortType(), NoteSortType::name);
  EXPECT_TRUE(profiles[0]->showSpendable());
  EXPECT_EQ(manager_->selectedUser(), profiles[0]);
  EXPECT_EQ(manager_->lastPickedUserID(), profiles[0]->id().uuidString());
  EXPECT_FALSE(*presented_) << "the profiles list closed";
  EXPECT_FALSE(driver().exists(byId("toast")));
}

TEST_F(ProfilesScreensTest, LaterProfilesStayUnselectedAndTheFormClearsOrCloses) {
  auto home = addProfile("Home");
  manager_->select(home);
  showList();
  driver().tap(byId("addProfile"));
  // While the add sheet is up, the count badge is hidden even though Home exists.
  EXPECT_FALSE(driver().exists(byId("profileCount"))) << "the count badge hides while the add sheet is up";

  // Focusing the field before saving lets the test check that the cleared form gives focus back to
  // the name.
  driver().tap(byId("profileName"));
  save("Work");
  // A later profile leaves Home selected. The sheet stays open with an empty name field and shows
  // a toast that is gone 1.7 seconds later.
  EXPECT_EQ(manager_->selectedUser(), home);
  EXPECT_TRUE(driver().exists(byText("localizable_newProfile"))) << "the sheet stays open";
  EXPECT_EQ(driver().get(byId("profileName")).string(Attr::value), "");
  EXPECT_TRUE(driver().exists(byId("toast")));
  EXPECT_TRUE(driver().get(byId("profileName")).flag(Attr::focused));
  clock_.advance(platform::secondsToDuration(1.7));
  EXPECT_FALSE(driver().exists(byId("toast")));

  // With popViewAfterSaveAndUpdate on, saving closes the add sheet instead of clearing it. The
  // list then shows all three names sorted.
  settings_->setPopViewAfterSaveAndUpdate(true);
  save("Travel");
  EXPECT_FALSE(driver().exists(byText("localizable_newProfile"))) << "the sheet closed";
  EXPECT_TRUE(listShown());
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Home", "Travel", "Work"}));
  EXPECT_EQ(manager_->selectedUser(), home);
}

TEST_F(ProfilesScreensTest, ProfilesAreListedInTheStandardNameOrderWithNumbersByValue) {
  // The expected order ignores case and places É next to the plain letters. It compares digit runs
  // by value, so 2, 9 and 10 keep numeric order.
  for (const char* name : {"Profile 10", "profile 2", "Profile 9", "Éte", "Abc"}) addProfile(name);
  showList();
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Abc", "Éte", "profile 2", "Profile 9", "Profile 10"}));
}

TEST_F(ProfilesScreensTest, FailedAddSaveLeavesTheFormAndSavingAgainMakesNoDuplicate) {
  showList();
  driver().tap(byId("addProfile"));
  // The save fails at its commit step: nothing is stored, there is no success haptic, the form
  // keeps "Home", and nothing is selected.
  context().setSaveFaultInjection([](platform::SaveStep step) { return step == platform::SaveStep::Commit; });
  save("Home");
  EXPECT_EQ(storedProfileCount(), 0u);
  EXPECT_EQ(hapticCount("success"), 0u);
  EXPECT_EQ(driver().get(byId("profileName")).string(Attr::value), "Home") << "the form keeps its values";
  EXPECT_EQ(manager_->selectedUser(), nullptr);

  context().setSaveFaultInjection({});
  // Tapping save again after the fault is cleared stores one profile. Reopening the objects still
  // finds one, so the failed attempt left no second copy.
  driver().tap(byId("save"));
  EXPECT_EQ(storedProfileCount(), 1u);
  openObjects();
  EXPECT_EQ(storedProfileCount(), 1u);
}

TEST_F(ProfilesScreensTest, TappingACardSelectsItAndClosesTheList) {
  addProfile("Work");
  auto home = addProfile("home");
  showList();
  // "home" sorts before "Work" because case is ignored. Tapping the first card selects it and
  // closes the list.
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"home", "Work"})) << "by name, ignoring case";
  EXPECT_TRUE(driver().exists(byId("profileCount")));
  driver().tap(byId("profileCard"));
  EXPECT_EQ(manager_->selectedUser(), home);
  EXPECT_FALSE(*presented_);
}

TEST_F(ProfilesScreensTest, ArchivingOrRemovingClearsTheSelectionOnlyForTheSelectedProfile) {
  auto home = addProfile("Home");
  auto work = addProfile("Work");
  addBill(work, "Rent", 900);
  manager_->select(home);
  showList();

  // Archiving the unselected Work keeps Home selected and turns the archive button on. It removes
  // Work's card and plays one success haptic.
  driver().tap(byId("swipe.archive").nth(1));  // Work, not selected
  EXPECT_TRUE(work->isArchived());
  EXPECT_EQ(manager_->selectedUser(), home);
  EXPECT_FALSE(driver().get(byId("openArchive")).flag(Attr::disabled));
  EXPECT_EQ(cardNames(), std::vector<std::string>{"Home"});
  EXPECT_EQ(hapticCount("success"), 1u);

  // Archiving the selected profile clears both the selection and the remembered id.
  driver().tap(byId("menu.archive"));  // Home, selected
  EXPECT_EQ(manager_->selectedUser(), nullptr);
  EXPECT_EQ(manager_->lastPickedUserID(), std::nullopt);

  // Restore Home, select it, and remove it through the card's dialog.
  toggleArchived(home);
  // Selecting Home again and rendering brings back its card with the menu to delete it.
  manager_->select(home);
  driver().tree();
  // The delete asks for confirmation and plays a warning haptic; choosing cancel removes nothing
  // and keeps the selection.
  driver().tap(byId("menu.delete"));
  EXPECT_EQ(hapticCount("warning"), 1u);
  driver().tap(byText("localizable_cancel").ofKind(NodeKind::button));
  EXPECT_FALSE(home->isDeleted()) << "cancel removes nothing";
  EXPECT_EQ(manager_->selectedUser(), home);

  // Confirming clears the selection at once. The removal itself runs only after the clock moves 1
  // microsecond and the tree renders; then the empty placeholder shows.
  driver().tap(byId("swipe.delete"));
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  EXPECT_EQ(manager_->selectedUser(), nullptr) << "cleared before the deferred delete";
  clock_.advance(std::chrono::microseconds(1));
  driver().tree();
  EXPECT_TRUE(home->isDeleted());
  EXPECT_TRUE(driver().exists(byText("localizable_noProfilesAvailable")));
  // After reopening, only the archived Work remains, and its archive flag was saved.
  openObjects();
  auto stored = context().fetch<ProfileEntity>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->name(), "Work");
  EXPECT_TRUE(stored[0]->isArchived()) << "the archive flag was saved by the automatic save";
}

TEST_F(ProfilesScreensTest, BackupRowFollowsTheLegacyBillsAndDeletingItEmptiesBothLists) {
  ringVM_->setRingCollection({Ring{platform::UUID::random(), "Food"}});
  showList();
  // A stored ring list with no bills shows no backup row; a single legacy bill is enough to show
  // one.
  EXPECT_FALSE(driver().exists(byId("backup"))) << "rings alone are no backup";

  Bill rent;
  rent.title = "Rent";
  billVM_->setBillsCollection({rent});
  driver().tree();
  ASSERT_TRUE(driver().exists(byId("backup")));
  // The first delete tap is on the backup row and brings a warning haptic and a confirmation
  // message. The second confirms, removing the row and emptying both stored lists, as fresh
  // holders read them.
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  EXPECT_EQ(hapticCount("warning"), 1u);
  ASSERT_TRUE(driver().exists(byText("localizable_deleteBackupMessage")));
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  EXPECT_FALSE(driver().exists(byId("backup")));
  EXPECT_TRUE(BillViewModel().billsCollection().empty());
  EXPECT_TRUE(RingViewModel().ringCollection().empty());
}

// A stored bill list that does not read is named, not passed over as no backup; it offers
// neither the import nor the delete, and the stored list stays byte for byte. A list whose
// file says how many bills it holds is offered at once and read on another thread; one of its
// bills that does not read is found there, and the list named then.
TEST_F(ProfilesScreensTest, AnUnreadableBackupIsNamedAndKept) {
  // Record with every key a bill needs; the copy without a title is the one bill in the list that
  // does not read.
  platform::PlistValue::Dictionary readable{{"id", platform::UUID::random().uuidString()},
                                            {"title", "Rent"},
                                            {"amount", 900.0},
                                            {"note", ""},
                                            {"occurring", 0},
                                            {"startingMonth", 0},
                                            {"startingMonthYearly", 1}};
  platform::PlistValue::Dictionary untitled = readable;
  untitled.erase("title");
  // Both records are encoded as one binary plist array, the counted list case; the assert stops
  // the test if encoding failed.
  auto counted = platform::encodePlist(platform::PlistValue(platform::PlistValue::Array{readable, untitled}),
                                       platform::PlistFormat::Binary);
  ASSERT_TRUE(counted);
  const struct {
    const char* what;
    platform::PlistValue stored;
  } cases[] = {
      {"a damaged file", platform::PlistValue(platform::PlistValue::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3})},
      {"a counted list with a bill that does not read", platform::PlistValue(*counted)},
  };
  // Each case writes its stored value under the bills key and reopens the objects before showing
  // the list. It then waits up to 30 seconds for the unreadable row, because a counted list is
  // read on another thread.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto suite = platform::UserDefaults::suite(BillViewModel::userDefaultsKeysSuiteName);
    ASSERT_TRUE(suite->set(BillViewModel::userDefaultsKeysBillsCollectionItems, c.stored).ok());
    openObjects();
    showList();
    ASSERT_TRUE(platform::MainLoop::runUntil(
        [&] {
          driver().tree();
          return driver().exists(byId("backupUnreadable"));
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(driver().exists(byText("localizable_backupUnreadable")));
    // An unreadable list offers neither the import row nor a delete button.
    EXPECT_FALSE(driver().exists(byId("backup")));
    EXPECT_FALSE(driver().exists(byText("localizable_delete").ofKind(NodeKind::button)));
    // Assigning the list (as deleting a backup does) writes nothing over it.
    billVM_->setBillsCollection({});
    EXPECT_EQ(platform::UserDefaults::suite(BillViewModel::userDefaultsKeysSuiteName)
                  ->object(BillViewModel::userDefaultsKeysBillsCollectionItems),
              c.stored);
    BillViewModel fresh;
    EXPECT_TRUE(fresh.billsCollection().empty());
    EXPECT_TRUE(fresh.storedListUnreadable());
  }
}

// Tapping the backup row opens the import screen, which shows the backup title and its
// importAction button.
TEST_F(ProfilesScreensTest, BackupRowOpensTheImport) {
  Bill rent;
  rent.title = "Rent";
  billVM_->setBillsCollection({rent});
  showList();
  driver().tap(byId("backup"));
  EXPECT_TRUE(driver().exists(byText("localizable_backup")));
  EXPECT_TRUE(driver().exists(byId("importAction")));
}

TEST_F(ProfilesScreensTest, DeferredRemovalRunsAfterTheListHasGone) {
  auto home = addProfile("Home");
  addBill(home, "Rent", 900);
  showList();
  driver().tap(byId("menu.delete"));
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  // The driver is dropped after the delete is confirmed. Advancing the clock and draining the main
  // loop still run the removal, which also takes the profile's bills out of the store.
  driver_.reset();  // the screen goes before the delete runs
  clock_.advance(std::chrono::microseconds(1));
  platform::MainLoop::drain();
  EXPECT_TRUE(home->isDeleted());
  openObjects();
  EXPECT_EQ(storedProfileCount(), 0u);
  EXPECT_TRUE(context().fetch<BillEntity>().empty()) << "the profile's bills went with it";
}

// The list fetched the profiles while it rendered, so a profile deleted or added straight on
// the store, outside any action and with nobody telling the screens, shows at once.
TEST_F(ProfilesScreensTest, ProfilesChangedOutsideAnyActionRenderAgain) {
  addProfile("Home");
  auto work = addProfile("Work");
  showList();
  ASSERT_EQ(cardNames(), (std::vector<std::string>{"Home", "Work"}));

  // The store changes with no action or notification in between, so the cards shown must come from
  // a fresh fetch.
  context().deleteModel(work);
  EXPECT_EQ(cardNames(), std::vector<std::string>{"Home"});

  context().insert(makeNewProfile("Travel", "appleRed"));
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Home", "Travel"}));
}

// ----- Card -----

TEST_F(ProfilesScreensTest, CardBalanceIsGreenOnlyWhenPositive) {
  // Each case yields a yearly balance of twelve times salary minus twelve times the bill. For 1000
  // and 999.5 that is 12000 - 11994 = 6, and for 100 and 200 it is 1200 - 2400 = -1200. A zero
  // balance is red; only a positive one is green.
  struct Case {
    double salary;
    double billCost;
    const char* marker;
    const char* text;
  };
  for (const Case& c : {Case{1000, 1000, "sonicRed", "$0.00"}, Case{1000, 999.5, "sonicGreen", "$6.00"},
                        Case{0, 0, "sonicRed", "$0.00"}, Case{100, 200, "sonicRed", "-$1,200.00"}}) {
    auto profile = makeNewProfile("P", "appleBlue");
    profile->setSalary({c.salary});
    // A bill cost of zero adds no bill, so the zero case has neither income nor bills.
    if (c.billCost > 0) addBill(profile, "B", c.billCost);
    show([profile] { return View(ProfilesCardView{profile, {}, {}, {}}); });
    SCOPED_TRACE(c.text);
    const Node& balance = driver().get(byText(c.text));
    ASSERT_NE(balance.color(Attr::foregroundStyle), nullptr);
    // Only the sonicGreen marker expects a colour named green; every other case expects red.
    EXPECT_EQ(balance.color(Attr::foregroundStyle)->name, std::string(c.marker) == "sonicGreen" ? "green" : "red");
    EXPECT_NE(driver().find(byText(c.text)), nullptr);
  }
}

// A screen reader reads each bare figure of the card with what it is.
TEST_F(ProfilesScreensTest, CardFiguresAreReadOutWithWhatTheyAre) {
  struct Case {
    OccurringType occurring;
    std::vector<std::string> spoken;
  };
  // A monthly bill of 100 against a salary of 1000 gives 12 payments, 1,200 cost, 12,000 income
  // and 10,800 balance. A yearly one gives one payment, 100 cost and 11,900 balance.
  for (const Case& c :
       {Case{OccurringType::monthly,
             {"spoken_balancePerYear $10,800.00", "spoken_incomePerYear $12,000.00", "spoken_paymentsPerYear 12",
              "spoken_costPerYear $1,200.00"}},
        Case{OccurringType::yearly,
             {"spoken_balancePerYear $11,900.00", "spoken_incomePerYear $12,000.00", "spoken_onePaymentPerYear",
              "spoken_costPerYear $100.00"}}}) {
    auto profile = makeNewProfile("P", "appleBlue");
    profile->setSalary({1000});
    addBill(profile, "B", 100, c.occurring);
    show([profile] { return View(ProfilesCardView{profile, {}, {}, {}}); });
    std::vector<std::string> spoken;
    // The walk is depth-first in tree order. It reads each accessibility label as its key followed
    // by its arguments, joined by spaces, so the expected list also checks order.
    std::function<void(const Node&)> walk = [&](const Node& node) {
      if (const TextContent* label = node.textContent(Attr::accessibilityLabel)) {
        std::string said = label->key;
        for (const auto& arg : label->args) said += " " + arg;
        spoken.push_back(said);
      }
      for (const auto& child : node.children) walk(child);
    };
    walk(driver().tree());
    EXPECT_EQ(spoken, c.spoken);
  }
}

TEST_F(ProfilesScreensTest, ArchivedCardOffersNoEditAndReadsUnarchive) {
  auto profile = makeNewProfile("P", "appleBlue");
  int archived = 0;
  int tapped = 0;
  // The callbacks count through captured references, so the test sees the card tap and the archive
  // action.
  show([profile, &archived, &tapped] {
    return NavigationStack(View(ProfilesCardView{profile, [&tapped] { ++tapped; },
                                                 [&archived](const std::shared_ptr<ProfileEntity>&) { ++archived; }, {}}));
  });
  EXPECT_TRUE(driver().exists(byId("menu.edit")));
  EXPECT_TRUE(driver().exists(byId("swipe.edit")));
  driver().tap(byId("profileCard"));
  EXPECT_EQ(tapped, 1);

  // After the flag flips and the tree renders, the edit actions disappear. The archive action
  // reads unarchive with slashed archive symbols, and tapping it still calls the archive callback
  // once.
  profile->setIsArchived(true);
  driver().tree();
  EXPECT_FALSE(driver().exists(byId("menu.edit")));
  EXPECT_FALSE(driver().exists(byId("swipe.edit")));
  EXPECT_EQ(textsIn(driver().get(byId("swipe.archive"))).front(), "localizable_unarchive");
  EXPECT_TRUE(driver().exists(bySymbol("archivebox.fill.slash")));
  EXPECT_TRUE(driver().exists(bySymbol("archivebox.slash")));
  driver().tap(byId("swipe.archive"));
  EXPECT_EQ(archived, 1);
}

// ----- Edit screen -----

TEST_F(ProfilesScreensTest, EditUpdatesNameAndColourAndClosesOrToastsBySetting) {
  auto profile = addProfile("Home", "tailsOrange");
  // Shown as a sheet, the edit screen has a close button and starts with the stored name.
  show([profile] { return View(ProfilessItemScreen{.viewInSheet = true, .profile = profile}); });
  EXPECT_EQ(driver().get(byId("profileName")).string(Attr::value), "Home");
  EXPECT_TRUE(driver().exists(byId("close")));

  driver().type(byId("profileName"), " \n ");
  EXPECT_TRUE(driver().get(byId("update")).flag(Attr::disabled));
  // Typing 31 characters leaves 30 in the field.
  driver().type(byId("profileName"), std::string(31, 'x'));
  EXPECT_EQ(driver().get(byId("profileName")).string(Attr::value), std::string(30, 'x'));
  // Update stores the trimmed name while the field keeps the typed text with its spaces. The
  // colour, outside the palette and never picked, stays as it was.
  driver().type(byId("profileName"), "  Flat Share ");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->name(), "Flat Share");
  EXPECT_EQ(profile->color(), "tailsOrange") << "an unpicked colour outside the palette is kept";
  EXPECT_EQ(driver().get(byId("profileName")).string(Attr::value), "  Flat Share ");
  EXPECT_TRUE(driver().exists(byId("toast")));
  EXPECT_EQ(hapticCount("success"), 1u);

  // With the setting on, update calls the environment's DismissAction and shows no toast.
  settings_->setPopViewAfterSaveAndUpdate(true);
  bool dismissed = false;
  show([profile, &dismissed] {
    return View(ProfilessItemScreen{.viewInSheet = true, .profile = profile})
        .environment<DismissKey>(DismissAction([&dismissed] { dismissed = true; }));
  });
  driver().tap(byId("update"));
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(driver().exists(byId("toast")));
}

TEST_F(ProfilesScreensTest, EditQuickActionToastsOnlyOnAChange) {
  auto profile = addProfile("Home");
  show([profile] { return NavigationStack(View(ProfilessItemScreen{.viewInSheet = false, .profile = profile})); });
  EXPECT_FALSE(driver().exists(byId("close"))) << "pushed, the screen has no close button";
  // Choosing the current quick action, on the notes row, shows no toast. Choosing the salary row
  // changes it and shows one.
  ASSERT_EQ(profile->favoriteQuickAction(), FavoriteQuickAction::openNotes);

  driver().tap(byText("localizable_setAsQuickAction").ofKind(NodeKind::button).nth(2));  // notes row
  EXPECT_FALSE(driver().exists(byId("toast")));
  driver().tap(byText("localizable_setAsQuickAction").ofKind(NodeKind::button).nth(3));  // salary row
  EXPECT_EQ(profile->favoriteQuickAction(), FavoriteQuickAction::openSalary);
  EXPECT_TRUE(driver().exists(byId("toast")));
}

TEST_F(ProfilesScreensTest, EditFiguresShowCountsAndSpendable) {
  auto profile = addProfile("Home");
  // A monthly rent of 1000 and a yearly tax of 1 make a yearly cost of 12,001. Against twelve
  // variable salaries of 1000 that leaves -1.00 spendable, drawn in appleRed.
  profile->setSalary({1000});
  addBill(profile, "Rent", 1000, OccurringType::monthly);
  profile->setSalaryType(SalaryType::variable);
  profile->setSalary(std::vector<double>(12, 1000.0));
  addBill(profile, "Tax", 1, OccurringType::yearly);
  show([profile] { return NavigationStack(View(ProfilessItemScreen{.viewInSheet = false, .profile = profile})); });
  EXPECT_TRUE(driver().exists(byText("localizable_variable")));
  const Node& spendable = driver().get(byText("-$1.00"));
  ASSERT_NE(spendable.color(Attr::foregroundStyle), nullptr);
  EXPECT_EQ(spendable.color(Attr::foregroundStyle)->name, "appleRed");
  EXPECT_TRUE(driver().exists(byText("$12,001.00")));
}

TEST_F(ProfilesScreensTest, CardEditLinkPushesTheEditScreenOntoTheList) {
  auto home = addProfile("Home");
  showList();
  // The edit screen is pushed onto the list's navigation, so only the list's own close button
  // exists. Popping the page after the update shows the renamed card.
  driver().tap(byId("menu.edit"));
  ASSERT_TRUE(driver().exists(byText("localizable_details")));
  EXPECT_FALSE(driver().exists(byId("close").ofKind(NodeKind::button).nth(1))) << "pushed: only the list's own close";
  driver().type(byId("profileName"), "House");
  driver().tap(byId("update"));
  EXPECT_EQ(home->name(), "House");
  EXPECT_EQ(driver().dismiss(byKind(NodeKind::navigationPage)), DispatchStatus::handled);
  EXPECT_EQ(cardNames(), std::vector<std::string>{"House"});
}

// ----- Archive -----

TEST_F(ProfilesScreensTest, ArchiveClosesWhenItsLastProfileIsRestored) {
  addProfile("Home");
  auto old = addProfile("Old");
  auto category = CategoryEntity::make({.name = "food", .color = "appleGreen", .profile = old});
  auto account =
      BankAccountEntity::make({.name = "Giro", .color = "appleBlue", .number = "1", .note = "", .profile = old});
  // Only the first bill carries a bank account and only the second a category; the archive sheet
  // must show the category but not the account.
  addBill(old, "b rent", 10, OccurringType::monthly, nullptr, account);
  addBill(old, "A food", 20, OccurringType::monthly, category);
  addBill(old, "a fee", 30);
  addBill(old, "B RENT", 40);
  toggleArchived(old);
  showList();
  driver().tap(byId("openArchive"));
  ASSERT_TRUE(driver().exists(byText("localizable_archive")));

  // Swiping the item sheet away restores nothing.
  driver().tap(byId("profileCard"));
  ASSERT_TRUE(driver().exists(byId("unarchive")));
  EXPECT_EQ(driver().dismiss(byKind(NodeKind::sheet)), DispatchStatus::handled);
  EXPECT_FALSE(driver().exists(byId("unarchive")));
  EXPECT_TRUE(old->isArchived());

  driver().tap(byId("profileCard"));
  ASSERT_TRUE(driver().exists(byId("unarchive")));
  auto texts = textsIn(driver().get(byKind(NodeKind::sheet)));
  std::vector<std::string> order;
  for (const auto& t : texts) {
    if (t == "b rent" || t == "A food" || t == "a fee" || t == "B RENT") order.push_back(t);
  }
  // "b rent" and "B RENT" compare equal when case is ignored and stay in insertion order, so the
  // sort is also stable.
  EXPECT_EQ(order, (std::vector<std::string>{"a fee", "A food", "b rent", "B RENT"})) << "case-insensitive, stable";
  EXPECT_FALSE(driver().exists(byText("Giro"))) << "no bank account in the archive sheet";
  EXPECT_TRUE(driver().exists(byText("food")));

  // Unarchiving selects nothing and closes the sheet. Because the archive is now empty it closes
  // too, and both cards show on the list.
  driver().tap(byId("unarchive"));
  EXPECT_FALSE(old->isArchived());
  EXPECT_EQ(manager_->selectedUser(), nullptr) << "restoring selects nothing";
  EXPECT_FALSE(driver().exists(byId("unarchive"))) << "the sheet closed";
  EXPECT_TRUE(listShown()) << "the empty archive closed itself";
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Home", "Old"}));
}

TEST_F(ProfilesScreensTest, ArchiveDeleteClearsTheSelectionAndClosesOnceEmpty) {
  auto old = addProfile("Old");
  manager_->select(old);
  toggleArchived(old);
  showList();
  driver().tap(byId("openArchive"));
  // Deleting from the archive clears the selection and remembered id at once. The archive stays
  // open until the deferred delete runs after the 1-microsecond advance, then it closes to the
  // list.
  driver().tap(byId("menu.delete"));
  driver().tap(byText("localizable_delete").ofKind(NodeKind::button));
  EXPECT_EQ(manager_->selectedUser(), nullptr);
  EXPECT_EQ(manager_->lastPickedUserID(), std::nullopt);
  EXPECT_TRUE(driver().exists(byText("localizable_archive"))) << "still open until the delete ran";
  clock_.advance(std::chrono::microseconds(1));
  driver().tree();
  EXPECT_TRUE(old->isDeleted());
  EXPECT_TRUE(listShown());
  EXPECT_EQ(storedProfileCount(), 0u);
}

TEST_F(ProfilesScreensTest, ArchiveThatIsEmptyOnArrivalStaysOpen) {
  // An archive opened with nothing archived stays open; the tests above show it closing only when
  // it empties while open.
  show([] { return NavigationStack(View(ProfilesArchiveScreen{})); });
  EXPECT_TRUE(driver().exists(byText("localizable_archive")));
}

}  // namespace
}  // namespace brivel
