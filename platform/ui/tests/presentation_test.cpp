/*
 * Tests navigation stacks, sheets, dialogs, row actions, search and tips by driving rendered view
 * trees through ViewDriver. Each test hands the driver a closure that builds the views. It then
 * finds nodes by kind, text or symbol, taps, dismisses, focuses or types on them, and checks the
 * node tree it gets back. Counters, logs and task handles sit in shared pointers that the view
 * closures capture, so they outlive every rebuild and show what handlers ran. View state lives in
 * ctx.state under string keys, and the tests use it to tell a kept page from a rebuilt one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/memo.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view.h"

namespace platform::ui {
namespace {

using testing::byKind;
using testing::bySymbol;
using testing::byText;
using testing::ViewDriver;

// A pushed page with its own counter, so that we can see its state go with it.
struct DetailPage {
  View body(Context& ctx) const {
    // Keyed per page instance and starting at 0, so a page pushed again shows "detail 0", not the
    // old count.
    auto count = ctx.state<int>("count", 0);
    auto dismiss = ctx.dismiss();
    // The count is part of the label, so a test can find the button as "detail 0" and, after a
    // tap, "detail 1".
    return VStack({Button(verbatim("detail " + std::to_string(count.get())), [count] { count.set(count.get() + 1); }),
                   Button(verbatim("done"), [dismiss] { dismiss(); })})
        .navigationTitle(verbatim("Detail"));
  }
};

struct ListScreen {
  View body(Context&) const {
    // The destination closure builds a new DetailPage only when the link is followed.
    return NavigationStack(List({NavigationLink(Verbatim("open detail"), [] { return View(DetailPage{}); })})
                               .navigationTitle(localized("localizable_collection"))
                               .toolbar({ToolbarItem(ToolbarPlacement::primaryAction,
                                                     Button(SystemImage("plus"), [] {}))}));
  }
};

TEST(Navigation, PushCoversTheRootAndBackOrDismissPopsAndDropsThePageState) {
  ViewDriver driver([] { return View(ListScreen{}); });
  // Before any push there is one navigation page, so get finds the root.
  const Node& root = driver.get(byKind(NodeKind::navigationPage));
  // The title holds the localized key itself, which is what the test compares.
  EXPECT_EQ(root.textContent(Attr::title)->key, "localizable_collection");
  ASSERT_EQ(root.slot("toolbar").size(), 1u);
  EXPECT_EQ(root.slot("toolbar")[0].string(Attr::placement), "primaryAction");
  // An empty actionId means the page has no back action to dispatch.
  EXPECT_TRUE(root.actionId.empty()) << "the root page cannot go back";

  driver.tap(byText("open detail"));
  EXPECT_FALSE(driver.exists(byText("open detail"))) << "the root is covered";
  driver.tap(byText("detail 0"));
  EXPECT_TRUE(driver.exists(byText("detail 1")));
  // With the root's content gone from the tree, get now resolves to the pushed page, as its
  // "Detail" title shows.
  const Node& pushed = driver.get(byKind(NodeKind::navigationPage));
  EXPECT_EQ(pushed.textContent(Attr::title)->key, "Detail");

  // Back from the navigation bar.
  EXPECT_EQ(driver.dismiss(byKind(NodeKind::navigationPage)), DispatchStatus::handled);
  EXPECT_TRUE(driver.exists(byText("open detail")));

  // Pushed again: fresh state; the page's own dismiss pops it.
  driver.tap(byText("open detail"));
  // "detail 0" rather than "detail 1" shows the first push's state was dropped when it was popped.
  EXPECT_TRUE(driver.exists(byText("detail 0")));
  // "done" calls the environment's dismiss, which pops this page just like the back action.
  driver.tap(byText("done"));
  EXPECT_TRUE(driver.exists(byText("open detail")));
  EXPECT_FALSE(driver.exists(byText("detail 0")));
}

TEST(Navigation, TheCoveredPageDisappearsWhileTheStackItselfStaysOnScreen) {
  // Held outside the builder so every rebuild appends to the same vector.
  auto log = std::make_shared<std::vector<std::string>>();
  ViewDriver driver([log] {
    return NavigationStack(NavigationLink(Verbatim("open"), [] { return Verbatim("pushed"); })
                               .onAppear([log] { log->push_back("root appear"); })
                               .onDisappear([log] { log->push_back("root disappear"); }))
        .onAppear([log] { log->push_back("stack appear"); })
        .onDisappear([log] { log->push_back("stack disappear"); });
  });
  driver.tap(byText("open"));
  driver.dismiss(byKind(NodeKind::navigationPage));
  // Children appear before the stack around them. A push makes only the root disappear while the
  // stack stays, and the pop makes the root appear again. The pushed Verbatim has no handlers, so
  // it adds nothing.
  EXPECT_EQ(*log, (std::vector<std::string>{"root appear", "stack appear", "root disappear", "root appear"}));
}

// A page covered by a push is taken over from the render before instead of being built again
// hidden; its lifecycle runs as if it had been: disappear handlers in build order before the
// pushed page appears, its task cancelled, its state and actions kept for when it comes back.
TEST(Navigation, ACoveredPageIsNotBuiltAgainJustToHideIt) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto builds = std::make_shared<int>(0);
  // Filled by the task body with the running handle, so the test can see when the page's task is
  // cancelled.
  auto task = std::make_shared<TaskHandle>();
  ViewDriver driver([=] {
    return NavigationStack(Closure("root", [=](Context& ctx) {
      // Counts each build of the root page, so the test can tell whether covering it rebuilt it.
      ++*builds;
      auto count = ctx.state<int>("count", 0);
      return VStack({Verbatim("title").onDisappear([log] { log->push_back("title disappear"); }),
                     Button(verbatim("count " + std::to_string(count.get())), [count] { count.set(count.get() + 1); })
                         .onAppear([log] { log->push_back("count appear"); })
                         .onDisappear([log] { log->push_back("count disappear"); }),
                     NavigationLink(Verbatim("open"), [log] {
                       return Verbatim("pushed").onAppear([log] { log->push_back("pushed appear"); });
                     })})
          .task(0, [task](const TaskHandle& running) { *task = running; });
    }));
  });
  // Raises the count to 1, so "count 1" after the pop proves the state was kept.
  driver.tap(byText("count 0"));
  ASSERT_FALSE(task->isCancelled());
  const int shownBuilds = *builds;
  log->clear();

  driver.tap(byText("open"));
  EXPECT_EQ(*builds, shownBuilds) << "covering the page does not build it";
  // Disappear handlers run in build order (title, then count) before the pushed page appears. The
  // link has no handlers of its own.
  EXPECT_EQ(*log, (std::vector<std::string>{"title disappear", "count disappear", "pushed appear"}));
  EXPECT_TRUE(task->isCancelled());
  // Child 0 of the root node is the stack, and its child 0 is the covered root page, still present
  // but flagged hidden.
  EXPECT_TRUE(driver.tree().children[0].children[0].flag(Attr::hidden));

  log->clear();
  driver.dismiss(byKind(NodeKind::navigationPage));
  // Only the count button has onAppear; the title has only onDisappear.
  EXPECT_EQ(*log, (std::vector<std::string>{"count appear"}));
  EXPECT_TRUE(driver.exists(byText("count 1")));
  // The restarted task writes its fresh, uncancelled handle over the cancelled one.
  EXPECT_FALSE(task->isCancelled()) << "a new task runs";
  driver.tap(byText("count 1"));
  EXPECT_TRUE(driver.exists(byText("count 2")));

  // Any other change on the way builds the covered page as before.
  driver.tap(byText("open"));
  const int coveredBuilds = *builds;
  // A change while covered builds the root page exactly once, on the tree() call that follows.
  driver.runtime().invalidate();
  driver.tree();
  EXPECT_EQ(*builds, coveredBuilds + 1);
  // The rebuild keeps the pushed page on top.
  EXPECT_TRUE(driver.exists(byText("pushed")));
}

// What a page's links hold (the records they would show) lives no longer than the pass after
// the one that offered them: a tab kept hidden from a copy, or left for the other tab, does
// not keep the records of its last build alive (they would be copied on the next change).
TEST(Navigation, APageDoesNotKeepWhatItsLinksHeldOnceBuiltAgain) {
  // The outer pointer lets the test swap in a new record. Each build copies whichever record is
  // current at that moment.
  auto record = std::make_shared<std::shared_ptr<int>>(std::make_shared<int>(1));
  auto tabPage = [record] {
    // Wraps tab two's page so that, while the tab is hidden, its content is repeated from a copy.
    return MemoWhileHidden(0, [record] {
      return NavigationStack(Closure("records", [record](Context&) {
        // Taken at build time; the link's destination closure holds this copy for as long as the
        // link itself is held.
        std::shared_ptr<int> shown = *record;
        return NavigationLink(Verbatim("open"), [shown] { return Verbatim("record " + std::to_string(*shown)); });
      }));
    });
  };
  ViewDriver driver([tabPage] {
    // Tab one shows first, so tab two starts out hidden.
    return TabView({Verbatim("first").tabItem(Verbatim("one")), tabPage().tabItem(Verbatim("two"))});
  });
  driver.tree();
  // Swaps in a record one higher and returns a weak pointer to the old one, which expires once
  // nothing holds it. Starting from 1, the first call leaves 2 and the second leaves 3.
  auto newRecord = [&] {
    std::weak_ptr<int> was = *record;
    *record = std::make_shared<int>(*was.lock() + 1);
    return was;
  };

  // Built hidden, and repeated from its copy since.
  std::weak_ptr<int> hiddenBuild = newRecord();
  // The next pass after the one that offered the old record must release it.
  driver.runtime().invalidate();
  driver.tree();
  // Expired means no link closure from the hidden build still owns the old record.
  EXPECT_TRUE(hiddenBuild.expired());

  // Shown, then left for the first tab.
  driver.tap(byText("two"));
  std::weak_ptr<int> shownBuild = newRecord();
  driver.tap(byText("one"));
  // The page is left hidden under tab one, and this pass must drop what its shown build held.
  driver.runtime().invalidate();
  driver.tree();
  EXPECT_TRUE(shownBuild.expired());

  // The link still opens what the page shows.
  driver.tap(byText("two"));
  driver.tap(byText("open"));
  // 3 is the value left by the second newRecord call, so the link follows the latest build.
  EXPECT_TRUE(driver.exists(byText("record 3")));
}

TEST(Navigation, APushedPageWhoseLinkIsGoneIsPopped) {
  auto rows = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"gas", "rent"});
  ViewDriver driver([rows] {
    // Rows are identified by their own string, so removing "rent" removes that row's link.
    return NavigationStack(List({ForEach(*rows, [](const std::string& r) { return r; }, [](const std::string& r) {
      return NavigationLink(Verbatim(r), [r] { return Verbatim("page of " + r); });
    })}));
  });
  driver.tap(byText("rent"));
  EXPECT_TRUE(driver.exists(byText("page of rent")));
  *rows = {"gas"};  // the row was deleted elsewhere
  // With no link left for "rent", the stack pops the page that link had pushed.
  driver.runtime().invalidate();
  EXPECT_FALSE(driver.exists(byText("page of rent")));
  EXPECT_TRUE(driver.exists(byText("gas")));
  // Only the root page is left.
  EXPECT_EQ(driver.findAll(byKind(NodeKind::navigationPage)).size(), 1u);
}

TEST(Navigation, APageThatHidesItsBackButtonLeavesOnlyThroughItsOwnDismiss) {
  ViewDriver driver([] {
    return NavigationStack(NavigationLink(Verbatim("open"), [] {
      return Closure("editor", [](Context& ctx) {
        auto dismiss = ctx.dismiss();
        // The modifier sits on the pushed content, but the flag appears on its navigation page
        // node.
        return Button(verbatim("update"), [dismiss] { dismiss(); }).navigationBarBackButtonHidden();
      });
    }));
  });
  driver.tap(byText("open"));
  EXPECT_TRUE(driver.get(byKind(NodeKind::navigationPage)).flag(Attr::backButtonHidden));
  // The back action is refused, so only the page's own dismiss can leave it.
  EXPECT_EQ(driver.dismiss(byKind(NodeKind::navigationPage)), DispatchStatus::refused);
  driver.tap(byText("update"));
  EXPECT_TRUE(driver.exists(byText("open")));
}

TEST(Navigation, DestinationBoundToAFlagPushesAndBackClearsTheFlag) {
  ViewDriver driver([] {
    return Closure("flagged", [](Context& ctx) {
      auto show = ctx.state<bool>("show", false);
      return NavigationStack(VStack({Verbatim(show.get() ? "flag on" : "flag off"),
                                     Button(verbatim("go"), [show] { show.set(true); })})
                                 .navigationDestination(show.binding(), [] { return Verbatim("destination"); }));
    });
  });
  driver.tap(byText("go"));
  EXPECT_TRUE(driver.exists(byText("destination")));
  driver.dismiss(byKind(NodeKind::navigationPage));
  EXPECT_TRUE(driver.exists(byText("flag off")));
  EXPECT_FALSE(driver.exists(byText("destination")));
}

// A sheet screen that can present a second sheet and push a page, each with its own
// close button calling the environment's dismiss.
struct InnerSheet {
  View body(Context& ctx) const {
    auto dismiss = ctx.dismiss();
    return Button(verbatim("close inner"), [dismiss] { dismiss(); });
  }
};
// Can push DetailPage inside its own stack and present InnerSheet over itself. Its sheet refuses
// interactive dismissal and uses page sizing.
struct OuterSheet {
  View body(Context& ctx) const {
    auto dismiss = ctx.dismiss();
    auto showInner = ctx.state<bool>("showInner", false);
    return NavigationStack(
               VStack({Button(verbatim("close outer"), [dismiss] { dismiss(); }),
                       Button(verbatim("open inner"), [showInner] { showInner.set(true); }),
                       NavigationLink(Verbatim("push"), [] { return View(DetailPage{}); })}))
        .sheet(showInner.binding(), [] { return View(InnerSheet{}); })
        .interactiveDismissDisabled()
        .presentationSizing(PresentationSizing::page);
  }
};

TEST(Presentation, DismissActsOnTheInnermostPresentationOfItsOwnScreen) {
  auto dismissals = std::make_shared<int>(0);
  ViewDriver driver([dismissals] {
    return Closure("presenter", [dismissals](Context& ctx) {
      auto show = ctx.state<bool>("show", false);
      return VStack({Verbatim(show.get() ? "outer shown" : "outer hidden"),
                     Button(verbatim("open outer"), [show] { show.set(true); })})
          .sheet(show.binding(), [] { return View(OuterSheet{}); }, [dismissals] { ++*dismissals; });
    });
  });
  driver.tap(byText("open outer"));
  driver.tap(byText("open inner"));
  // The root's presentations slot lists open sheets, with the outer one first.
  auto sheets = driver.tree().slot("presentations");
  ASSERT_EQ(sheets.size(), 2u);
  // The sizing set inside OuterSheet appears on the sheet node that presents it.
  EXPECT_EQ(sheets[0].string(Attr::sizing), "page");

  // The inner screen's dismiss closes the inner sheet only.
  driver.tap(byText("close inner"));
  EXPECT_EQ(driver.tree().slot("presentations").size(), 1u);
  // Closing the inner sheet does not run the outer sheet's dismiss handler.
  EXPECT_EQ(*dismissals, 0);

  // A page pushed inside the outer sheet pops; the sheet stays.
  driver.tap(byText("push"));
  // Inside the pushed page, dismiss pops that page and leaves the sheet open.
  driver.tap(byText("done"));
  EXPECT_TRUE(driver.exists(byText("close outer")));

  // The outer screen's dismiss closes its own sheet, once.
  driver.tap(byText("close outer"));
  EXPECT_TRUE(driver.tree().slot("presentations").empty());
  EXPECT_TRUE(driver.exists(byText("outer hidden")));
  // Closing through the screen's own dismiss runs the dismiss handler exactly once.
  EXPECT_EQ(*dismissals, 1);
}

TEST(Presentation, InteractiveDismissalIsRefusedWhenDisabled) {
  ViewDriver driver([] {
    return Closure("presenter", [](Context& ctx) {
      // Both flags start true, so both sheets are presented on the first build.
      auto locked = ctx.state<bool>("locked", true);
      auto free = ctx.state<bool>("free", true);
      return VStack({Verbatim("base")})
          .sheet(locked.binding(), [] { return Verbatim("locked sheet").interactiveDismissDisabled(); })
          .sheet(free.binding(), [] { return Verbatim("free sheet"); });
    });
  });
  auto sheets = driver.tree().slot("presentations");
  ASSERT_EQ(sheets.size(), 2u);
  // The modifier in the sheet's content is exposed on that sheet's node.
  EXPECT_TRUE(sheets[0].flag(Attr::interactiveDismissDisabled));
  // Dispatching straight to each sheet's action id plays the part of an interactive swipe-down.
  EXPECT_EQ(driver.runtime().dispatch({sheets[0].actionId, EventKind::dismiss, {}}), DispatchStatus::refused);
  EXPECT_EQ(driver.runtime().dispatch({sheets[1].actionId, EventKind::dismiss, {}}), DispatchStatus::handled);
  // Renders again so the checks below see the result of the dispatches.
  driver.tree();
  EXPECT_TRUE(driver.exists(byText("locked sheet")));
  EXPECT_FALSE(driver.exists(byText("free sheet")));
}

TEST(Presentation, ConfirmationDialogClosesAfterAnyButtonAndRunsOnlyThatAction) {
  auto deleted = std::make_shared<int>(0);
  ViewDriver driver([deleted] {
    return Closure("dialog", [deleted](Context& ctx) {
      auto ask = ctx.state<bool>("ask", false);
      return Button(verbatim("delete"), [ask] { ask.set(true); })
          .confirmationDialog(localized("localizable_deleteProfile"), ask.binding(), Visibility::visible,
                              {Button(localized("localizable_delete"), [deleted] { ++*deleted; },
                                      ButtonRole::destructive),
                               Button(localized("localizable_cancel"), [] {}, ButtonRole::cancel)},
                              Text("localizable_deleteProfileMessage"));
    });
  });
  driver.tap(byText("delete"));
  const Node& dialog = driver.get(byKind(NodeKind::confirmationDialog));
  EXPECT_EQ(dialog.string(Attr::titleVisibility), "visible");
  EXPECT_EQ(testing::textsIn(dialog.slot("message")[0]), std::vector<std::string>{"localizable_deleteProfileMessage"});
  // Buttons keep their given order, so child 0 is the destructive delete.
  EXPECT_EQ(dialog.children[0].string(Attr::role), "destructive");

  driver.tap(byText("localizable_cancel"));
  // The cancel button closes the dialog and runs its empty action.
  EXPECT_FALSE(driver.exists(byKind(NodeKind::confirmationDialog)));
  EXPECT_EQ(*deleted, 0);

  driver.tap(byText("delete"));
  // Dismissing the dialog without a button runs no button action.
  driver.dismiss(byKind(NodeKind::confirmationDialog));
  EXPECT_EQ(*deleted, 0);

  driver.tap(byText("delete"));
  driver.tap(byText("localizable_delete"));
  EXPECT_FALSE(driver.exists(byKind(NodeKind::confirmationDialog)));
  // Only the tapped button's action ran, once.
  EXPECT_EQ(*deleted, 1);
}

TEST(Presentation, RowActionsFromContextMenuAndSwipe) {
  auto log = std::make_shared<std::vector<std::string>>();
  ViewDriver driver([log] {
    return List({Verbatim("row")
                     .contextMenu({Button(localized("localizable_edit"), [log] { log->push_back("edit"); }), Divider(),
                                   Button(localized("localizable_delete"), [log] { log->push_back("menu delete"); },
                                          ButtonRole::destructive)})
                     .swipeActions(Edge::trailing, true,
                                   {Button(localized("localizable_delete"), [log] { log->push_back("swipe delete"); })
                                        .tint(Color::system("red"))})});
  });
  const Node& row = driver.get(byText("row"));
  // The Divider counts as an entry, which makes three.
  EXPECT_EQ(row.slot("contextMenu").size(), 3u);
  EXPECT_TRUE(row.flag(Attr::swipeActionsAllowsFullSwipe));
  EXPECT_EQ(row.string(Attr::swipeActionsEdge), "trailing");
  // The swipe button is dispatched by its action id because its label also appears in the context
  // menu.
  driver.runtime().dispatch({row.slot("swipeActions")[0].actionId, EventKind::tap, {}});
  driver.tap(byText("localizable_edit"));
  // Each action ran once, in the order it was triggered.
  EXPECT_EQ(*log, (std::vector<std::string>{"swipe delete", "edit"}));
}

TEST(Presentation, SearchFieldEditsItsBindingAndDismissSearchClearsIt) {
  ViewDriver driver([] {
    return Closure("searching", [](Context& ctx) {
      auto text = ctx.state<std::string>("text", "");
      auto presented = ctx.state<bool>("presented", false);
      // A separate closure, so dismissSearch comes from a context inside the searchable page.
      auto results = Closure("results", [](Context& inner) {
        auto dismissSearch = inner.dismissSearch();
        return Button(verbatim("end search"), [dismissSearch] { dismissSearch(); });
      });
      return NavigationStack(VStack({Verbatim("query=" + text.get() + (presented.get() ? " presented" : "")),
                                     results})
                                 .searchable(text.binding(), presented.binding(), localized("localizable_search")));
    });
  });
  const Node& page = driver.get(byKind(NodeKind::navigationPage));
  // The search field goes into the navigation page's search slot.
  ASSERT_EQ(page.slot("search").size(), 1u);
  // Focus presents the search at once: the page cannot show that by itself.
  driver.focus(byKind(NodeKind::searchField), true);
  // An empty query with the presented flag set.
  EXPECT_TRUE(driver.exists(byText("query= presented")));
  driver.type(byKind(NodeKind::searchField), "gas");
  EXPECT_TRUE(driver.exists(byText("query=gas presented")));
  driver.tap(byText("end search"));
  // The text is cleared and presented is false, so the label has no suffix.
  EXPECT_TRUE(driver.exists(byText("query=")));
}

struct DemoTip final : Tip {
  // Used with the event name in the logged detail "DemoTip:tipClosed".
  std::string id() const override { return "DemoTip"; }
  TextContent title() const override { return localized("localizable_profiles"); }
  std::optional<std::string> imageAsset() const override { return "brivelTips"; }
};

TEST(Presentation, PopoverTipShowsUntilClosedAndStaysClosed) {
  // Clears tip state kept from earlier runs, so the tip starts out eligible. The datastore is
  // cleared again at the end.
  Tips::resetDatastore();
  EventLog::shared().clear();
  auto tip = std::make_shared<DemoTip>();
  ViewDriver driver([tip] { return SystemImage("plus").popoverTip(tip, Edge::top); });
  const Node& popover = driver.get(byKind(NodeKind::popoverTip));
  EXPECT_EQ(popover.string(Attr::imageAsset), "brivelTips");
  driver.dismiss(byKind(NodeKind::popoverTip));
  EXPECT_FALSE(driver.exists(byKind(NodeKind::popoverTip)));
  // Closing the tip logs an invalidation event carrying the tip id and the reason.
  EXPECT_EQ(EventLog::shared().entries(LoggedEventType::tipInvalidated).at(0).detail, "DemoTip:tipClosed");

  // Another view with the same tip does not show it either.
  ViewDriver other([tip] { return Verbatim("x").popoverTip(tip); });
  // Closed status is stored for the tip, so a second driver does not show it either.
  EXPECT_FALSE(other.exists(byKind(NodeKind::popoverTip)));
  Tips::resetDatastore();
}

}  // namespace
}  // namespace platform::ui
