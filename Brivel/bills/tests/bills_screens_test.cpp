// The bills screens at tree level in the app's environment over a real store: the list and
// its empty states, sort menu and search; the card; the new-bill editor; the detail screen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Brivel/bills/bill_entity_add_screen.h"
#include "Brivel/bills/bill_entity_item_screen.h"
#include "Brivel/collections/bill_entity_small_list_view.h"
#include "Brivel/bills/bill_entity_view.h"
#include "Brivel/bills/collection_list_screen.h"
#include "Brivel/bills/neighbour_screens.h"
#include "Brivel/collections/category_screens.h"
#include "Brivel/shell/palette.h"
#include "Brivel/shell/testing/typing.h"
#include "bills_test_support.h"
#include "platform/data/save_reporter.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/data_notices.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;
using testing::BillsTest;

class BillsScreensTest : public BillsTest {
 protected:
  // Shows the list screen as the tested tree. Each list test selects its profile on the manager
  // before this call. Later changes to that profile, such as its quick action or sort orders, are
  // expected to reach the shown screen without showing it again.
  void showList() {
    show([] { return View(CollectionListScreen{}); });
  }
  // The names of the cards shown, top to bottom.
  std::vector<std::string> cardNames() {
    std::vector<std::string> out;
    for (const Node* link : driver().findAll(byId("billRow"))) {
      auto texts = textsIn(*link);
      if (!texts.empty()) out.push_back(texts.front());
    }
    return out;
  }
  // Collects the first text of the first node in each section's "header" slot. A section with no
  // header slot, or an empty one, adds nothing. A flat list therefore gives an empty vector, which
  // the tests read as "grouping is off" or "search results".
  std::vector<std::string> sectionTitles() {
    std::vector<std::string> out;
    for (const Node* section : driver().findAll(byKind(NodeKind::section))) {
      auto header = section->slots.find("header");
      if (header != section->slots.end() && !header->second.empty()) out.push_back(textsIn(header->second.front()).front());
    }
    return out;
  }
  // Opens the new-bill editor from the list's add button.
  void openEditor() {
    // A failed ASSERT inside this void helper ends only the helper, not the calling test.
    driver().tap(byId("addBill"));
    ASSERT_TRUE(driver().exists(byText("localizable_newBill")));
  }
  // Walks every picker option in the whole tree and picks the first one that matches two things:
  // its first text equals the option, and it lies inside the picker with the given id. Requiring
  // both keeps a label with the same key under another picker from being chosen.
  void chooseOption(const std::string& pickerId, const std::string& option) {
    const Node& picker = driver().get(byId(pickerId));
    for (const Node* candidate : driver().findAll(byKind(NodeKind::pickerOption))) {
      auto texts = textsIn(*candidate);
      if (!texts.empty() && texts.front() == option && isInside(picker, *candidate)) {
        // The tap is sent straight to the runtime by the option's action id rather than through
        // driver().tap, so the specific node found above is the one that fires.
        driver().runtime().dispatch(ActionEvent{candidate->actionId, EventKind::tap, {}});
        // The tree is taken again so the choice is rendered before the caller's next query.
        driver().tree();
        return;
      }
    }
    // FAIL records the failure and returns from this helper, so the caller goes on with the picker
    // unchanged.
    FAIL() << "no option " << option << " in " << pickerId;
  }
  // A depth-first search over children and over every named slot. It compares addresses, so the
  // child must be a node inside the same tree object that the parent refers to; an equal copy does
  // not count. A node counts as inside itself.
  static bool isInside(const Node& parent, const Node& child) {
    if (&parent == &child) return true;
    for (const auto& c : parent.children) {
      if (isInside(c, child)) return true;
    }
    for (const auto& [name, slot] : parent.slots) {
      for (const auto& c : slot) {
        if (isInside(c, child)) return true;
      }
    }
    return false;
  }

  // The toast tests advance this clock by 1700 ms and then expect the toast to be gone.
  platform::VirtualClock clock_;
};

// ----- The list -----

TEST_F(BillsScreensTest, NoProfileShowsItsEmptyStateAndOnlyTheGeneralMenuEntries) {
  showList();
  // With no profile selected, the list shows the no-profile state instead of rows.
  EXPECT_TRUE(driver().exists(byText("localizable_noProfileSelected")));
  EXPECT_TRUE(driver().exists(byText("localizable_collection")));
  EXPECT_TRUE(driver().exists(byKind(NodeKind::searchField))) << "the search field is attached without a profile";
  // Every profile-bound control is absent: sort menu, add, edit profile and quick action. The
  // profiles entry is the one left.
  EXPECT_FALSE(driver().exists(byId("sortMenu")));
  EXPECT_FALSE(driver().exists(byId("addBill")));
  EXPECT_FALSE(driver().exists(byId("editProfile")));
  EXPECT_FALSE(driver().exists(byId("quickAction")));
  EXPECT_TRUE(driver().exists(byId("profiles")));

  // The empty state's own button opens the profiles list.
  driver().tap(byText("localizable_selectProfile"));
  EXPECT_TRUE(driver().exists(byKind(NodeKind::sheet))) << "the profiles list opens";
}

TEST_F(BillsScreensTest, EmptyProfileHasNoSearchAndItsAddOpensTheEditor) {
  manager_->select(addProfile("Home"));
  showList();
  // A profile whose bill list is present but empty shows the no-bills state. The search field is
  // dropped, but the sort menu stays.
  EXPECT_TRUE(driver().exists(byText("localizable_noBillsAvailable")));
  EXPECT_TRUE(driver().exists(byText("Home")));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::searchField)));
  EXPECT_TRUE(driver().exists(byId("sortMenu")));
  // Only a button with this key is tapped.
  driver().tap(byText("localizable_add").ofKind(NodeKind::button));
  EXPECT_TRUE(driver().exists(byText("localizable_newBill")));
}

