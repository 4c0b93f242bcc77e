// The legacy import screen driven as a user would: the paced steps on the virtual clock, the
// result, the delete-backup switch, and a failed save.
#include "Brivel/profiles/profiles_import_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/dispatch/clock.h"
#include "profiles_test_support.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;

// Fixture for the import screen. Before each test it seeds the legacy holders with two bills and
// one ring. Each test advances clock_ by hand to pace the import's steps.
class ImportScreenTest : public testing::ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    // Rent has no ring and groceries carries its own Ring named Food, so the lists start with 2
    // bills and 1 ring; the keep-the-lists tests check that those counts survive.
    Bill rent;
    rent.title = "Rent";
    rent.amount = 900;
    Bill food;
    food.title = "groceries";
    food.amount = 50;
    food.ring = Ring{platform::UUID::random(), "Food"};
    // The ring stored here and the one on groceries get separate random ids.
    ringVM_->setRingCollection({Ring{platform::UUID::random(), "Food"}});
    billVM_->setBillsCollection({rent, food});
  }

  // The import screen pushed from a root page, as the profiles list pushes it.
  void openImport() {
    // The counter is captured through the shared_ptr, so the screen's completion can still bump
    // completions_ after openImport returns. The tests expect 1 after closing a finished import
    // and 0 after closing a failed one.
    auto completions = completions_;
    show([completions] {
      return NavigationStack(NavigationLink(Text("openImport"), [completions] {
        return View(ProfilesImportScreen{std::make_shared<ProfilesImportScreenViewModel>(), [completions] { ++*completions; }});
      }));
    });
    // Tapping the root link pushes the import screen, as the profiles list does, so closing it can
    // be checked as a pop back to the root page.
    driver().tap(byText("openImport"));
  }

  const Node& importButton() { return driver().get(byId("importAction")); }
  // Yields nullopt when no progress view is in the tree; that is how a test sees the bar removed
  // after the last step.
  std::optional<double> progress() {
    const Node* bar = driver().find(byKind(NodeKind::progressView));
    return bar ? bar->number(Attr::value) : std::nullopt;
  }
  // One call moves the virtual clock by exactly one import step delay. It then renders the tree so
  // the next query sees that step's result.
  void advanceStep() {
    clock_.advance(platform::secondsToDuration(kImportStepDelaySeconds));
    driver().tree();
  }
  bool onImportScreen() { return driver().exists(byId("importAction")); }
  // The legacy lists as stored, read by a fresh holder.
  std::size_t storedLegacyBills() { return BillViewModel().billsCollection().size(); }
  std::size_t storedLegacyRings() { return RingViewModel().ringCollection().size(); }

  // Step delays elapse only when a test advances this clock, so the tests decide exactly when each
  // step runs.
  platform::VirtualClock clock_;
  std::shared_ptr<int> completions_ = std::make_shared<int>(0);
};

// The first tap shows the bar at 33 with nothing stored yet. One step later it reads 66 with no
// success haptic. After the second step the bar is gone and the profile is saved and selected.
TEST_F(ImportScreenTest, RunsInPacedStepsAndSelectsTheImportedProfile) {
  openImport();
  EXPECT_TRUE(importButton().flag(Attr::disabled)) << "an empty name cannot be imported";
  EXPECT_TRUE(driver().exists(byText("Food")));
  EXPECT_TRUE(driver().exists(byText("Rent")));

  // The import form does not trim the name, so a single space enables the button, unlike the add
  // sheet, which refuses blank names.
  driver().type(byId("profileName"), " ");
  EXPECT_FALSE(importButton().flag(Attr::disabled)) << "a name of one space counts as a name";
  driver().tap(byId("importAction"));
  EXPECT_EQ(progress(), 33.0);
  EXPECT_TRUE(importButton().flag(Attr::disabled)) << "close waits for the end";
  // Tapping only starts the steps; no profile is written until the last one runs.
  EXPECT_EQ(storedProfileCount(), 0u);

  advanceStep();
  EXPECT_EQ(progress(), 66.0);
  EXPECT_EQ(hapticCount("success"), 0u);

  advanceStep();
  EXPECT_FALSE(progress()) << "the bar goes at 100";
  // Exactly one profile exists, and the manager both selects it and remembers it by its uuid
  // string.
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->name(), " ") << "the import keeps the name as typed";
  EXPECT_EQ(manager_->selectedUser(), profiles[0]);
  EXPECT_EQ(manager_->lastPickedUserID(), profiles[0]->id().uuidString());
  EXPECT_EQ(hapticCount("success"), 1u);
  // Success brings a toast and lists the imported bills with their category, and the button turns
  // back on so it can close the screen.
  EXPECT_TRUE(driver().exists(byId("toast")));
  EXPECT_TRUE(driver().exists(byText("groceries"))) << "the result lists the imported bills";
  EXPECT_TRUE(driver().exists(byText("food"))) << "with their category";
  EXPECT_FALSE(importButton().flag(Attr::disabled));

  // Closing with the switch on (its default) empties both legacy lists.
  driver().tap(byId("importAction"));
  // After success, the same importAction button closes the screen. Closing pops it and calls the
  // completion once; with the switch on, it also empties both stored legacy lists.
  EXPECT_FALSE(onImportScreen());
  EXPECT_EQ(*completions_, 1);
  EXPECT_EQ(storedLegacyBills(), 0u);
  EXPECT_EQ(storedLegacyRings(), 0u);
}

