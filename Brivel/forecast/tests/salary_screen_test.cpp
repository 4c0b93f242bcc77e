// The salary screen at tree level over a real store: the form's load, type switch and save,
// the toast and haptic, closing without saving, and the three places that show it (the
// forecast's sheet, the bills list's sheet, the profile editor's pushed page).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Brivel/bills/collection_list_screen.h"
#include "Brivel/bills/neighbour_screens.h"
#include "Brivel/forecast/salary_list_screen.h"
#include "Brivel/profiles/profiles_item_screen.h"
#include "Brivel/shell/testing/typing.h"
#include "forecast_test_support.h"
#include "platform/dispatch/clock.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;
using testing::ForecastTest;

// Fixture that drives the salary screen through the rendered tree. Its helpers read or set a row's
// text field by the row's id and pick the salary type by the picker option's text, and each test
// checks the profile it made with addProfile.
class SalaryScreenTest : public ForecastTest {
 protected:
  // Presents SalaryListScreen in a sheet with presentedInSheet set. The tests expect this form to
  // carry a close button and to sit in a sheet whose interactive dismissal is disabled. The
  // binding handed to the builder is ignored.
  void showSalarySheet(const std::shared_ptr<ProfileEntity>& profile) {
    showInSheet([profile](Binding<bool>) { return View(SalaryListScreen{.profile = profile,
                                                                        .presentedInSheet = true}); });
  }
  // The text of the first text field in a row.
  static std::string fieldIn(const Node& node) {
    // Searches depth first, so when a node holds several fields the earliest in child order wins.
    // A row with no field at all also yields an empty string, the same as an empty field.
    if (node.kind == NodeKind::textField) return node.string(Attr::value);
    for (const auto& child : node.children) {
      std::string value = fieldIn(child);
      // A child that is itself a text field ends the search even when its text is empty, so an
      // empty first field reads as "" rather than as a later sibling's text. A non-field child
      // whose subtree yielded nothing lets the search go on.
      if (!value.empty() || child.kind == NodeKind::textField) return value;
    }
    return std::string();
  }
  void typeInto(const std::string& rowId, const std::string& text) {
    const Node& row = driver().get(byId(rowId));
    const Node* field = findField(row);
    // An ASSERT in a void helper ends only this helper on failure, and the calling test goes on.
    ASSERT_NE(field, nullptr) << rowId;
    // Sets the field's whole text in one setValue event, unlike typeKeyByKey, which types key by
    // key. The tree() call that follows rebuilds the tree so the next query sees the new value.
    driver().runtime().dispatch(ActionEvent{field->actionId, EventKind::setValue, text});
    driver().tree();
  }
  static const Node* findField(const Node& node) {
    // Same search order as fieldIn, but returns the node itself, or null when the row holds no
    // text field. Callers read flags such as focus and placeholder from it.
    if (node.kind == NodeKind::textField) return &node;
    for (const auto& child : node.children) {
      if (auto found = findField(child)) return found;
    }
    return nullptr;
  }
  // The option is found by its shown text, which in these tests is the localization key itself,
  // such as localizable_variable.
  void chooseType(const char* key) { driver().tap(byText(key).ofKind(NodeKind::pickerOption)); }

  // A clock the tests advance by hand, so timed things such as the saved toast can run out without
  // real waiting.
  platform::VirtualClock clock_;
};

