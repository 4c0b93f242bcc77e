/*
 * Drives small view trees through the test ViewDriver and checks the nodes the runtime renders for
 * pickers, text fields, toggles, buttons, menus, links and scroll readers, and how the runtime
 * answers events sent to them. Each test builds its tree in a closure that the driver calls on
 * every render. State is kept through ctx.state or ctx.focusState, so it survives re-renders.
 * Events go in through driver helpers (tap, type, focus, submit) or straight through
 * runtime().dispatch, and each call returns a DispatchStatus. The focus tests also count renders
 * through runtime().version() and wait on the main loop, because focus reported by the page
 * renders late.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view.h"

namespace platform::ui {
namespace {

using testing::byKind;
using testing::byText;
using testing::ViewDriver;

// The loop runs the same checks for both picker styles, so the selection rules must hold whatever
// the style is.
TEST(Picker, ShowsTheSelectedTagAndATapSelectsAnother) {
  for (PickerStyle style : {PickerStyle::menu, PickerStyle::segmented}) {
    ViewDriver driver([style] {
      return Closure("months", [style](Context& ctx) {
        // The state starts at 2, so the option at index 1 begins selected. Keyed state keeps the
        // tapped value across the re-render that the tap causes.
        auto month = ctx.state<int>("month", 2);
        std::vector<int> months{1, 2, 3};
        return VStack({Picker<int>(Text("localizable_month"), month.binding(),
                                   Group({ForEach(months, [](int m) { return m; },
                                                  [](int m) { return Verbatim("m" + std::to_string(m)).tag(m); }),
                                          Verbatim("not an option")}))
                           .pickerStyle(style),
                       Verbatim("picked " + std::to_string(month.get()))});
      });
    });
    const Node& picker = driver.get(byKind(NodeKind::picker));
    EXPECT_EQ(picker.choice<PickerStyle>(Attr::pickerStyle), style);
    // Only the three tagged ForEach rows become options, so the untagged Verbatim in the same
    // Group is left out and the children are exactly m1, m2 and m3.
    ASSERT_EQ(picker.children.size(), 3u) << "untagged content is no option";
    EXPECT_TRUE(picker.children[1].flag(Attr::selected));
    EXPECT_FALSE(picker.children[0].flag(Attr::selected));

    // Tapping m3 writes 3 through the binding. The label then reads "picked 3", and the option at
    // index 2 is marked selected.
    driver.tap(byText("m3"));
    EXPECT_TRUE(driver.exists(byText("picked 3")));
    // The picker is fetched again so that the check reads the tree rendered after the tap.
    EXPECT_TRUE(driver.get(byKind(NodeKind::picker)).children[2].flag(Attr::selected));
  }
}

TEST(Picker, OptionalSelectionWithANoneOption) {
  ViewDriver driver([] {
    return Closure("link", [](Context& ctx) {
      // The state starts as nullopt, which equals the tag of the off option, so option 0 is
      // selected first.
      auto account = ctx.state<std::optional<std::string>>("account", std::nullopt);
      return VStack({Picker<std::optional<std::string>>(
                         Text("localizable_bankAccount"), account.binding(),
                         Group({Text("localizable_off").tag(std::optional<std::string>()),
                                Verbatim("Checking").tag(std::optional<std::string>("checking"))})),
                     Verbatim(account.get().value_or("none"))});
    });
  });
  EXPECT_TRUE(driver.get(byKind(NodeKind::picker)).children[0].flag(Attr::selected));
  // Checking stores the engaged optional, which value_or shows as its string. Tapping off stores
  // nullopt back, and value_or then shows "none".
  driver.tap(byText("Checking"));
  EXPECT_TRUE(driver.exists(byText("checking")));
  driver.tap(byText("localizable_off"));
  EXPECT_TRUE(driver.exists(byText("none")));
}

// A one-field form shared by the length and focus tests. The field is capped at 5 and bound to a
// focus state, submitting appends the current name to the shared log, a label shows whether focus
// is held, and the button sets focus from code.
struct NameForm {
  std::shared_ptr<std::vector<std::string>> submitted;
  View body(Context& ctx) const {
    auto name = ctx.state<std::string>("name", "");
    auto focused = ctx.focusState<bool>("nameFocused");
    // A local copy of the pointer lets the submit closure capture the log by value instead of
    // capturing this.
    auto log = submitted;
    return Form({TextField(localized("localizable_name"), name.binding())
                     .maxLength(5)
                     .focused(focused.binding())
                     .submitLabel(SubmitLabel::return_)
                     .onSubmit([log, name] { log->push_back(name.get()); }),
                 Verbatim(focused.get() ? "focused" : "not focused"),
                 Button(verbatim("focus"), [focused] { focused.set(true); })});
  }
};

TEST(TextInput, TheRuntimeCutsTextToTheLimitInUserPerceivedCharacters) {
  auto submitted = std::make_shared<std::vector<std::string>>();
  ViewDriver driver([submitted] { return View(NameForm{submitted}); });
  const Node& field = driver.get(byKind(NodeKind::textField));
  // The limit and the submit label appear as node attributes, so a renderer can read both from the
  // tree.
  EXPECT_EQ(field.number(Attr::maxLength), 5.0);
  EXPECT_EQ(field.string(Attr::submitLabel), "return");

  // Each typed string is paired with what the field must hold after the runtime applies the
  // five-character limit.
  struct Case {
    std::string typed, stored;
  };
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one emoji
  // Text over the limit is cut to five, exactly five and empty pass unchanged, and six repeats of
  // a multi-byte cluster keep five of them. The last case keeps five characters while its byte
  // length is larger, so the count is not by bytes.
  for (const Case& c : std::vector<Case>{{"abcdef", "abcde"},
                                         {"abcde", "abcde"},
                                         {"", ""},
                                         {family + family + family + family + family + family, family + family + family + family + family},
                                         {"e\xCC\x81" "bcdef", "e\xCC\x81" "bcde"}}) {
    // The empty case stores an empty string, which shows that each type call replaces the whole
    // value rather than appending to it.
    EXPECT_EQ(driver.type(byKind(NodeKind::textField), c.typed), DispatchStatus::handled);
    EXPECT_EQ(driver.get(byKind(NodeKind::textField)).string(Attr::value), c.stored) << c.typed;
  }
  // Submit runs onSubmit, which logs the stored value, so the log holds the cut text of the last
  // case and not the raw typed text.
  driver.submit(byKind(NodeKind::textField));
  EXPECT_EQ(submitted->back(), "e\xCC\x81" "bcde");
}

TEST(TextInput, FocusFollowsTheFieldAndCode) {
  ViewDriver driver([] { return View(NameForm{std::make_shared<std::vector<std::string>>()}); });
  // The page shows a focus change it reports already: its render waits for the page's next
  // action, or comes a moment later when none does.
  driver.tree();
  // This records the version of the last render, because a focus event from the page must not
  // raise it at once.
  const std::uint64_t shown = driver.runtime().version();
  EXPECT_EQ(driver.focus(byKind(NodeKind::textField), true), DispatchStatus::handled);
  // The version is unchanged: the focus is stored but its render is deferred, so the label still
  // reads "not focused".
  EXPECT_EQ(driver.runtime().version(), shown);
  EXPECT_TRUE(driver.exists(byText("not focused")));
  // With no further action from the page the render arrives by itself, so the test runs the main
  // loop for up to five seconds until the label flips.
  EXPECT_TRUE(platform::MainLoop::runUntil([&] { return driver.exists(byText("focused")); }, std::chrono::seconds(5)));
  EXPECT_TRUE(driver.get(byKind(NodeKind::textField)).flag(Attr::focused));
  // Focus taken off the field, then typing: one render shows both.
  const std::uint64_t typed = driver.runtime().version();
  driver.focus(byKind(NodeKind::textField), false);
  driver.type(byKind(NodeKind::textField), "ab");
  // Losing focus and then typing gives exactly one more version, because the pending focus render
  // joins the render of the typing.
  EXPECT_EQ(driver.runtime().version(), typed + 1);
  EXPECT_TRUE(driver.exists(byText("not focused")));
  EXPECT_FALSE(driver.get(byKind(NodeKind::textField)).flag(Attr::focused));
  EXPECT_EQ(driver.get(byKind(NodeKind::textField)).string(Attr::value), "ab");
  // Focus set from code through the button renders at once, unlike focus reported by the page.
  driver.tap(byText("focus"));
  EXPECT_TRUE(driver.get(byKind(NodeKind::textField)).flag(Attr::focused));
  // The page telling the focus the app already set renders nothing; a change still renders.
  const std::uint64_t version = driver.runtime().version();
  EXPECT_EQ(driver.focus(byKind(NodeKind::textField), true), DispatchStatus::handled);
  EXPECT_EQ(driver.runtime().version(), version);
  // A real change back to false is pending again. It shows up later through the main loop and
  // raises the version.
  driver.focus(byKind(NodeKind::textField), false);
  EXPECT_TRUE(platform::MainLoop::runUntil([&] { return driver.exists(byText("not focused")); }, std::chrono::seconds(5)));
  EXPECT_GT(driver.runtime().version(), version);
}

// A focus render that came with the page's next action leaves nothing to wake the main thread
// once its moment has passed (an idle program spends nothing).
TEST(TextInput, AFocusRenderThatCameWithTheNextActionLeavesNoWaitBehind) {
  // The virtual clock lets the test move time forward with advance, so the moment of the deferred
  // render passes without real waiting.
  platform::VirtualClock clock;
  ViewDriver driver([] { return View(NameForm{std::make_shared<std::vector<std::string>>()}); });
  driver.tree();
  driver.focus(byKind(NodeKind::textField), true);
  // Typing right after the focus event carries the pending focus render with it, so the label
  // reads "focused" at once.
  driver.type(byKind(NodeKind::textField), "ab");
  EXPECT_TRUE(driver.exists(byText("focused")));
  // Draining first runs what is already queued. The observer then counts only the main-loop turns
  // that happen while the clock passes the deferred render's moment.
  platform::MainLoop::drain();
  int turns = 0;
  const auto counting = platform::MainLoop::addTurnEndObserver([&turns] { ++turns; });
  clock.advance(std::chrono::seconds(2));
  platform::MainLoop::drain();
  platform::MainLoop::removeTurnEndObserver(counting);
  EXPECT_EQ(turns, 0) << "a block ran on the main queue after the focus was rendered";

  // Without a next action the render still comes after its moment.
  driver.focus(byKind(NodeKind::textField), false);
  // Here no action follows the focus event, so the label stays stale until one second passes and
  // the queue drains.
  EXPECT_TRUE(driver.exists(byText("focused")));
  clock.advance(std::chrono::seconds(1));
  platform::MainLoop::drain();
  EXPECT_TRUE(driver.exists(byText("not focused")));
}

// Two fields with a focus state each, as a form whose name field's return moves on to the cost.
struct TwoFieldForm {
  // Each field binds its own focus state. Submitting the name field sets the cost field's focus,
  // onAppear focuses the name field on the first render, and the label reports both states.
  View body(Context& ctx) const {
    auto name = ctx.state<std::string>("name", "");
    auto cost = ctx.state<std::string>("cost", "");
    auto nameFocused = ctx.focusState<bool>("nameFocused");
    auto costFocused = ctx.focusState<bool>("costFocused");
    return Form({TextField(localized("localizable_name"), name.binding())
                     .focused(nameFocused.binding())
                     .submitLabel(SubmitLabel::next)
                     .onSubmit([costFocused] { costFocused.set(true); })
                     .accessibilityIdentifier("name"),
                 TextField(localized("localizable_cost"), cost.binding())
                     .focused(costFocused.binding())
                     .accessibilityIdentifier("cost"),
                 Verbatim(std::string("name ") + (nameFocused.get() ? "on" : "off") + ", cost " +
                          (costFocused.get() ? "on" : "off")),
                 Button(verbatim("edit name"), [nameFocused] { nameFocused.set(true); })})
        .onAppear([nameFocused] { nameFocused.set(true); });
  }
};

TEST(TextInput, OneFieldHoldsFocusTheOneThatTookItLast) {
  using testing::byId;
  ViewDriver driver([] { return View(TwoFieldForm{}); });
  // Collects, in name-then-cost order, the ids of fields whose node has the focused flag, so that
  // a second holder would show up as a second entry.
  auto focusedFields = [&] {
    std::vector<std::string> out;
    for (const char* id : {"name", "cost"}) {
      if (driver.get(byId(id)).flag(Attr::focused)) out.push_back(id);
    }
    return out;
  };
  // onAppear focused the name field during the first render.
  EXPECT_EQ(focusedFields(), std::vector<std::string>{"name"});

  // Return in the name field focuses the cost field; the name field's own state lets go.
  driver.type(byId("name"), "Rent");
  // Submitting sets only costFocused, yet the runtime clears nameFocused, so one field holds
  // focus.
  driver.submit(byId("name"));
  EXPECT_EQ(focusedFields(), std::vector<std::string>{"cost"});
  EXPECT_TRUE(driver.exists(byText("name off, cost on")));

  // Code that focuses a field takes focus from the other one.
  driver.tap(byText("edit name"));
  EXPECT_EQ(focusedFields(), std::vector<std::string>{"name"});
  EXPECT_TRUE(driver.exists(byText("name on, cost off")));

  // The page reporting focus on another field, without the first one's loss, moves it too.
  driver.focus(byId("cost"), true);
  EXPECT_TRUE(platform::MainLoop::runUntil([&] { return driver.exists(byText("name off, cost on")); },
                                           std::chrono::seconds(5)));
  EXPECT_EQ(focusedFields(), std::vector<std::string>{"cost"});
}

TEST(Controls, EventsOfTheWrongKindOrValueAreRefused) {
  ViewDriver driver([] {
    return Closure("mixed", [](Context& ctx) {
      auto on = ctx.state<bool>("on", false);
      auto text = ctx.state<std::string>("text", "");
      return VStack({Toggle(on.binding(), Text("localizable_dismissAutomatically")),
                     TextField(localized("localizable_name"), text.binding()), Button(verbatim("b"), [] {})});
    });
  });
  // Action ids let the test dispatch events straight to the runtime, so payloads of the wrong type
  // can be sent past the driver helpers.
  std::string toggle = driver.get(byKind(NodeKind::toggle)).actionId;
  std::string field = driver.get(byKind(NodeKind::textField)).actionId;
  std::string button = driver.get(byKind(NodeKind::button)).actionId;
  auto& rt = driver.runtime();
  // Each refused case pairs a node with a payload of the wrong type or an event its kind lacks:
  // text to a toggle, a flag to a field, and dismiss or setValue to a button.
  EXPECT_EQ(rt.dispatch({toggle, EventKind::setValue, std::string("yes")}), DispatchStatus::refused);
  EXPECT_EQ(rt.dispatch({field, EventKind::setValue, true}), DispatchStatus::refused);
  EXPECT_EQ(rt.dispatch({button, EventKind::dismiss, {}}), DispatchStatus::refused);
  EXPECT_EQ(rt.dispatch({button, EventKind::setValue, std::string("x")}), DispatchStatus::refused);
  // This payload is refused before it reaches the binding, so the field's value stays empty, as
  // the next line checks.
  EXPECT_EQ(rt.dispatch({field, EventKind::setValue, std::string("ab\xC3")}), DispatchStatus::refused)
      << "text that is not UTF-8 never reaches the binding";
  EXPECT_EQ(driver.get(byKind(NodeKind::textField)).string(Attr::value), "");

  // A flag payload of the right type is handled and sets isOn, and a tap afterwards flips it back
  // off.
  EXPECT_EQ(rt.dispatch({toggle, EventKind::setValue, true}), DispatchStatus::handled);
  EXPECT_TRUE(driver.get(byKind(NodeKind::toggle)).flag(Attr::isOn));
  driver.tap(byKind(NodeKind::toggle));
  EXPECT_FALSE(driver.get(byKind(NodeKind::toggle)).flag(Attr::isOn));
}

// Every actionable node carries the events its handlers take, and the runtime refuses the
// events it does not list, so a renderer can build its table of controls from the tree alone.
TEST(Controls, EachActionableNodeCarriesTheEventsTheRuntimeTakes) {
  ViewDriver driver([] {
    return Closure("all", [](Context& ctx) {
      auto on = ctx.state<bool>("on", false);
      auto text = ctx.state<std::string>("text", "");
      auto search = ctx.state<bool>("search", false);
      auto sheet = ctx.state<bool>("sheet", true);
      std::vector<int> rows;
      for (int i = 0; i < 40; ++i) rows.push_back(i);
      return NavigationStack(List({Toggle(on.binding(), Verbatim("t")), TextField(verbatim("f"), text.binding()),
                                   TextField(verbatim("n"), text.binding(), Axis::vertical),
                                   Button(verbatim("b"), [] {}),
                                   Section({ForEach(rows, [](int r) { return r; }, [](int) { return Verbatim("row"); })})})
                                 .searchable(text.binding(), search.binding(), verbatim("s")))
          .sheet(sheet.binding(), [] { return Verbatim("sheet").interactiveDismissDisabled(); });
    });
  });
  using V = Accepts::Value;
  // This is the exact Accepts each kind must carry. Equality compares every field, so a node that
  // accepts an extra event also fails.
  struct Expected {
    NodeKind kind;
    Accepts accepts;
  } expected[] = {
      {NodeKind::toggle, {.tap = true, .value = V::flag}},
      {NodeKind::textField, {.submit = true, .focus = true, .value = V::text}},
      {NodeKind::searchField, {.dismiss = true, .submit = true, .focus = true, .value = V::text}},
      {NodeKind::button, {.tap = true}},
      {NodeKind::sheet, {.dismiss = true}},
      {NodeKind::list, {.scroll = true}},
  };
  for (const auto& e : expected) {
    const Node& n = driver.get(byKind(e.kind));
    EXPECT_FALSE(n.actionId.empty()) << kindName(e.kind);
    EXPECT_EQ(n.accepts, e.accepts) << kindName(e.kind);
  }
  // The plain row text has no handler, so its accepts has nothing set.
  EXPECT_FALSE(driver.get(byText("row")).accepts.any()) << "a node without an action takes nothing";

  // What a node does not list, the runtime refuses.
  std::vector<std::pair<std::string, Accepts>> actionable;
  // Visits children and every named slot depth-first, and collects each node that has an action id
  // together with its accepts.
  std::function<void(const Node&)> walk = [&](const Node& n) {
    if (!n.actionId.empty()) actionable.emplace_back(n.actionId, n.accepts);
    for (const Node& c : n.children) walk(c);
    for (const auto& [name, nodes] : n.slots) {
      for (const Node& c : nodes) walk(c);
    }
  };
  walk(driver.tree());
  // The toggle, the two text fields, the button, the search field, the sheet and the list make
  // seven actionable nodes.
  ASSERT_GE(actionable.size(), 7u);
  for (const auto& [id, a] : actionable) {
    // There is one sample event per kind of input, each paired with whether the node lists it.
    // setValue is sent once with a flag and once with text, so a node that takes one value type is
    // checked against the other.
    const std::pair<ActionEvent, bool> events[] = {
        {{id, EventKind::tap, {}}, a.tap},
        {{id, EventKind::setValue, true}, a.value == V::flag},
        {{id, EventKind::setValue, std::string("x")}, a.value == V::text},
        {{id, EventKind::submit, {}}, a.submit},
        {{id, EventKind::focus, true}, a.focus},
        {{id, EventKind::dismiss, {}}, a.dismiss},
        {{id, EventKind::scroll, std::int64_t{1}}, a.scroll},
    };
    for (const auto& [event, listed] : events) {
      // Listed events are not sent, because they would act on the tree. Only refusals are checked
      // here.
      if (!listed) {
        EXPECT_EQ(driver.runtime().dispatch(event), DispatchStatus::refused) << id;
      }
    }
  }
}

TEST(Controls, DisabledIsInheritedAndItsActionsAreRefused) {
  auto taps = std::make_shared<int>(0);
  ViewDriver driver([taps] {
    return VStack({Menu(Text("localizable_sort"), {Button(verbatim("inside"), [taps] { ++*taps; })}),
                   Button(verbatim("enabled"), [taps] { ++*taps; }).disabled(false)})
        .disabled(true);
  });
  // The menu's button inherits disabled from the outer VStack and carries the flag.
  EXPECT_TRUE(driver.get(byText("inside").ofKind(NodeKind::button)).flag(Attr::disabled));
  EXPECT_EQ(driver.tap(byText("inside")), DispatchStatus::disabled);
  // Both taps return disabled, a status distinct from refused, and neither handler runs, so taps
  // stays 0.
  EXPECT_EQ(driver.tap(byText("enabled")), DispatchStatus::disabled) << "an inner disabled(false) does not re-enable";
  EXPECT_EQ(*taps, 0);
}

TEST(Controls, NestedMenusKeepTheirItemsActionable) {
  auto picked = std::make_shared<std::string>();
  ViewDriver driver([picked] {
    return ControlGroup(SystemImage("person.crop.circle.fill"),
                        {Menu(Label(localized("localizable_sort"), "arrow.up.arrow.down"),
                              {Button("localizable_name", [picked] { *picked = "name"; }), Divider(),
                               Menu(Text("localizable_filterBy"),
                                    {Button("localizable_category", [picked] { *picked = "category"; })})})})
        .controlGroupStyle(ControlGroupStyle::menu);
  });
  const Node& group = driver.get(byKind(NodeKind::controlGroup));
  EXPECT_EQ(group.choice<ControlGroupStyle>(Attr::controlGroupStyle), ControlGroupStyle::menu);
  const Node& outer = group.children.at(0);
  // The outer menu holds the button, the divider and the nested menu, in that order.
  ASSERT_EQ(outer.children.size(), 3u);
  EXPECT_EQ(outer.children[2].kind, NodeKind::menu);
  // Tapping an item two menus deep still reaches its handler.
  driver.tap(byText("localizable_category"));
  EXPECT_EQ(*picked, "category");
}

TEST(Controls, AViewThatThrowsLeavesTheRuntimeUsable) {
  auto fail = std::make_shared<bool>(true);
  ViewDriver driver([fail] {
    if (*fail) throw std::runtime_error("broken view");
    return Verbatim("recovered");
  });
  // The first render throws, and the exception reaches the caller.
  EXPECT_THROW(driver.runtime().render(), std::runtime_error);
  *fail = false;
  // After the flag flips, invalidate asks for a new render, which succeeds. needsRender being
  // false then shows that no render is left pending from the failed one.
  driver.runtime().invalidate();
  EXPECT_TRUE(driver.exists(byText("recovered")));
  EXPECT_FALSE(driver.runtime().needsRender());
}

TEST(Controls, LinksAndPasteboardWritesAreLogged) {
  // The log is shared, so it is cleared first so that only this test's entries are counted.
  EventLog::shared().clear();
  std::string opened;
  // The handler records the URL a link opens. It is reset after the taps, because it captures a
  // local of this test by reference.
  setOpenURLHandler([&](const std::string& url) { opened = url; });
  ViewDriver driver([] {
    return VStack({Link("mailto:support@example.com", Text("localizable_feedback")),
                   Button(localized("localizable_copyNote"), [] { Pasteboard::general().setString("note text"); })});
  });
  driver.tap(byText("localizable_feedback"));
  driver.tap(byText("localizable_copyNote"));
  setOpenURLHandler({});
  EXPECT_EQ(opened, "mailto:support@example.com");
  EXPECT_EQ(Pasteboard::general().string(), "note text");
  auto entries = EventLog::shared().entries();
  // There are exactly two entries, in tap order: the link's open, then the pasteboard write with
  // its text as the detail.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, LoggedEventType::openURL);
  EXPECT_EQ(entries[1].type, LoggedEventType::pasteboardWrite);
  EXPECT_EQ(entries[1].detail, "note text");
}

TEST(Controls, ScrollReaderDeliversAScrollRequestWithOneRender) {
  ViewDriver driver([] {
    return ScrollViewReader([](const ScrollProxy& proxy) {
      // onAppear calls scrollTo during the first render, so the first tree already carries the
      // target.
      return ScrollView(Axis::horizontal, {Grid({GridRow({Verbatim("a").id("appleRed"), Verbatim("b").id("appleGray")})})})
          .onAppear([proxy] { proxy.scrollTo("appleGray"); });
    });
  });
  EXPECT_EQ(driver.get(byKind(NodeKind::scrollView)).string(Attr::scrollTarget), "appleGray");
  // The request is delivered once, so the next render has an empty target.
  driver.runtime().invalidate();
  EXPECT_EQ(driver.get(byKind(NodeKind::scrollView)).string(Attr::scrollTarget), "");
}

}  // namespace
}  // namespace platform::ui
