// The shared views of the kit, driven through the view runtime: toast, colour picker,
// empty state and tips.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Brivel/shell/color_picker_view.h"
#include "Brivel/shell/entity_unavailable_view.h"
#include "Brivel/shell/tips.h"
#include "Brivel/shell/toast.h"
#include "Brivel/shell/view_helpers.h"
#include "Brivel/shell/view_modifiers.h"
#include "platform/data/save_reporter.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/data_notices.h"
#include "platform/ui/observable.h"
#include "platform/ui/testing/driver.h"
#include "shell_test_support.h"

namespace brivel {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;
using namespace std::chrono_literals;

// ----- Toast -----

// A screen that saves and confirms with a toast, like the editors.
View toastScreen(ToastMessageType type, SFSymbols symbol) {
  // The modifier gets the flag's value read at this render, while the button gets the binding, so
  // showToast writing the state makes the closure render again with the toast present.
  return Closure("editor", [type, symbol](Context& ctx) {
    auto saved = ctx.state<bool>("savedToastMessage", false);
    return VStack({Button(verbatim("save"), [saved] { showToast(saved.binding()); })}) |
           ToastMessageModifier{saved.get(), type, symbol};
  });
}

// clock_ is declared before driver_, so the virtual clock is constructed before the driver and
// destroyed after it.
class ToastTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock_;
  ViewDriver driver_{[] { return toastScreen(ToastMessageType::added, SFSymbols::plus); }};

  // Looks the toast up by its identifier in the driver's current tree.
  bool toastShown() { return driver_.exists(byId("toast")); }
  // Moves the virtual clock first and then pumps, so timers that fall due by then run and the tree
  // is rendered again.
  void advance(platform::Duration by) {
    clock_.advance(by);
    driver_.pump();
  }
};

TEST_F(ToastTest, ClearsItselfAfterItsDurationAndIsNotExtendedBySecondSave) {
  EXPECT_FALSE(toastShown());
  driver_.tap(byText("save"));
  ASSERT_TRUE(toastShown());
  // The added type gives exactly one text, the key "localizable_added".
  EXPECT_EQ(textsIn(driver_.get(byId("toast"))), (std::vector<std::string>{"localizable_added"}));

  advance(1s);
  driver_.tap(byText("save"));  // within 1.66 s: one toast, not restarted
  // 1 s + 659 ms = 1.659 s after the first save, 1 ms before the toast ends.
  advance(659ms);
  EXPECT_TRUE(toastShown());
  advance(1ms);
  EXPECT_FALSE(toastShown()) << "gone 1.66 s after the first save";

  // A later save shows it again for the full time.
  driver_.tap(byText("save"));
  // 1659 ms after this save is still inside its own 1.66 s.
  advance(1659ms);
  EXPECT_TRUE(toastShown());
  advance(1ms);
  EXPECT_FALSE(toastShown());
}

// An editor that keeps its toast flag in a view model, as the bill and profile editors do,
// or in its own state; the screen around it closes it.
struct ToastEditorModel : ObservableObject {
  // Registered with *this, so writes through it notify the owning model's observers.
  Published<bool> savedToastMessage{*this, false};
};

// The outer state "editing" starts true; tapping "close" sets it false, and `when` then drops the
// editor closure together with its state and model.
View closingEditorScreen(bool flagInModel) {
  return Closure("screen", [flagInModel](Context& outer) {
    auto editing = outer.state<bool>("editing", true);
    View close = Button(verbatim("close"), [editing] { editing.set(false); });
    View editor = when(editing.get(), [flagInModel] {
      return Closure("editor", [flagInModel](Context& ctx) {
        // stateWith builds the model once under the key "model" and keeps it across renders; the
        // dereference copies out the shared pointer.
        auto model = *ctx.stateWith<std::shared_ptr<ToastEditorModel>>("model", [] { return std::make_shared<ToastEditorModel>(); });
        auto saved = ctx.state<bool>("saved", false);
        // Chooses where showToast writes: the model's published field or the editor's own state.
        Binding<bool> flag = flagInModel ? bind(model, &ToastEditorModel::savedToastMessage) : saved.binding();
        return VStack({Button(verbatim("save"), [flag] { showToast(flag); })}) |
               ToastMessageModifier{flag.get(), ToastMessageType::updated, SFSymbols::pencil};
      });
    });
    return VStack({close, editor});
  });
}