TEST_F(SalaryScreenTest, NewProfileShowsItsZeroAndSavesAFixedSalary) {
  auto profile = addProfile();
  showSalarySheet(profile);
  // A new profile's fixed salary loads as "0.0". As a sheet, the screen has a close button and
  // cannot be swiped away.
  EXPECT_EQ(fieldIn(driver().get(byId("salary.fixed"))), "0.0");
  EXPECT_TRUE(driver().exists(byId("close")));
  const Node* sheet = driver().find(byKind(NodeKind::sheet));
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->flag(Attr::interactiveDismissDisabled));

  // "2500,5" stores 2500.5 here, while "3,200" below stores 3200. A comma followed by one digit is
  // read as a decimal mark, and one followed by three digits as grouping.
  typeInto("salary.fixed", "2500,5");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salaryType(), SalaryType::fixed);
  EXPECT_EQ(profile->salary(), (std::vector<double>{2500.5}));
  EXPECT_EQ(hapticCount("success"), 1u);
  EXPECT_TRUE(driver().exists(byText("localizable_saved")));
  // The screen stays presented after the save unless popViewAfterSaveAndUpdate is on, which a
  // later test covers.
  EXPECT_TRUE(*presented_) << "without popViewAfterSaveAndUpdate the screen stays";

  // A second save while the toast shows stores again and plays the haptic again.
  typeInto("salary.fixed", "3,200");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{3200.0})) << "read as the page writes amounts";
  EXPECT_EQ(hapticCount("success"), 2u);
  // 1700 ms on the virtual clock, then a rebuild, is enough for the saved toast to be gone.
  clock_.advance(std::chrono::milliseconds(1700));
  driver().tree();
  EXPECT_FALSE(driver().exists(byText("localizable_saved")));
}

// An update with a text that holds no amount saves nothing, confirms nothing, and says so
// under each such field of the type shown, which keeps what was typed.
TEST_F(SalaryScreenTest, AnUpdateWithATextThatHoldsNoAmountSavesNothingAndSaysSoInPlace) {
  auto profile = addProfile();
  profile->setSalary({700.0});
  showSalarySheet(profile);
  // "abc" holds no amount. The stored 700 stays, with no haptic and no toast, a message row
  // appears under the field, and the field keeps both its text and its focus.
  typeInto("salary.fixed", "abc");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{700.0}));
  EXPECT_EQ(hapticCount("success"), 0u);
  EXPECT_FALSE(driver().exists(byText("localizable_saved")));
  EXPECT_TRUE(driver().exists(byId("salaryMessage.fixed")));
  EXPECT_EQ(fieldIn(driver().get(byId("salary.fixed"))), "abc");
  EXPECT_TRUE(findField(driver().get(byId("salary.fixed")))->flag(Attr::focused));

  chooseType("localizable_variable");
  // In the monthly form only March's text is bad; May's "1,000" is fine. So the message shows
  // under March alone and focus moves there, yet nothing is written.
  typeInto("salary.localizable_march", "12abc");
  typeInto("salary.localizable_may", "1,000");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salaryType(), SalaryType::fixed) << "not even the type is written";
  EXPECT_TRUE(driver().exists(byId("salaryMessage.localizable_march")));
  EXPECT_FALSE(driver().exists(byId("salaryMessage.localizable_may")));
  EXPECT_TRUE(findField(driver().get(byId("salary.localizable_march")))->flag(Attr::focused));

  // Retyping a valid amount clears March's message at once, before any update.
  typeInto("salary.localizable_march", "$1,250.50");
  EXPECT_FALSE(driver().exists(byId("salaryMessage.localizable_march")));
  driver().tap(byId("update"));
  // Months index from zero with January at 0, so March is 2 and May is 4. Months never typed are
  // stored as 0.
  std::vector<double> expected(12, 0.0);
  expected[2] = 1250.5;
  expected[4] = 1000.0;
  EXPECT_EQ(profile->salaryType(), SalaryType::variable);
  EXPECT_EQ(profile->salary(), expected);
  EXPECT_TRUE(driver().exists(byText("localizable_saved")));
}

// Salaries typed key by key as people write money are stored as their fields show them, the
// fixed one and the monthly ones alike.
TEST_F(SalaryScreenTest, SalariesTypedKeyByKeyAreStoredAsTheFieldsShowThem) {
  auto profile = addProfile();
  showSalarySheet(profile);
  // typeKeyByKey returns the field's text after the last key, so each check shows that no key was
  // dropped or reformatted while typing.
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.fixed"), "1.234,56"), "1.234,56");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{1234.56}));

  chooseType("localizable_variable");
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.localizable_march"), "2.500,75"), "2.500,75");
  // "0,500" stores 0.5, while "1,000" on the next line stores 1000: three digits after a comma,
  // read two ways.
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.localizable_may"), "0,500"), "0,500");
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.localizable_june"), "1,000"), "1,000");
  driver().tap(byId("update"));
  std::vector<double> expected(12, 0.0);
  expected[2] = 2500.75;
  expected[4] = 0.5;
  expected[5] = 1000.0;
  EXPECT_EQ(profile->salary(), expected);

  // The same grouped text, typed under a German locale, stores the same value.
  platform::Locale::setCurrent("de_DE");
  chooseType("localizable_fixed");
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.fixed"), "1.234,56"), "1.234,56");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{1234.56}));
}