TEST_F(BillsScreensTest, AbsentBillListCountsAsFilled) {
  // Passing std::nullopt leaves the profile with no bill list at all. Unlike the empty list in the
  // previous test, this shows neither the empty state nor hides search.
  manager_->select(addProfile("Home", std::nullopt));
  showList();
  EXPECT_FALSE(driver().exists(byText("localizable_noBillsAvailable")));
  EXPECT_TRUE(driver().exists(byKind(NodeKind::searchField)));
}

TEST_F(BillsScreensTest, QuickActionFollowsTheProfileChoiceAndOpensItsSheet) {
  auto profile = addProfile();
  manager_->select(profile);
  showList();
  // The default quick action is the notes one.
  EXPECT_TRUE(driver().exists(byText("localizable_notes").ofKind(NodeKind::button)));
  // Changing the quick action on the profile after the screen is shown swaps the button without a
  // new show.
  profile->setFavoriteQuickAction(FavoriteQuickAction::openSalary);
  EXPECT_TRUE(driver().exists(byText("localizable_salary").ofKind(NodeKind::button)));
  EXPECT_FALSE(driver().exists(byText("localizable_notes").ofKind(NodeKind::button)));
  driver().tap(byId("quickAction"));
  // The salary screen in it, and its close button, are the forecast's (its tests show them here).
  ASSERT_TRUE(driver().exists(byKind(NodeKind::sheet)));
}

TEST_F(BillsScreensTest, SortMenuGroupsAndTogglesOrdersOnTheProfile) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home", "sonicBlue");
  auto car = addCategory(profile, "Car", "appleRed");
  addBill(profile, "Rent", 900, home);
  addBill(profile, "Fuel", 60, car);
  addBill(profile, "Water", 30, home);
  addBill(profile, "Gym", 20);
  manager_->select(profile);
  showList();
  // Default order: grouping off, bills by name ascending, no sections.
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Fuel", "Gym", "Rent", "Water"}));
  EXPECT_TRUE(sectionTitles().empty());
  EXPECT_TRUE(driver().exists(bySymbol("envelope.badge.arrow.up")));
  // The entry for the grouping in use is disabled.
  EXPECT_TRUE(driver().get(byId("group.localizable_off")).flag(Attr::disabled));

  driver().tap(byId("group.localizable_category"));
  EXPECT_EQ(profile->collectionFilterType(), CollectionFilterType::category);
  // Grouped by category, the sections follow category name ascending, and the uncategorized
  // section comes last. Within each section the cards are sorted by name: Car has Fuel; Home has
  // Rent and Water; uncategorized has Gym.
  EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Car", "Home", "localizable_uncategorized"}));
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Fuel", "Rent", "Water", "Gym"}));
  // Only the sort submenu of the active grouping is offered: categories here, not accounts.
  EXPECT_TRUE(driver().exists(byId("sortCategories.localizable_color")));
  EXPECT_FALSE(driver().exists(byId("sortAccounts.localizable_number")));

  // Name was already the category order, so tapping it again flips it to nameReversed. The
  // uncategorized section stays last either way.
  driver().tap(byId("sortCategories.localizable_name"));
  EXPECT_EQ(profile->categorySortType(), CategorySortType::nameReversed);
  EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Home", "Car", "localizable_uncategorized"}));

  // The first tap on cost picks cost; the second flips it to costReversed.
  driver().tap(byId("sortBills.localizable_cost"));
  EXPECT_EQ(profile->billSortType(), BillSortType::cost);
  driver().tap(byId("sortBills.localizable_cost"));
  EXPECT_EQ(profile->billSortType(), BillSortType::costReversed);
  EXPECT_TRUE(driver().exists(bySymbol("centsign.circle.badge.arrow.down")));
  EXPECT_TRUE(driver().exists(bySymbol("envelope")));
  // Under costReversed the largest cost comes first within each section: Home has Rent (900)
  // before Water (30), then Car has Fuel (60), then uncategorized has Gym (20). The symbols switch
  // from the name sort's arrow to the cost sort's arrow.
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Rent", "Water", "Fuel", "Gym"}));
}

TEST_F(BillsScreensTest, SearchShowsFlatResultsOrTheNoResultsState) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  addBill(profile, "Rent", 900, home);
  addBill(profile, "Car rental", 50);
  addBill(profile, "Water", 30, home);
  profile->setCollectionFilterType(CollectionFilterType::category);
  manager_->select(profile);
  showList();
  // The search matches case-insensitively inside names. "rent" finds both "Car rental" and "Rent",
  // listed flat by name even though the profile groups by category.
  driver().type(byKind(NodeKind::searchField), "rent");
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Car rental", "Rent"}));
  EXPECT_TRUE(sectionTitles().empty());
  // Text that matches nothing shows the no-results state, not the no-bills one.
  driver().type(byKind(NodeKind::searchField), "zzz");
  EXPECT_TRUE(driver().exists(byText("localizable_noBillsFound")));
  EXPECT_TRUE(cardNames().empty());
  // Text made only of spaces counts as no search, so the category sections come back.
  driver().type(byKind(NodeKind::searchField), "   ");
  EXPECT_EQ(sectionTitles(), (std::vector<std::string>{"Home", "localizable_uncategorized"}));
}

