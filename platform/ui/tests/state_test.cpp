/*
 * Tests that view state lives under an identity built from position, ForEach id, component type or
 * closure name, and that the state is dropped once that identity leaves the tree. They also check
 * that environment values and observable objects reach descendants and that changes to them, from
 * an action, another thread or an observation registrar, cause a render. Finally they check that
 * action ids stay stable across renders and that only ids from the latest render are dispatched.
 * Each test gives a ViewDriver a root closure that reads flags held in shared pointers. The test
 * then flips a flag and calls runtime().invalidate(), because the runtime cannot see those plain
 * values change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/observation/observation.h"
#include "platform/ui/observable.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view.h"

namespace platform::ui {
namespace {

using testing::byKind;
using testing::byText;
using testing::ViewDriver;

// A counter whose value lives in view state; its button adds one.
struct Counter {
  // Shown in the label, so taps can find each counter by name and value.
  std::string name;
  View body(Context& ctx) const {
    auto count = ctx.state<int>("count", 0);
    // The State handle is captured by value because the Context is valid only while the body runs.
    return Button(Verbatim(name + "=" + std::to_string(count.get())), [count] { count.set(count.get() + 1); });
  }
};

struct OtherCounter {
  View body(Context& ctx) const {
    // Starts from 100, so its value shows whether it shares Counter's storage at the same
    // position.
    auto count = ctx.state<int>("count", 100);
    return Verbatim("other=" + std::to_string(count.get()));
  }
};

TEST(ViewState, KeptByPositionAndDroppedWhenTheIdentityLeavesTheTree) {
  auto showFirst = std::make_shared<bool>(true);
  ViewDriver driver([showFirst] {
    // when(false) still fills position 0, so Counter b keeps position 1 whether or not a is shown.
    return View(VStack({when(*showFirst, [] { return View(Counter{"a"}); }), Counter{"b"}}));
  });
  driver.tap(byText("a=0"));
  driver.tap(byText("a=1"));
  driver.tap(byText("b=0"));
  // Two taps on a and one on b give a=2 and b=1.
  EXPECT_TRUE(driver.exists(byText("a=2")));

  // Hiding the first child keeps the second one's state: positions are fixed.
  *showFirst = false;
  // The root closure reads *showFirst only when it runs, so the runtime must be told to render
  // again.
  driver.runtime().invalidate();
  EXPECT_FALSE(driver.exists(byText("a=2")));
  EXPECT_TRUE(driver.exists(byText("b=1")));

  // Coming back starts from the initial value: the old state was dropped.
  *showFirst = true;
  driver.runtime().invalidate();
  EXPECT_TRUE(driver.exists(byText("a=0")));
  EXPECT_TRUE(driver.exists(byText("b=1")));
}

TEST(ViewState, AWriteThroughAHandleKeptAfterItsViewLeftRendersNothing) {
  auto shown = std::make_shared<bool>(true);
  // Keeps the handle past the view's life, to write through it after the view has left.
  auto kept = std::make_shared<std::optional<State<int>>>();
  ViewDriver driver([shown, kept] {
    return View(VStack({when(*shown, [kept] {
      return Closure("kept", [kept](Context& ctx) {
        *kept = ctx.state<int>("count", 0);
        return View(Verbatim("count=" + std::to_string((*kept)->get())));
      });
    })}));
  });
  // Renders once so the closure has filled *kept before it is dereferenced.
  driver.tree();
  (*kept)->set(1);  // shown: the write renders
  EXPECT_TRUE(driver.exists(byText("count=1")));

  *shown = false;
  driver.runtime().invalidate();
  ASSERT_FALSE(driver.exists(byText("count=1")));
  // The version counts renders; it must not move after the writes below.
  const std::uint64_t renders = driver.runtime().version();
  (*kept)->set(2);
  (*kept)->binding().set(3);
  // Runs any posted work, so a render the writes might have queued would happen before the checks.
  driver.pump();
  EXPECT_FALSE(driver.runtime().needsRender());
  EXPECT_EQ(driver.runtime().version(), renders);
}

TEST(ViewState, ForEachStateFollowsTheIdNotThePosition) {
  auto ids = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "y", "z"});
  ViewDriver driver([ids] {
    return View(List({ForEach(*ids, [](const std::string& id) { return id; },
                              [](const std::string& id) { return Counter{id}; })}));
  });
  driver.tap(byText("y=0"));
  driver.tap(byText("z=0"));
  // y ends at 1 and z at 2.
  driver.tap(byText("z=1"));

  *ids = {"z", "x"};  // y removed, z moved first
  // y is removed and z moves to the front; z must keep 2 although its position changed, and y's
  // state must go.
  driver.runtime().invalidate();
  EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"z=2", "x=0"}));

  *ids = {"z", "x", "y"};  // y is back, fresh
  driver.runtime().invalidate();
  EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"z=2", "x=0", "y=0"}));
}

// Both closures are named "row" at the same position and use the same state name "v", differing
// only in the state's type.
TEST(ViewState, ClosuresOfTheSameNameWithOtherStateTypesDoNotShareStorage) {
  auto asText = std::make_shared<bool>(false);
  ViewDriver driver([asText] {
    if (*asText) {
      return Closure("row", [](Context& ctx) { return Verbatim("text " + ctx.state<std::string>("v", "s").get()); });
    }
    return Closure("row", [](Context& ctx) { return Verbatim("int " + std::to_string(ctx.state<int>("v", 4).get())); });
  });
  EXPECT_TRUE(driver.exists(byText("int 4")));
  *asText = true;
  driver.runtime().invalidate();
  // Shows the string's initial value, not anything left by the int state.
  EXPECT_TRUE(driver.exists(byText("text s")));
}

TEST(ViewState, RepeatedForEachIdsNeverShareStateOrActions) {
  std::vector<std::string> ids{"dup", "dup"};
  ViewDriver driver([ids] {
    return View(VStack({ForEach(ids, [](const std::string& id) { return id; },
                                [](const std::string& id) { return Counter{id}; })}));
  });
  // Both rows have the id "dup", yet each button must get its own action id.
  auto buttons = driver.findAll(byKind(NodeKind::button));
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_NE(buttons[0]->actionId, buttons[1]->actionId);
  // Tapping only the second button must leave the first at 0.
  driver.tap(byText("dup=0").nth(1));
  EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"dup=0", "dup=1"}));
}

// idText turns "a/b" into "a%2Fb" and "a%2Fb" into "a%252Fb", because '%' is escaped too; "x]" and
// "x%5D" stay apart the same way.
TEST(ViewState, IdsThatLookLikePathsOrTheirEscapesKeepStateApart) {
  // Each pair would meet in one path if an id's structure characters, or the escape
  // character itself, anywhere in the id went through unescaped.
  const std::vector<std::string> ids{"a/b", "a%2Fb", "x]", "x%5D", "plain", "[r]$!#"};
  ViewDriver driver([ids] {
    return View(VStack({ForEach(ids, [](const std::string& id) { return id; },
                                [](const std::string& id) { return Counter{id}; })}));
  });
  driver.tap(byText("a/b=0"));
  driver.tap(byText("x%5D=0"));
  driver.tap(byText("[r]$!#=0"));
  // Only the three tapped rows read 1; each twin keeps 0.
  EXPECT_EQ(driver.visibleTexts(),
            (std::vector<std::string>{"a/b=1", "a%2Fb=0", "x]=0", "x%5D=1", "plain=0", "[r]$!#=1"}));
}

TEST(ViewState, AnotherComponentTypeAtTheSamePositionGetsItsOwnState) {
  auto useOther = std::make_shared<bool>(false);
  ViewDriver driver([useOther] {
    // The state key holds the component's type name, so these two never share state at one
    // position.
    return *useOther ? View(OtherCounter{}) : View(Counter{"c"});
  });
  driver.tap(byText("c=0"));
  *useOther = true;
  driver.runtime().invalidate();
  EXPECT_TRUE(driver.exists(byText("other=100")));
  *useOther = false;
  driver.runtime().invalidate();
  // Counter's state was dropped while OtherCounter held the position, so c starts again at 0.
  EXPECT_TRUE(driver.exists(byText("c=0")));
}

class Settings : public ObservableObject {
 public:
  Published<bool> flag{*this, false};
};

struct ReadsSettings {
  View body(Context& ctx) const {
    auto settings = ctx.environmentObject<Settings>();
    // Reading the published flag during a render is what lets a later write cause a render.
    return Verbatim(settings->flag.get() ? "on" : "off");
  }
};

TEST(ViewEnvironment, ObjectsReachDescendantsAndTheirChangesRerender) {
  auto settings = std::make_shared<Settings>();
  ViewDriver driver([settings] { return View(VStack({ReadsSettings{}})).environmentObject(settings); });
  EXPECT_TRUE(driver.exists(byText("off")));
  // Saved so the test can check that the write below produced a new render.
  auto before = driver.runtime().version();

  settings->flag = true;  // outside any action: the runtime posts a render
  EXPECT_TRUE(driver.exists(byText("on")));
  EXPECT_GT(driver.runtime().version(), before);
}

TEST(ViewEnvironment, AChangeMadeOnAnotherThreadIsRenderedOnTheMainThread) {
  auto settings = std::make_shared<Settings>();
  ViewDriver driver([settings] { return View(ReadsSettings{}).environmentObject(settings); });
  EXPECT_TRUE(driver.exists(byText("off")));
  // Joined before the check so the write has happened; the render itself must come on the main
  // thread.
  std::thread([settings] { settings->flag = true; }).join();
  EXPECT_TRUE(driver.exists(byText("on")));
}

TEST(ViewEnvironmentDeathTest, AMissingObjectIsFatal) {
  EXPECT_DEATH(
      {
        ViewDriver driver([] { return View(ReadsSettings{}); });
        driver.tree();
      },
      "No observable object of type platform::ui::.*Settings");
}

struct ToneKey {
  using Value = std::string;
  // What a reader gets where no ancestor set the key.
  static Value defaultValue() { return "plain"; }
};

TEST(ViewEnvironment, ValuesAreInheritedAndOverriddenBelow) {
  ViewDriver driver([] {
    auto reader = [](std::string name) {
      return Closure(name, [](Context& ctx) { return Verbatim(ctx.environment<ToneKey>()); });
    };
    // a sits outside the override and reads the default; b sits below .environment and reads
    // "loud".
    return View(VStack({reader("a"), VStack({reader("b")}).environment<ToneKey>("loud")}));
  });
  EXPECT_EQ(driver.visibleTexts(), (std::vector<std::string>{"plain", "loud"}));
}

// A store-like object observed through its registrar, as entities are.
class Record {
 public:
  std::string name() const {
    // Records that property 0 was read, so a render that calls name() depends on it.
    registrar_.access(0);
    return name_;
  }
  void setName(std::string v) {
    // Wrapping the write in withMutation notifies whatever read property 0.
    registrar_.withMutation(0, [&] { name_ = std::move(v); });
  }

 private:
  platform::ObservationRegistrar registrar_;
  std::string name_ = "first";
};

TEST(ViewState, ObservedPropertiesReadByARenderTriggerTheNext) {
  auto record = std::make_shared<Record>();
  ViewDriver driver([record] { return Verbatim(record->name()); });
  EXPECT_TRUE(driver.exists(byText("first")));
  record->setName("second");
  // The write alone marks the runtime as needing a render, before the driver asks for anything.
  EXPECT_TRUE(driver.runtime().needsRender());
  EXPECT_TRUE(driver.exists(byText("second")));
}

TEST(ViewActions, IdsAreStableAcrossRendersAndOnlyTheLatestRenderIsAccepted) {
  auto show = std::make_shared<bool>(true);
  ViewDriver driver([show] {
    return View(VStack({when(*show, [] { return Button(verbatim("gone"), [] {}); }), Counter{"k"}}));
  });
  // The "gone" button comes first, so nth(1) is the counter's button.
  std::string counterId = driver.get(byKind(NodeKind::button).nth(1)).actionId;
  std::string goneId = driver.get(byText("gone").ofKind(NodeKind::button)).actionId;
  EXPECT_NE(counterId, goneId);

  driver.tap(byText("k=0"));
  // The counter's button keeps its action id after its label changed.
  EXPECT_EQ(driver.get(byText("k=1").ofKind(NodeKind::button)).actionId, counterId);

  *show = false;
  driver.runtime().invalidate();
  // Renders without the "gone" button, so only the new render's ids are dispatched.
  driver.tree();
  EXPECT_EQ(driver.runtime().dispatch({goneId, EventKind::tap, {}}), DispatchStatus::unknownAction);
  // An empty id matches no action.
  EXPECT_EQ(driver.runtime().dispatch({"", EventKind::tap, {}}), DispatchStatus::unknownAction);
  // The counter's id survives the render that dropped its sibling, because the counter's position
  // did not change.
  EXPECT_EQ(driver.runtime().dispatch({counterId, EventKind::tap, {}}), DispatchStatus::handled);
  EXPECT_TRUE(driver.exists(byText("k=2")));
}

}  // namespace
}  // namespace platform::ui