// A third decimal typed is cut once the update ends the typing, and the field shows what is
// stored; the screen says whether its texts differ from what is stored.
TEST_F(SalaryScreenTest, AThirdDecimalTypedIsCutByTheUpdateAndTheFieldShowsWhatIsStored) {
  auto profile = addProfile();
  showSalarySheet(profile);
  // holdsTypedEdits on the form is true while some typed text differs from what is stored, and
  // false once an update has saved it.
  auto holds = [&] { return driver().get(byKind(NodeKind::form)).flag(Attr::holdsTypedEdits); };
  EXPECT_FALSE(holds());
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.fixed"), "3.125"), "3.125");
  EXPECT_TRUE(holds());
  driver().tap(byId("update"));
  // "3.125" comes back as "3.12" and 3.12 is stored. Below, "999,999" becomes "999,99" and not
  // 1000, so the third decimal is cut, not rounded.
  EXPECT_EQ(fieldIn(driver().get(byId("salary.fixed"))), "3.12");
  EXPECT_EQ(profile->salary(), (std::vector<double>{3.12}));
  EXPECT_FALSE(holds()) << "saved";

  platform::Locale::setCurrent("de_DE");
  chooseType("localizable_variable");
  // After a type switch with no month typed, nothing is held, even though the fixed value was just
  // saved.
  EXPECT_FALSE(holds()) << "nothing typed in the months";
  EXPECT_EQ(brivel::testing::typeKeyByKey(driver(), byId("salary.localizable_may"), "999,999"), "999,999");
  EXPECT_TRUE(holds());
  driver().tap(byId("update"));
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_may"))), "999,99");
  std::vector<double> expected(12, 0.0);
  expected[4] = 999.99;
  EXPECT_EQ(profile->salary(), expected);
  platform::Locale::setCurrent("");
}

// A stored salary shows as the page's locale reads it, so an update without typing keeps it,
// three decimals included, where the decimal mark is not ".".
TEST_F(SalaryScreenTest, AnUpdateWithoutTypingKeepsTheStoredSalaryInAnyLocale) {
  auto profile = addProfile();
  platform::Locale::setCurrent("de_DE");
  // Three decimals set straight on the profile are not cut on load. The German field shows
  // "999,999", and an untyped update writes 999.999 back unchanged, unlike a typed third decimal.
  profile->setSalary({999.999});
  showSalarySheet(profile);
  EXPECT_EQ(fieldIn(driver().get(byId("salary.fixed"))), "999,999");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{999.999}));

  profile->setSalaryType(SalaryType::variable);
  // Values with up to three decimals, plus a million, are shown in French with a comma mark. An
  // update without typing must give back all twelve exactly.
  std::vector<double> months{0.125, 12.345, 1500, 0.001, 1e6, 2, 3, 4, 5, 6, 7, 8};
  profile->setSalary(months);
  platform::Locale::setCurrent("fr_FR");
  showSalarySheet(profile);
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_february"))), "12,345");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), months);
}

TEST_F(SalaryScreenTest, SwitchingTypesKeepsBothFormsAndSavesOnlyTheShownOne) {
  auto profile = addProfile();
  showSalarySheet(profile);
  // The fixed text typed before the switch is kept even though the fixed field leaves the tree. It
  // is what this test's last update saves.
  typeInto("salary.fixed", "900");
  chooseType("localizable_variable");
  EXPECT_FALSE(driver().exists(byId("salary.fixed")));
  ASSERT_TRUE(driver().exists(byId("salary.localizable_december")));
  // An untouched month loads empty with the localizable_enter placeholder.
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_january"))), "");
  EXPECT_EQ(findField(driver().get(byId("salary.localizable_january")))->textContent(Attr::placeholder)->key,
            "localizable_enter");
  typeInto("salary.localizable_december", "1,5");
  chooseType("localizable_fixed");
  EXPECT_EQ(fieldIn(driver().get(byId("salary.fixed"))), "900") << "typed texts survive a switch";
  chooseType("localizable_variable");
  driver().tap(byId("update"));
  std::vector<double> expected(12, 0.0);
  // December is index 11. Only the shown variable form is saved; the fixed "900" is not.
  expected[11] = 1.5;
  EXPECT_EQ(profile->salaryType(), SalaryType::variable);
  EXPECT_EQ(profile->salary(), expected);

  // From variable back to fixed: the twelve values go, one stays.
  chooseType("localizable_fixed");
  // Saving the fixed form again stores a single value, replacing the twelve.
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{900.0}));
}