// A bill's row is the same row in search results and in its section: repeated from its copy
// (same identity, same stamp) while nothing it shows changed, built again when something did.
TEST_F(BillsScreensTest, RowsAreRepeatedAcrossASearchAndBuiltAgainWhenWhatTheyShowChanges) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto giro = addAccount(profile, "Giro", "appleRed", "DE-123");
  auto rent = addBill(profile, "Rent", 900, home, giro);
  addBill(profile, "Water", 30, home);
  profile->setCollectionFilterType(CollectionFilterType::category);
  manager_->select(profile);
  showList();
  // Returns the Rent row's identity and memo stamp. If the row is not found, it returns an empty
  // identity with stamp 0, which the next ASSERT rules out.
  auto rentRow = [&] {
    for (const Node* link : driver().findAll(byId("billRow"))) {
      auto texts = textsIn(*link);
      if (!texts.empty() && texts.front() == "Rent") return std::pair(link->identity, link->memoStamp);
    }
    return std::pair(std::string(), std::uint64_t{0});
  };
  const auto shown = rentRow();
  ASSERT_NE(shown.second, 0u);
  // Filtering to results and back must reuse the same row: the identity and the stamp both stay
  // unchanged.
  driver().type(byKind(NodeKind::searchField), "ren");
  EXPECT_EQ(rentRow(), shown) << "in the search results";
  driver().type(byKind(NodeKind::searchField), "");
  EXPECT_EQ(rentRow(), shown) << "back in its section";

  // Each case makes one change that alters what the Rent row shows, and may name a text that must
  // then appear.
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* shows;
  };
  const std::vector<Case> cases{
      {"an edit", [&] { rent->setCost(950); }, "$950.00"},
      {"its account's number", [&] { giro->setNumber("DE-456"); }, "DE-456"},
      {"another grouping", [&] { profile->setCollectionFilterType(CollectionFilterType::bankAccount); }, "Home"},
      {"another locale", [] { platform::Locale::setCurrent("de_DE"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = rentRow();
    c.change();
    // The pump lets pending change notices reach the screen. Invalidating and taking the tree then
    // rebuild everything, so an unchanged stamp could only come from a row repeated from its copy.
    driver().pump();
    driver().runtime().invalidate();
    driver().tree();
    const auto after = rentRow();
    // The identity stays across every change; only the stamp must move.
    EXPECT_EQ(after.first, before.first);
    EXPECT_NE(after.second, before.second) << "built again";
    if (c.shows) {
      EXPECT_TRUE(driver().exists(byText(c.shows)));
    }
  }
  EXPECT_FALSE(driver().exists(byText("$950.00"))) << "the new locale's currency format";
  // The locale is process-wide, so it is reset for the tests that follow.
  platform::Locale::setCurrent("");
}

TEST_F(BillsScreensTest, BillsSharingAnIdStillListAsTwoRows) {
  auto profile = addProfile();
  auto first = addBill(profile, "Rent", 1);
  auto twin = addBill(profile, "Rent copy", 2);
  // Both bills now carry the same id. The list must still keep them as two distinct rows, ordered
  // by name.
  twin->setId(first->id());
  manager_->select(profile);
  showList();
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Rent", "Rent copy"}));
}

// ----- The card and its delete -----

TEST_F(BillsScreensTest, CardShowsTheCaptionOfTheGroupingAndCopiesAOneSpaceNote) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto giro = addAccount(profile, "Giro", "appleRed", "DE-123");
  auto bill = addBill(profile, "  Rent \n", 900, home, giro);
  bill->setNote(" ");
  bill->setOccurring(OccurringType::quarterly);
  bill->setQuarterly(QuarterType::quarter3);
  // A shared pointer, so the builder reads the grouping's value at the time it runs.
  auto filter = std::make_shared<CollectionFilterType>(CollectionFilterType::category);
  show([bill, filter] {
    return NavigationStack(View(BillEntityView{.bill = bill,
                                               .collectionFilterType = *filter,
                                               .compactMode = {.isOn = false, .showOccurring = false},
                                               .isDeleteable = true,
                                               .isEditable = false}));
  });
  // The stored name "  Rent \n" is shown trimmed.
  EXPECT_TRUE(driver().exists(byText("Rent")));
  // Under category grouping the caption is the account number, and the category name is not shown.
  EXPECT_TRUE(driver().exists(byText("DE-123")));
  EXPECT_FALSE(driver().exists(byText("Home")));
  EXPECT_TRUE(driver().exists(byText("localizable_quarter03")));
  EXPECT_TRUE(driver().exists(byText("$900.00")));

  // Copying the one-space note twice puts it on the pasteboard exactly as stored. Each copy plays
  // its own success haptic, hence two.
  driver().tap(byId("copyNote"));
  driver().tap(byId("copyNote"));
  EXPECT_EQ(Pasteboard::general().string(), " ");
  EXPECT_EQ(hapticCount("success"), 2u);

  *filter = CollectionFilterType::off;
  show([bill, filter] {
    return NavigationStack(View(BillEntityView{.bill = bill,
                                               .collectionFilterType = *filter,
                                               .compactMode = {.isOn = true, .showOccurring = true},
                                               .isDeleteable = false,
                                               .isEditable = true}));
  });
  // This time the builder reads grouping off, with the compact layout on.
  EXPECT_TRUE(driver().exists(byText("Home"))) << "the compact layout shows the category";
  EXPECT_FALSE(driver().exists(byText("DE-123")));
  EXPECT_TRUE(driver().exists(byText("localizable_quarter03")));
  EXPECT_FALSE(driver().exists(byText("localizable_quarterly"))) << "no occurrence key in the compact layout";
  // isDeleteable false removes the delete button, and isEditable true lets a tap open the detail
  // screen.
  EXPECT_FALSE(driver().exists(byId("deleteBill")));
  driver().tap(byId("editBill"));
  EXPECT_TRUE(driver().exists(byText("localizable_details"))) << "editable: the detail screen opens in a sheet";
}

TEST_F(BillsScreensTest, RowDeleteAsksThenUnlinksFromAllListsAndSaves) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto giro = addAccount(profile, "Giro");
  addBill(profile, "Rent", 900, home, giro);
  addBill(profile, "Water", 30, home, giro);
  // The store is saved first, so the later hasChanges check can only be false if the delete itself
  // saved.
  ASSERT_TRUE(context().save().ok());
  manager_->select(profile);
  showList();

  // The first tap only warns with a haptic and asks for confirmation.
  driver().tap(byId("deleteBill"));
  EXPECT_EQ(hapticCount("warning"), 1u);
  ASSERT_TRUE(driver().exists(byKind(NodeKind::confirmationDialog)));
  driver().tap(byText("localizable_cancel"));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::confirmationDialog)));
  // Cancelling leaves both bills in place.
  EXPECT_EQ(profile->bills()->size(), 2u);

  driver().tap(byId("deleteBill"));
  driver().tap(byId("confirmDelete"));
  // Confirming removes Rent from the profile, the category and the account, then saves. The store
  // holds only Water afterwards.
  EXPECT_EQ(cardNames(), (std::vector<std::string>{"Water"}));
  EXPECT_EQ(names(*home->bills()), (std::vector<std::string>{"Water"}));
  EXPECT_EQ(names(*giro->bills()), (std::vector<std::string>{"Water"}));
  EXPECT_FALSE(context().hasChanges());
  EXPECT_EQ(context().fetch<BillEntity>().size(), 1u);
}