// A backup lying in the suite, which holders that have read nothing read on another thread once
// the form asks for it, is listed and imported.
TEST_F(ImportScreenTest, AStoredBackupIsReadElsewhereThenListedAndImported) {
  openObjects();
  openImport();
  driver().type(byId("profileName"), "Home");
  // The backup is read on another thread, so the loop keeps rendering and pumping the main loop
  // until Rent shows or 60 seconds pass. If Rent never shows, the assert stops the test.
  ASSERT_TRUE(platform::MainLoop::runUntil(
      [&] {
        driver().tree();
        return driver().exists(byText("Rent"));
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(driver().exists(byText("Food")));
  // Once the read has finished, the reading placeholder is gone and the typed name alone enables
  // the button.
  EXPECT_FALSE(driver().exists(byText("localizable_backupReading")));
  EXPECT_FALSE(importButton().flag(Attr::disabled));
  driver().tap(byId("importAction"));
  advanceStep();
  advanceStep();
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  // Both seeded bills end up on the imported profile.
  EXPECT_EQ(profiles[0]->bills()->size(), 2u);
}

TEST_F(ImportScreenTest, SwitchOffKeepsTheLegacyLists) {
  openImport();
  driver().type(byId("profileName"), "Home");
  driver().tap(byId("importAction"));
  advanceStep();
  advanceStep();
  // The switch is turned off after the steps have finished and before Close. Closing then pops the
  // screen and leaves 2 bills and 1 ring stored.
  driver().setOn(byId("deleteBackup"), false);
  driver().tap(byId("importAction"));
  EXPECT_FALSE(onImportScreen());
  EXPECT_EQ(storedLegacyBills(), 2u);
  EXPECT_EQ(storedLegacyRings(), 1u);
}

TEST_F(ImportScreenTest, FailedSaveIsShownAsAFailureAndKeepsTheLegacyLists) {
  // A selected Current profile is there to show that a failed import leaves the earlier selection
  // in place.
  auto current = addProfile("Current");
  manager_->select(current);
  openImport();
  driver().type(byId("profileName"), "Home");
  driver().tap(byId("importAction"));
  // The save runs while the screen waits for its last step; the failure shows with that step.
  context().setSaveFaultInjection([](platform::SaveStep step) { return step == platform::SaveStep::WriteRow; });
  advanceStep();
  EXPECT_EQ(progress(), 66.0);
  EXPECT_FALSE(driver().exists(byText(std::string(localizable_importFailed))));
  advanceStep();
  // Clearing the fault lets the later save in this test succeed.
  context().setSaveFaultInjection({});

  EXPECT_EQ(manager_->selectedUser(), current) << "nothing is selected after a failed save";
  EXPECT_EQ(hapticCount("success"), 0u);
  EXPECT_FALSE(driver().exists(byId("toast")));
  // The failure view has no delete-backup switch, no toast and no imported bills, so closing it
  // cannot empty the legacy lists.
  EXPECT_FALSE(driver().exists(byId("deleteBackup")));
  EXPECT_TRUE(driver().exists(byText(std::string(localizable_importFailed))));
  EXPECT_FALSE(driver().exists(byText("groceries")));
  EXPECT_FALSE(importButton().flag(Attr::disabled)) << "the user can leave the failed import";

  // Closing a failed import pops the screen without calling the completion, and both legacy lists
  // keep their counts.
  driver().tap(byId("importAction"));
  EXPECT_FALSE(onImportScreen());
  EXPECT_EQ(*completions_, 0);
  EXPECT_EQ(storedLegacyBills(), 2u);
  EXPECT_EQ(storedLegacyRings(), 1u);

  // The unsaved profile was taken back out: the next save writes only what was there.
  EXPECT_TRUE(context().save().ok());
  // Reopening shows only Current and no bills, so the successful save wrote nothing of the failed
  // profile or its bills.
  openObjects();
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->name(), "Current");
  EXPECT_TRUE(context().fetch<BillEntity>().empty());
}

TEST_F(ImportScreenTest, StepsStillFinishWhenTheScreenIsGone) {
  openImport();
  driver().type(byId("profileName"), "Home");
  driver().tap(byId("importAction"));
  driver_.reset();  // the sheet holding the import was swiped away
  clock_.advance(platform::secondsToDuration(kImportStepDelaySeconds));
  // With no driver left to render, drain runs the main-loop work that the clock advance released;
  // each of the two steps needs its own advance and drain.
  platform::MainLoop::drain();
  clock_.advance(platform::secondsToDuration(kImportStepDelaySeconds));
  platform::MainLoop::drain();
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]->bills()->size(), 2u);
  EXPECT_EQ(manager_->selectedUser(), profiles[0]);
  // The steps alone save, select and attach the bills, but the legacy bills stay stored, because
  // only Close deletes the backup.
  EXPECT_EQ(storedLegacyBills(), 2u) << "only Close deletes the backup";
}