TEST_F(SalaryScreenTest, CloseKeepsTheProfileAndReopeningShowsTheStoredValues) {
  auto profile = addProfile();
  profile->setSalaryType(SalaryType::variable);
  // Three stored values, where the monthly form has twelve fields.
  profile->setSalary({1, 2, 3});  // shorter than a variable salary needs
  showSalarySheet(profile);
  // Index 2 holds 3, shown as "3.0". April, at index 3, lies past the stored end.
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_march"))), "3.0");
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_april"))), "") << "a missing value loads empty";
  typeInto("salary.localizable_march", "77");
  // Closing dismisses the sheet and drops the typed 77; the three stored values are untouched.
  driver().tap(byId("close"));
  EXPECT_FALSE(*presented_);
  EXPECT_EQ(profile->salary(), (std::vector<double>{1, 2, 3}));

  *presented_ = true;
  showSalarySheet(profile);
  EXPECT_EQ(fieldIn(driver().get(byId("salary.localizable_march"))), "3.0");
  // An update from the reopened form writes all twelve values, so the short list does not outlive
  // the next save.
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary().size(), 12u) << "the next save writes the whole shape";
}

TEST_F(SalaryScreenTest, WithPopViewAfterSaveTheUpdateClosesTheSheet) {
  auto profile = addProfile();
  // With this setting on, a successful update dismisses the sheet after storing the value.
  settings_->setPopViewAfterSaveAndUpdate(true);
  showSalarySheet(profile);
  typeInto("salary.fixed", "10");
  driver().tap(byId("update"));
  EXPECT_FALSE(*presented_);
  EXPECT_EQ(profile->salary(), (std::vector<double>{10.0}));
}

TEST_F(SalaryScreenTest, BillsListSheetAndProfileEditorShowTheSalaryScreen) {
  auto profile = addProfile();
  // The profile's quick action is set to open the salary screen and the profile is selected, so
  // the bills list's quickAction button leads to it.
  profile->setFavoriteQuickAction(FavoriteQuickAction::openSalary);
  manager_->select(profile);
  // The default screen sets are copied and only their salary entry is replaced; every other entry
  // keeps its default.
  BillsNeighbourScreens neighbours = BillsNeighbourScreensKey::defaultValue();
  neighbours.salary = salarySheetScreen;
  ProfileCollectionScreens collections = ProfileCollectionScreensKey::defaultValue();
  collections.salary = pushedSalaryScreen;

  show([neighbours] { return View(CollectionListScreen{}).environment<BillsNeighbourScreensKey>(neighbours); });
  driver().tap(byId("quickAction"));
  ASSERT_TRUE(driver().exists(byId("salary.fixed")));
  driver().tap(byId("close"));
  EXPECT_FALSE(driver().exists(byKind(NodeKind::sheet))) << "the sheet closes by its own button";

  show([profile, collections] {
    return NavigationStack(View(ProfilessItemScreen{.viewInSheet = false, .profile = profile}))
        .environment<ProfileCollectionScreensKey>(collections);
  });
  // The net salary link in the profile editor pushes the screen onto the navigation stack.
  driver().tap(byText("localizable_nettoSalary").ofKind(NodeKind::navigationLink));
  ASSERT_TRUE(driver().exists(byId("salary.fixed")));
  EXPECT_FALSE(driver().exists(byId("close"))) << "pushed, it has no close button";
  // The pushed form saves to the same profile as the sheet form does.
  typeInto("salary.fixed", "42");
  driver().tap(byId("update"));
  EXPECT_EQ(profile->salary(), (std::vector<double>{42.0}));
}

}  // namespace
}  // namespace brivel