TEST_F(BillsScreensTest, CompactLineShowsTrimmedNameAndTheLinksItIsGiven) {
  auto profile = addProfile();
  auto giro = addAccount(profile, "Giro", "appleRed", "");
  auto home = addCategory(profile, "Home");
  // The compact line is built directly from a name, cost, account and category rather than from a
  // bill.
  show([giro, home] { return View(BillEntitySmallListView{"  Rent \n", 12.5, giro, home}); });
  // The cost on the trailing side, then the name with the account's (empty) number and the
  // category under it.
  EXPECT_EQ(driver().visibleTexts(), (std::vector<std::string>{"$12.50", "Rent", "", "Home"}));
}

// ----- The new-bill editor -----

TEST_F(BillsScreensTest, EditorSavesTrimmedBillResetsAndKeepsOpenWithAToast) {
  auto profile = addProfile();
  manager_->select(profile);
  showList();
  openEditor();
  // On opening, the name field has focus and save is disabled until the name holds more than white
  // space.
  EXPECT_TRUE(driver().get(byId("billName")).flag(Attr::focused));
  EXPECT_TRUE(driver().get(byId("saveBill")).flag(Attr::disabled));
  driver().type(byId("billName"), "  \n");
  EXPECT_TRUE(driver().get(byId("saveBill")).flag(Attr::disabled));

  driver().type(byId("billName"), "  Rent \n");
  // Submitting the name moves focus to the cost field.
  driver().submit(byId("billName"));
  // Return moves focus on: the cost field has it, and the name field no longer does.
  EXPECT_TRUE(driver().get(byId("billCost")).flag(Attr::focused));
  EXPECT_FALSE(driver().get(byId("billName")).flag(Attr::focused));
  // In this locale "12,5" is stored as 12.5, as the checks after the save show.
  driver().type(byId("billCost"), "12,5");
  chooseOption("occurring", "localizable_quarterly");
  chooseOption("quarterPicker", "localizable_quarter03");
  // Switching the note on moves focus into the note field.
  driver().setOn(byId("connectNote"), true);
  EXPECT_TRUE(driver().get(byId("billNote")).flag(Attr::focused));
  EXPECT_FALSE(driver().get(byId("billCost")).flag(Attr::focused));
  driver().type(byId("billNote"), " hi ");
  driver().tap(byId("saveBill"));

  ASSERT_EQ(profile->bills()->size(), 1u);
  auto bill = profile->bills()->front();
  // The name and note are saved trimmed: "  Rent \n" becomes "Rent" and " hi " becomes "hi". A
  // quarterly bill stores its quarter and leaves yearly empty.
  EXPECT_EQ(bill->name(), "Rent");
  EXPECT_EQ(bill->cost(), 12.5);
  EXPECT_EQ(bill->note(), "hi");
  EXPECT_EQ(bill->occurring(), OccurringType::quarterly);
  EXPECT_EQ(bill->quarterly(), QuarterType::quarter3);
  EXPECT_EQ(bill->yearly(), std::nullopt);
  EXPECT_EQ(hapticCount("success"), 1u);
  EXPECT_TRUE(driver().exists(byText("localizable_added"))) << "the toast shows";
  // After a successful save the form is emptied, focus returns to the name, and the occurrence
  // goes back to monthly, which drops the quarter picker.
  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), "");
  EXPECT_TRUE(driver().get(byId("billName")).flag(Attr::focused));
  EXPECT_FALSE(driver().exists(byId("quarterPicker"))) << "the form is back to monthly";
  clock_.advance(std::chrono::milliseconds(1700));
  EXPECT_FALSE(driver().exists(byText("localizable_added")));

  // The store's automatic save persists the bill.
  platform::MainLoop::drain();
  EXPECT_FALSE(context().hasChanges());

  // While saves fail, a save plays no success haptic and shows no toast; the next one that
  // is saved does both again.
  context().setSaveFaultInjection([](platform::SaveStep step) { return step == platform::SaveStep::Commit; });
  driver().type(byId("billName"), "Water");
  driver().tap(byId("saveBill"));
  // The failed save records the store's save-failure notice.
  EXPECT_TRUE(platform::DataNotices::shared().has(platform::kSaveFailureNoticeKey));
  EXPECT_EQ(profile->bills()->size(), 2u) << "the bill is kept for the next save";
  EXPECT_EQ(hapticCount("success"), 1u);
  EXPECT_FALSE(driver().exists(byText("localizable_added")));
  context().setSaveFaultInjection({});
  // The clock is advanced past the toast's time and the tree rebuilt. This shows that no haptic
  // queued during the failure fires later.
  clock_.advance(std::chrono::milliseconds(1700));
  driver().tree();
  EXPECT_EQ(hapticCount("success"), 1u) << "the missed haptic is not played late";
  driver().type(byId("billName"), "Power");
  driver().tap(byId("saveBill"));
  // The first save that commits plays the success haptic again.
  EXPECT_EQ(hapticCount("success"), 2u);
}