// Both flag storages are checked: once the editor is closed, its toast timer firing must neither
// bump the runtime's render version nor leave a render pending.
TEST(ToastOfAClosedScreenTest, ItsTimerRendersNothing) {
  for (bool flagInModel : {true, false}) {
    SCOPED_TRACE(flagInModel ? "flag in a view model" : "flag in the editor's state");
    platform::VirtualClock clock;
    ViewDriver driver([flagInModel] { return closingEditorScreen(flagInModel); });
    driver.tap(byText("save"));
    ASSERT_TRUE(driver.exists(byId("toast")));
    driver.tap(byText("close"));
    ASSERT_FALSE(driver.exists(byText("save")));

    // The version taken after the close is the baseline the timer must not move.
    const std::uint64_t renders = driver.runtime().version();
    // Advancing by exactly the toast duration makes the closed editor's timer due.
    clock.advance(platform::secondsToDuration(kToastDurationSeconds));
    driver.pump();
    EXPECT_EQ(driver.runtime().version(), renders) << "the closed editor's toast made the screen render again";
    EXPECT_FALSE(driver.runtime().needsRender());
  }
}

// While the shared notices hold a save-failure entry, showToast shows nothing.
TEST_F(ToastTest, NoSuccessToastWhileSavesFail) {
  platform::DataNotices::shared().set(platform::kSaveFailureNoticeKey, "Your latest changes are not saved yet.", false);
  driver_.tap(byText("save"));
  EXPECT_FALSE(toastShown());
  // DataNotices is process-wide, so the notice is cleared for the tests that follow.
  platform::DataNotices::shared().reset();
}

// The type picks the text key and the symbol picks the icon; updated and setQuickAction both map
// to "localizable_saved".
TEST(ToastViewTest, TextFollowsTheTypeAndTheSymbolTheCaller) {
  struct Case {
    ToastMessageType type;
    SFSymbols symbol;
    std::string key;
  };
  for (const Case& c : {Case{ToastMessageType::added, SFSymbols::plus, "localizable_added"},
                        Case{ToastMessageType::imported, SFSymbols::arrowCirclepath, "localizable_imported"},
                        Case{ToastMessageType::updated, SFSymbols::pencil, "localizable_saved"},
                        Case{ToastMessageType::setQuickAction, SFSymbols::star, "localizable_saved"}}) {
    ViewDriver driver([c] { return View(ToastMessageView{c.type, c.symbol}); });
    // The image is found by the symbol's raw value, and every case has the "circle.fill" variant.
    const Node& icon = driver.get(bySymbol(std::string(rawValue(c.symbol))).ofKind(NodeKind::image));
    EXPECT_EQ(icon.string(Attr::symbolVariant), "circle.fill");
    EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{c.key}));
  }
}

// ----- Colour picker -----

struct PickerFixture {
  // The binding's getter and setter, together with the test, read and write this one shared value.
  std::shared_ptr<ColorValue> selected;
  std::unique_ptr<ViewDriver> driver;

  explicit PickerFixture(const std::string& initial)
      : selected(std::make_shared<ColorValue>(assetColor(initial))) {
    auto shared = selected;
    // The closure captures its own copy of the pointer rather than this, so it does not depend on
    // where the fixture lives.
    driver = std::make_unique<ViewDriver>([shared] {
      return View(ColorPickerView{Binding<ColorValue>([shared] { return *shared; },
                                                       [shared](ColorValue c) { *shared = c; })});
    });
    // One render in the constructor, so the picker's first appearance and any scrollTo it logs
    // happen before a test looks.
    driver->tree();
  }

  // The names of the swatches that carry the white dot.
  std::vector<std::string> dotted() {
    std::vector<std::string> names;
    // Checks one swatch per palette colour, each found by the identifier "swatch.<name>".
    for (const auto& color : assetColorPalette()) {
      const Node& swatch = driver->get(byId("swatch." + color.name));
      if (hasWhiteDot(swatch)) names.push_back(color.name);
    }
    return names;
  }

  // Depth-first search through children and named slots; it returns true at the first shape filled
  // with the system white.
  static bool hasWhiteDot(const Node& node) {
    if (node.kind == NodeKind::shape) {
      const Color* fill = node.color(Attr::fill);
      if (fill && *fill == Color::system("white")) return true;
    }
    for (const auto& child : node.children) {
      if (hasWhiteDot(child)) return true;
    }
    for (const auto& [name, nodes] : node.slots) {
      for (const auto& child : nodes) {
        if (hasWhiteDot(child)) return true;
      }
    }
    return false;
  }

  std::vector<std::string> scrolledTo() {
    std::vector<std::string> ids;
    // Reads the shared event log, which is why each picker test clears it before building the
    // picker.
    for (const auto& entry : EventLog::shared().entries(LoggedEventType::scrollTo)) ids.push_back(entry.detail);
    return ids;
  }
};

TEST(ColorPickerTest, SelectedPaletteColourHasTheDotAndIsScrolledTo) {
  EventLog::shared().clear();
  PickerFixture picker("appleGray");
  EXPECT_EQ(picker.dotted(), (std::vector<std::string>{"appleGray"}));
  EXPECT_EQ(picker.scrolledTo(), (std::vector<std::string>{"appleGray"}));
  // Fourteen buttons in the whole picker tree.
  EXPECT_EQ(picker.driver->findAll(byKind(NodeKind::button)).size(), 14u);
}