// With both legacy lists empty, the form shows both empty placeholders. The import still makes a
// profile, whose salary is the one-element vector {2500} taken from the netto salary setting.
TEST_F(ImportScreenTest, EmptyLegacyListsImportAProfileWithNothingButTheSalary) {
  ringVM_->setRingCollection({});
  billVM_->setBillsCollection({});
  settings_->setNettoSalary(2500);
  openImport();
  EXPECT_TRUE(driver().exists(byText("localizable_noCategoriesAvailable")));
  EXPECT_TRUE(driver().exists(byText("localizable_noBillsAvailable")));
  driver().type(byId("profileName"), "Home");
  driver().tap(byId("importAction"));
  advanceStep();
  advanceStep();
  auto profiles = context().fetch<ProfileEntity>();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_TRUE(profiles[0]->bills()->empty());
  EXPECT_TRUE(profiles[0]->categories()->empty());
  EXPECT_EQ(profiles[0]->salary(), std::vector<double>{2500});
}

// A long backup: the form and the result say how many bills there are and draw the rows the
// page shows, not the whole list; scrolling draws the rows further down.
TEST_F(ImportScreenTest, ALongBackupIsDrawnAroundWhatThePageShows) {
  // The loop creates 2000 bills titled "Bill 0000" to "Bill 1999", with amount equal to the index.
  constexpr int kBills = 2000;
  std::vector<Bill> bills;
  for (int i = 0; i < kBills; ++i) {
    Bill bill;
    char title[16];
    // "Bill " plus four digits is 9 characters plus the terminator, which fits the 16-byte buffer.
    std::snprintf(title, sizeof title, "Bill %04d", i);
    bill.title = title;
    bill.amount = i;
    bills.push_back(std::move(bill));
  }
  billVM_->setBillsCollection(bills);
  openImport();
  // rfind(prefix, 0) == 0 is a prefix test, so this counts each visible text starting with "Bill
  // ".
  const auto drawnBills = [this] {
    std::size_t drawn = 0;
    for (const std::string& text : driver().visibleTexts()) drawn += text.rfind("Bill ", 0) == 0 ? 1 : 0;
    return drawn;
  };
  // The count has been said if some text node's content carries exactly one argument, "2000".
  bool countSaid = false;
  for (const Node* text : driver().findAll(byKind(NodeKind::text))) {
    const TextContent* content = text->textContent(Attr::text);
    countSaid = countSaid || (content && content->args == std::vector<std::string>{"2000"});
  }
  EXPECT_TRUE(countSaid) << "the count is said";
  EXPECT_TRUE(driver().exists(byText("Bill 0000")));
  EXPECT_FALSE(driver().exists(byText("Bill 1999")));
  // Of 2000 bills fewer than 50 are drawn, yet the list reports 2001 rows: the ring row plus one
  // row per bill.
  EXPECT_LT(drawnBills(), 50u);
  const Node& list = driver().get(byKind(NodeKind::list));
  EXPECT_EQ(list.number(Attr::rowCount), kBills + 1.0) << "the ring row and every bill";
  // Scrolling to row 1990 draws the last bills and drops the first one out of view.
  driver().send(byKind(NodeKind::list), EventKind::scroll, std::int64_t{1990});
  EXPECT_TRUE(driver().exists(byText("Bill 1999")));
  EXPECT_FALSE(driver().exists(byText("Bill 0000")));

  driver().type(byId("profileName"), "Home");
  driver().tap(byId("importAction"));
  advanceStep();
  advanceStep();
  // The deleteBackup switch appears only on a successful result, so the checks below read the
  // result page.
  ASSERT_TRUE(driver().exists(byId("deleteBackup")));
  EXPECT_EQ(context().fetch<ProfileEntity>()[0]->bills()->size(), std::size_t{kBills});
  EXPECT_LT(drawnBills(), 50u) << "the imported bills are drawn as the page shows them too";
  // The result list has one row per bill, 2000 in all, with no ring row.
  EXPECT_EQ(driver().get(byKind(NodeKind::list)).number(Attr::rowCount), kBills + 0.0);
}

}  // namespace
}  // namespace brivel