// A cost typed as people write money is stored as that amount; a text that holds none adds
// nothing: the cost row says so while the text stays as typed, and the next readable cost saves.
TEST_F(BillsScreensTest, EditorStoresAmountsAsWrittenAndRefusesTextWithoutOne) {
  auto profile = addProfile();
  showInSheet([profile](Binding<bool> flag) { return View(BillEntityAddScreen{flag, profile}); });
  // Each pair is the cost text and the stored amount: grouping commas, a leading "$", a trailing
  // currency code and a leading space are all read as money. For example, "2,500.75" is stored as
  // 2500.75.
  for (const auto& [typed, stored] : std::vector<std::pair<std::string, double>>{
           {"1,000", 1000.0}, {"2,500.75", 2500.75}, {"$12", 12.0}, {"12 EUR", 12.0}, {" 12", 12.0}}) {
    driver().type(byId("billName"), "Rent");
    driver().type(byId("billCost"), typed);
    driver().tap(byId("saveBill"));
    ASSERT_FALSE(profile->bills()->empty());
    EXPECT_EQ(profile->bills()->back()->cost(), stored) << typed;
  }
  const std::size_t added = profile->bills()->size();
  const std::size_t haptics = hapticCount("success");
  // Once every toast has expired, no cost message is shown, since every text so far held an
  // amount.
  clock_.advance(std::chrono::milliseconds(1700));
  EXPECT_FALSE(driver().exists(byId("costMessage")));

  driver().type(byId("billName"), "Water");
  driver().type(byId("billCost"), "abc");
  // "abc" holds no amount. Nothing is added, no haptic or toast plays, both texts stay as typed,
  // and focus moves to the cost field under the message.
  driver().tap(byId("saveBill"));
  EXPECT_EQ(profile->bills()->size(), added) << "nothing is added";
  EXPECT_EQ(hapticCount("success"), haptics);
  EXPECT_FALSE(driver().exists(byText("localizable_added")));
  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), "Water");
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "abc");
  EXPECT_TRUE(driver().get(byId("billCost")).flag(Attr::focused));
  ASSERT_TRUE(driver().exists(byId("costMessage")));
  EXPECT_TRUE(driver().exists(byText("message_notAnAmount")));

  // The message clears as soon as the typed text holds an amount, before any save.
  driver().type(byId("billCost"), "3,200");
  EXPECT_FALSE(driver().exists(byId("costMessage"))) << "the message goes once the text holds an amount";
  driver().tap(byId("saveBill"));
  EXPECT_EQ(profile->bills()->size(), added + 1);
  EXPECT_EQ(profile->bills()->back()->cost(), 3200.0);
  EXPECT_TRUE(driver().exists(byText("localizable_added")));

  // An amount of three decimals that no cut of its digits can shorten is refused, saying why.
  driver().type(byId("billName"), "Gas");
  // "125e-3" reads as 0.125, but its written digits have no decimal part to cut. So it is refused
  // with a reason rather than becoming 0.12, and the text stays as typed.
  driver().type(byId("billCost"), "125e-3");
  driver().tap(byId("saveBill"));
  EXPECT_EQ(profile->bills()->size(), added + 1);
  EXPECT_TRUE(driver().exists(byText("message_atMostTwoDecimals")));
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "125e-3");
}

// Costs typed key by key as people write money, in either order of marks, are stored as the
// field shows them, in the editor and in the details: the two-decimal rule cuts no amount
// into another, and a mark after a lone "0" is the decimal one.
TEST_F(BillsScreensTest, CostsTypedKeyByKeyAreStoredAsTheFieldShowsThem) {
  // Each case gives the locale, the keys typed, the field text expected after typing, and the
  // amount expected after the save.
  struct Case {
    std::string locale, typed, shown;
    double stored;
  };
  // A third decimal shows while typing goes on (further keys could still make its mark group
  // thousands, or its digits an exponent's mantissa), and is cut when the save ends it.
  const std::vector<Case> cases{{"en_US", "1.234,50", "1.234,50", 1234.5}, {"en_US", "2.500,75", "2.500,75", 2500.75},
                                {"en_US", "0,500", "0,500", 0.5},          {"en_US", "1,000", "1,000", 1000.0},
                                {"en_US", "1e3", "1e3", 1000.0},          {"de_DE", "1.234,50", "1.234,50", 1234.5},
                                {"de_DE", "0.500", "0.500", 0.5},          {"de_DE", "2,500.75", "2,500.75", 2500.75},
                                {"en_US", "12.345", "12.345", 12.34},     {"en_US", "999.999", "999.999", 999.99},
                                {"en_US", "1.005", "1.005", 1.0},         {"de_DE", "12,345", "12,345", 12.34},
                                {"de_DE", "1,005", "1,005", 1.0}};
  auto profile = addProfile();
  showInSheet([profile](Binding<bool> flag) { return View(BillEntityAddScreen{flag, profile}); });
  for (const Case& c : cases) {
    platform::Locale::setCurrent(c.locale);
    driver().type(byId("billName"), "Rent");
    // typeKeyByKey returns the field's text after the last key. It must equal the typed text,
    // because no key is dropped or rewritten while typing.
    EXPECT_EQ(testing::typeKeyByKey(driver(), byId("billCost"), c.typed), c.shown) << c.locale << " " << c.typed;
    driver().tap(byId("saveBill"));
    ASSERT_FALSE(profile->bills()->empty());
    EXPECT_EQ(profile->bills()->back()->cost(), c.stored) << c.locale << " " << c.typed;
  }

  // The same cases run again on one bill's detail screen. Each update overwrites that bill's cost.
  auto bill = addBill(profile, "Water", 10);
  show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });
  for (const Case& c : cases) {
    platform::Locale::setCurrent(c.locale);
    EXPECT_EQ(testing::typeKeyByKey(driver(), byId("billCost"), c.typed), c.shown) << c.locale << " " << c.typed;
    driver().tap(byId("updateBill"));
    EXPECT_EQ(bill->cost(), c.stored) << c.locale << " " << c.typed;
    // After the update the field is refilled from the stored cost, so reading it back gives the
    // stored amount.
    EXPECT_EQ(platform::readAmount(testing::fieldText(driver(), byId("billCost"))), c.stored)
        << c.locale << " " << c.typed << ": the field shows what was stored";
  }
  // The locale is process-wide, so it is reset here.
  platform::Locale::setCurrent("");
}