TEST(ColorPickerTest, ColourOutsideThePaletteSelectsNothingUntilASwatchIsTapped) {
  EventLog::shared().clear();
  PickerFixture picker("tailsOrange");
  EXPECT_TRUE(picker.dotted().empty());
  EXPECT_TRUE(picker.scrolledTo().empty());

  // The tap writes through the binding, so *selected changes as well as the dot.
  picker.driver->tap(byId("swatch.appleBlue"));
  EXPECT_EQ(*picker.selected, assetColor("appleBlue"));
  EXPECT_EQ(picker.dotted(), (std::vector<std::string>{"appleBlue"}));

  // Tapping the selected swatch writes the same colour again; the dot stays.
  picker.driver->tap(byId("swatch.appleBlue"));
  EXPECT_EQ(*picker.selected, assetColor("appleBlue"));
  EXPECT_EQ(picker.dotted(), (std::vector<std::string>{"appleBlue"}));
}

// ----- Empty state -----

TEST(EntityUnavailableViewTest, ButtonOnlyWithBothActionAndTitle) {
  struct Case {
    bool description, actionTitle, action;
    bool expectButton;
  };
  // Only the last case has both an action title and an action, so it is the only one expecting a
  // button; the description is shown independently of that.
  for (const Case& c : {Case{false, false, false, false}, Case{true, false, true, false},
                        Case{true, true, false, false}, Case{true, true, true, true}}) {
    // Shared so the copies of the view captured in the driver's closure all count into one int.
    auto taps = std::make_shared<int>(0);
    // A missing action is an empty std::function, and a missing description or title is nullopt.
    EntityUnavailableView view{
        localized("localizable_noBillsFound"), SystemImage("tray.full"),
        c.description ? std::optional(localized("localizable_changeYourSearchDescription")) : std::nullopt,
        c.actionTitle ? std::optional(localized("localizable_add")) : std::nullopt,
        c.action ? std::function<void()>([taps] { ++*taps; }) : std::function<void()>()};
    ViewDriver driver([view] { return View(view); });
    const Node& unavailable = driver.get(byKind(NodeKind::contentUnavailable));
    EXPECT_EQ(textsIn(unavailable.slot("label").front()), (std::vector<std::string>{"localizable_noBillsFound"}));
    EXPECT_EQ(!unavailable.slot("description").empty(), c.description);
    EXPECT_EQ(driver.exists(byKind(NodeKind::button)), c.expectButton);
    if (c.expectButton) {
      EXPECT_EQ(driver.get(byKind(NodeKind::button)).string(Attr::buttonStyle), "borderedProminent");
      driver.tap(byText("localizable_add"));
      driver.tap(byText("localizable_add"));
      // Two taps give 2, so the action runs on every tap and is not disabled after the first.
      EXPECT_EQ(*taps, 2);
    }
  }
}

// ----- Tips -----

class TipsTest : public brivel::testing::ShellTest {};

TEST_F(TipsTest, ClosingATipClosesEveryInstanceAndStaysClosedAfterRelaunch) {
  // The ShellTest fixture gives each test a fresh data directory, so tips start with none closed.
  ASSERT_TRUE(platform::configureTips({platform::TipsConfigurationOption{}}).ok());
  ProfileActionsTip onProfilesList;
  ProfileActionsTip onProfileCard;
  // Both instances share one id, so invalidating the card's tip also hides the list's.
  EXPECT_EQ(onProfilesList.id(), onProfileCard.id());
  onProfileCard.invalidate("tipClosed");
  EXPECT_FALSE(Tips::shouldDisplay(onProfilesList.id()));

  (void)Tips::configure({});  // the process ends
  // Reconfiguring reads the closed state that was stored before, which is what keeps the tip
  // closed.
  ASSERT_TRUE(platform::configureTips({platform::TipsConfigurationOption{}}).ok());
  EXPECT_FALSE(Tips::shouldDisplay(ProfileActionsTip().id()));
  // Only the closed tip is hidden; the other tips still display and use the same image asset.
  for (const auto& other : std::vector<std::shared_ptr<Tip>>{
           std::make_shared<QuickActionsTip>(), std::make_shared<CategoryActionsTip>(),
           std::make_shared<BankAccountActionsTip>(), std::make_shared<NotesActionsTip>(),
           std::make_shared<LeftToPayTip>()}) {
    EXPECT_TRUE(Tips::shouldDisplay(other->id())) << other->id();
    EXPECT_EQ(other->imageAsset(), std::optional<std::string>("brivelTips"));
  }
  EXPECT_EQ(LeftToPayTip().title(), localized("localizable_forecast"));
}

}  // namespace
}  // namespace brivel