// A stored cost shows in its field as the page's locale reads it, so that an update without
// typing keeps it, three decimals included, where the decimal mark is not ".".
TEST_F(BillsScreensTest, AnUpdateWithoutTypingKeepsTheStoredCostInAnyLocale) {
  auto profile = addProfile();
  // Each case gives the locale, the stored cost and the text expected in the field. The field uses
  // the locale's decimal mark and no grouping, and it keeps at least one decimal: for example,
  // 1000 in pt_BR is "1000,0", and 1e21 in en_US is written out in full digits.
  for (const auto& [locale, cost, shown] : std::vector<std::tuple<std::string, double, std::string>>{
           {"de_DE", 12.345, "12,345"}, {"de_DE", 0.125, "0,125"}, {"fr_FR", 999.999, "999,999"},
           {"pt_BR", 1000, "1000,0"}, {"en_US", 12.345, "12.345"}, {"en_US", 1e21, "1000000000000000000000.0"}}) {
    platform::Locale::setCurrent(locale);
    // Each case adds a new bill and shows its detail anew.
    auto bill = addBill(profile, "Old", cost);
    show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });
    EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), shown) << locale;
    driver().tap(byId("updateBill"));
    EXPECT_TRUE(driver().exists(byText("localizable_saved"))) << locale;
    // An update without typing reads the shown text back to exactly the stored cost, three
    // decimals included.
    EXPECT_EQ(bill->cost(), cost) << locale << " " << shown;
  }
}

// The details say whether the name, cost or note typed differ from the stored bill's, so that
// the page does not go back over them: not while the form shows the bill, nor once it is saved.
TEST_F(BillsScreensTest, DetailSaysWhetherWhatWasTypedDiffersFromTheStoredBill) {
  platform::Locale::setCurrent("de_DE");
  auto profile = addProfile();
  auto bill = addBill(profile, "Rent", 12.345);
  bill->setNote("old");
  show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });
  // The form's holdsTypedEdits flag tells whether any typed field differs from the stored bill.
  auto holds = [&] { return driver().get(byKind(NodeKind::form)).flag(Attr::holdsTypedEdits); };
  EXPECT_FALSE(holds()) << "filled in from the bill";
  for (const auto& [id, typed, stored] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"billName", "Rent 2", "Rent"}, {"billCost", "12,5", "12,345"}, {"billNote", "new", "old"}}) {
    driver().type(byId(id), typed);
    EXPECT_TRUE(holds()) << id;
    driver().type(byId(id), stored);
    EXPECT_FALSE(holds()) << id << " typed back as stored";
  }
  driver().type(byId("billCost"), "7");
  driver().tap(byId("updateBill"));
  EXPECT_EQ(bill->cost(), 7.0);
  // After a successful update the stored bill matches the form, so the flag clears.
  EXPECT_FALSE(holds()) << "saved";
  platform::Locale::setCurrent("");
}

// A bill whose stored name holds white space (as an imported one may) holds nothing typed until
// the user types something: leaving its details is not refused.
TEST_F(BillsScreensTest, DetailOfANameWithWhiteSpaceHoldsNothingTypedUntilSomethingIs) {
  auto profile = addProfile();
  auto bill = addBill(profile, " Rent ", 10);
  show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });
  auto holds = [&] { return driver().get(byKind(NodeKind::form)).flag(Attr::holdsTypedEdits); };
  // The field shows the stored name untrimmed, so an untouched field does not count as a typed
  // edit.
  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), " Rent ");
  EXPECT_FALSE(holds()) << "filled in from the bill";
  driver().type(byId("billName"), " Rents ");
  EXPECT_TRUE(holds());
}

// A bill the store cannot number (its largest number is taken) is refused at the save: the
// store's notice tells the user, and the editor neither confirms nor empties what was typed.
TEST_F(BillsScreensTest, EditorKeepsTheFormWhenTheStoreRefusesTheBill) {
  auto profile = addProfile();
  addBill(profile, "Rent", 10);
  ASSERT_TRUE(context().save().ok());
  const platform::UUID profileId = profile->id();
  // Every handle to the store is released so the database file can be changed directly.
  profile.reset();
  container_.reset();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "data" / "Brivel.store").c_str(), &db), SQLITE_OK);
    // Every stored bill's primary key is set to the largest signed 64-bit value, which leaves the
    // store no larger number to give the next bill.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE \"BillEntity\" SET pk = 9223372036854775807;", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // The objects are reopened over the changed file, and the profile is found again by the id kept
  // earlier.
  openObjects();
  for (const auto& stored : context().fetch<ProfileEntity>()) {
    if (stored->id() == profileId) profile = stored;
  }
  ASSERT_TRUE(profile);
  showInSheet([profile](Binding<bool> flag) { return View(BillEntityAddScreen{flag, profile}); });
  driver().type(byId("billName"), "Water");
  driver().type(byId("billCost"), "12");
  driver().tap(byId("saveBill"));

  EXPECT_EQ(names(*profile->bills()), (std::vector<std::string>{"Rent"}));
  EXPECT_EQ(context().fetchCount<BillEntity>(), 1u);
  // The refusal is reported as the store's add-refused notice, with ":bill" added to its key.
  EXPECT_TRUE(platform::DataNotices::shared().has(std::string(platform::kAddRefusedNoticeKey) + ":bill"));
  EXPECT_EQ(hapticCount("success"), 0u);
  EXPECT_FALSE(driver().exists(byText("localizable_added")));
  // Both typed texts stay in the form for another try.
  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), "Water");
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "12");
}

TEST_F(BillsScreensTest, EditorCreatesTheMissingBillListAndClosesWhenSetTo) {
  // A profile with no bill list at all, and the setting that closes the screen after a save.
  auto profile = addProfile("Home", std::nullopt);
  settings_->setPopViewAfterSaveAndUpdate(true);
  showInSheet([profile](Binding<bool> flag) { return View(BillEntityAddScreen{flag, profile}); });
  driver().type(byId("billName"), "Rent");
  driver().tap(byId("saveBill"));
  // The save creates the missing list rather than dropping the bill.
  ASSERT_TRUE(profile->bills().has_value()) << "a new bill is never lost";
  EXPECT_EQ(names(*profile->bills()), (std::vector<std::string>{"Rent"}));
  // With the setting on, a successful save closes the sheet.
  EXPECT_FALSE(*presented_);
}

TEST_F(BillsScreensTest, EditorLinksPickFirstByNameAndCreateInPlace) {
  auto profile = addProfile();
  addAccount(profile, "b");
  auto a = addAccount(profile, "A");
  addAccount(profile, "c");
  // The app's create form for categories, as the program plugs it in.
  BillsNeighbourScreens screens = BillsNeighbourScreensKey::defaultValue();
  screens.categoryAdd = [](Binding<bool> dismiss, const std::shared_ptr<ProfileEntity>& owner, bool dismissAfterSave,
                           std::function<void(const std::shared_ptr<CategoryEntity>&)> completion) {
    return View(CategoriesAddScreen{std::move(dismiss), owner, dismissAfterSave, std::move(completion)});
  };
  showInSheet([profile, screens](Binding<bool> flag) {
    return View(BillEntityAddScreen{flag, profile}).environment<BillsNeighbourScreensKey>(screens);
  });
  driver().setOn(byId("connectBankAccount"), true);
  auto accountOptions = textsIn(driver().get(byId("bankAccountPicker")));
  // The account picker lists names case-insensitively: "A", "b", "c".
  EXPECT_EQ(accountOptions, (std::vector<std::string>{"A", "b", "c"}));
  chooseOption("bankAccountPicker", "c");
  driver().setOn(byId("connectBankAccount"), false);
  // Switching off and on again resets the choice of "c" to the first account by name.
  driver().setOn(byId("connectBankAccount"), true);

  // No categories yet: the text, then a category created in place is picked.
  driver().setOn(byId("connectCategory"), true);
  EXPECT_TRUE(driver().exists(byText("localizable_noCategoriesAvailable")));
  driver().tap(byId("createCategory"));
  // The create form stores "  Home " trimmed and lowercased, as the check on the category name
  // below shows.
  driver().type(byId("categoryName"), "  Home ");
  driver().tap(byId("saveCategory"));
  EXPECT_FALSE(driver().exists(byId("categoryName"))) << "the create sheet closed";
  // The category created in place belongs to the profile.
  ASSERT_EQ(profile->categories()->size(), 1u);

  driver().type(byId("billName"), "Rent");
  driver().tap(byId("saveBill"));
  auto bill = profile->bills()->front();
  EXPECT_EQ(bill->bankAccount(), a) << "switching on again picks the first account again";
  ASSERT_NE(bill->category(), nullptr);
  // The new category is picked for the bill without a further choice, and the bill is linked into
  // that category's list.
  EXPECT_EQ(bill->category()->name(), "home");
  EXPECT_EQ(names(*bill->category()->bills()), (std::vector<std::string>{"Rent"}));
}

TEST_F(BillsScreensTest, EditorLimitsTypedTextAndDropsLinksSwitchedOff) {
  auto profile = addProfile();
  addCategory(profile, "Home");
  showInSheet([profile](Binding<bool> flag) { return View(BillEntityAddScreen{flag, profile}); });
  // The name field keeps at most 30 characters of typed text.
  driver().type(byId("billName"), std::string(31, 'x'));
  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), std::string(30, 'x'));
  driver().type(byId("billCost"), "12.3456");
  // While typing, the cost keeps all its decimals. The two-decimal cut happens only when the save
  // ends the typing.
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "12.3456") << "an exponent may still follow";
  driver().setOn(byId("connectCategory"), true);
  // A link switched on and then off again adds no category.
  driver().setOn(byId("connectCategory"), false);
  driver().setOn(byId("connectNote"), true);
  driver().type(byId("billNote"), "kept out");
  // Switching the note off drops its text from the save, so the note stays empty.
  driver().setOn(byId("connectNote"), false);
  driver().tap(byId("saveBill"));
  auto bill = profile->bills()->front();
  EXPECT_EQ(bill->category(), nullptr);
  EXPECT_EQ(bill->note(), std::nullopt);
  EXPECT_EQ(bill->cost(), 12.34) << "the save ends the typing and cuts the third decimal";
}

// ----- The detail screen -----

TEST_F(BillsScreensTest, DetailFillsFromTheBillWithoutChangingIt) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home", "sonicGreen");
  auto giro = addAccount(profile, "Giro", "sonicPurple");
  // The name is longer than the 30 characters the editor lets anyone type. The detail still shows
  // it whole.
  const std::string longName(35, 'n');
  auto bill = addBill(profile, longName, 10.125, home, giro);
  bill->setNote("Pay early");
  bill->setOccurring(OccurringType::yearly);
  bill->setYearly(std::nullopt);
  show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });

  EXPECT_EQ(driver().get(byId("billName")).string(Attr::value), longName);
  // The stored three-decimal cost shows unchanged.
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "10.125");
  EXPECT_EQ(driver().get(byId("billNote")).string(Attr::value), "Pay early");
  // A yearly bill with no month stored shows January.
  EXPECT_TRUE(driver().exists(byText("localizable_january")));
  // For a yearly bill, the cost per year equals its cost.
  EXPECT_EQ(textsIn(driver().get(byId("costPerYear"))).front(), platform::formatCurrency(10.125))
      << "cost per year of a yearly bill";
  EXPECT_TRUE(driver().get(byId("connectBankAccount")).flag(Attr::isOn));
  ASSERT_NE(driver().get(byId("bankAccountPicker")).color(Attr::tint), nullptr);
  // The account picker is tinted with the account's colour as a gradient.
  EXPECT_EQ(*driver().get(byId("bankAccountPicker")).color(Attr::tint), colorFromAssetName("sonicPurple").withGradient());

  // An update without typing writes the stored values back unchanged.
  driver().tap(byId("updateBill"));
  EXPECT_EQ(bill->name(), longName);
  EXPECT_EQ(bill->cost(), 10.125);
  // The update writes back the January the form showed for the empty month.
  EXPECT_EQ(bill->yearly(), YearlyType::january);
  // What the user types is limited once the typing ends.
  driver().type(byId("billCost"), "10.1256");
  driver().tap(byId("updateBill"));
  // Ending the typing cuts "10.1256" to two decimals, both in the field and in the store.
  EXPECT_EQ(driver().get(byId("billCost")).string(Attr::value), "10.12");
  EXPECT_EQ(bill->cost(), 10.12);
}

TEST_F(BillsScreensTest, DetailUpdateWritesTheFormAndStaysWithAToastWhenPushed) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto bill = addBill(profile, "Rent", 25, home);
  bill->setOccurring(OccurringType::quarterly);
  bill->setQuarterly(QuarterType::quarter2);
  bill->setNote("old");
  show([bill] { return NavigationStack(View(BillEntityItemScreen{.bill = bill, .shownInSheet = false})); });
  // 25 charged quarterly gives $100.00 per year.
  EXPECT_TRUE(driver().exists(byText("$100.00"))) << "quarterly cost per year";
  // When the detail is pushed rather than shown in a sheet, it has no close button.
  EXPECT_FALSE(driver().exists(byId("close")));

  driver().type(byId("billName"), " Rent 2 ");
  driver().type(byId("billCost"), "12,5");
  // The per-year figure follows the stored bill; typing alone does not change it.
  EXPECT_TRUE(driver().exists(byText("$100.00"))) << "the figure follows the stored bill, not the typing";
  chooseOption("occurring", "localizable_yearly");
  chooseOption("monthPicker", "localizable_october");
  // A note of only spaces is stored as no note.
  driver().type(byId("billNote"), "   ");
  driver().setOn(byId("connectCategory"), false);
  driver().tap(byId("updateBill"));

  // The update trims the name, switches to yearly in October, clears the quarter, and unlinks the
  // category from both sides.
  EXPECT_EQ(bill->name(), "Rent 2");
  EXPECT_EQ(bill->cost(), 12.5);
  EXPECT_EQ(bill->note(), std::nullopt);
  EXPECT_EQ(bill->occurring(), OccurringType::yearly);
  EXPECT_EQ(bill->yearly(), YearlyType::october);
  EXPECT_EQ(bill->quarterly(), std::nullopt);
  EXPECT_EQ(bill->category(), nullptr);
  EXPECT_TRUE(home->bills()->empty());
  EXPECT_TRUE(driver().exists(byText("localizable_saved")));
  // The per-year figure now follows the stored yearly cost of 12.50.
  EXPECT_TRUE(driver().exists(byText("$12.50")));
}

TEST_F(BillsScreensTest, DetailInASheetClosesOnUpdate) {
  auto profile = addProfile();
  auto bill = addBill(profile, "Rent", 25);
  showInSheet([bill](Binding<bool>) { return View(BillEntityItemScreen{.bill = bill, .shownInSheet = true}); });
  EXPECT_TRUE(driver().exists(byId("close")));
  // A text without an amount is not written: the row says so and the screen stays.
  driver().type(byId("billName"), "Rent 2");
  driver().type(byId("billCost"), "abc");
  driver().tap(byId("updateBill"));
  EXPECT_EQ(bill->cost(), 25.0);
  EXPECT_EQ(bill->name(), "Rent");
  EXPECT_TRUE(driver().exists(byId("costMessage")));
  EXPECT_TRUE(driver().get(byId("billCost")).flag(Attr::focused));
  // The sheet stays presented while the update is refused.
  EXPECT_TRUE(*presented_);

  driver().type(byId("billCost"), "1,000");
  driver().tap(byId("updateBill"));
  // In this locale "1,000" is stored as 1000. A successful update in a sheet closes it without a
  // saved toast.
  EXPECT_EQ(bill->cost(), 1000.0);
  EXPECT_FALSE(driver().exists(byId("updateBill")));
  EXPECT_FALSE(driver().exists(byText("localizable_saved")));
}

TEST_F(BillsScreensTest, DetailDeleteUnlinksEverywhereClosesAndDeletesTheRecord) {
  auto profile = addProfile();
  auto home = addCategory(profile, "Home");
  auto giro = addAccount(profile, "Giro");
  auto bill = addBill(profile, "Rent", 25, home, giro);
  addBill(profile, "Water", 5, home, giro);
  // The store is saved first, so the later hasChanges check proves the delete saved.
  ASSERT_TRUE(context().save().ok());
  showInSheet([bill](Binding<bool>) { return View(BillEntityItemScreen{.bill = bill, .shownInSheet = true}); });

  // The delete warns with a haptic and waits for confirmation.
  driver().tap(byId("deleteRow"));
  EXPECT_EQ(hapticCount("warning"), 1u);
  driver().tap(byId("confirmDelete"));
  // Confirming closes the screen, unlinks the bill from the profile, category and account, and
  // saves. The store keeps one record.
  EXPECT_FALSE(driver().exists(byId("deleteRow"))) << "the screen closed";
  EXPECT_EQ(names(*profile->bills()), (std::vector<std::string>{"Water"}));
  EXPECT_EQ(names(*home->bills()), (std::vector<std::string>{"Water"}));
  EXPECT_EQ(names(*giro->bills()), (std::vector<std::string>{"Water"}));
  EXPECT_FALSE(context().hasChanges());
  EXPECT_EQ(context().fetch<BillEntity>().size(), 1u);
}

}  // namespace
}  // namespace brivel
