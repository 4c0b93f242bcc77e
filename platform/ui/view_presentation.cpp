/*
 * Builds view modifiers for navigation bars, presentations, slots, stacks and tabs. Each modifier
 * wraps a base view: it lets the base build first, then records what it adds. Inside a stack page,
 * that goes to the page's collector (b.scope.nav). Elsewhere it goes onto the first node the base
 * emitted. Presentations reserve an index before building their content and fill it afterwards.
 * NavigationStack keeps its path in a state box and builds one page per level, and it may take a
 * covered page over from the previous pass instead of rebuilding it.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/ui/internal/view_parts.h"
#include "platform/ui/services.h"

namespace platform::ui {

using namespace detail;

// ----- Navigation bar -----

View View::navigationTitle(TextContent title) const {
  // first marks where the base's output starts, so out[first] is the first node the base adds; if
  // the base adds nothing, the title is dropped.
  return modified([title](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    if (b.scope.nav) {
      // The base has already been built, so a title set deeper in the page's content is set first
      // and wins over this outer one.
      if (!b.scope.nav->title) b.scope.nav->title = title;
    } else if (first < out.size()) {
      out[first].attrs[Attr::navigationTitle] = title;
    }
  });
}

// Follows the same rule as navigationTitle: inside a stack page the first mode written wins, and
// otherwise it goes on the base's first node.
View View::navigationBarTitleDisplayMode(TitleDisplayMode mode) const {
  return modified([mode](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    if (b.scope.nav) {
      if (!b.scope.nav->displayMode) b.scope.nav->displayMode = mode;
    } else if (first < out.size()) {
      out[first].attrs[Attr::titleDisplayMode] = mode;
    }
  });
}

View View::navigationBarBackButtonHidden(bool hidden) const {
  return modified([hidden](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    // Has no effect outside a stack page, because there is no node fallback here.
    if (b.scope.nav && !b.scope.nav->backButtonHidden) b.scope.nav->backButtonHidden = hidden;
  });
}

View View::toolbar(std::vector<View> items) const {
  return modified([items](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    // The sub-key keeps the toolbar items' identities apart from those of the base's own nodes.
    std::string key = b.subKey(path, "toolbar");
    std::vector<Node> built;
    buildChildren(b, key, items, built);
    if (b.scope.nav) {
      for (Node& n : built) b.scope.nav->toolbar.push_back(std::move(n));
    } else if (first < out.size()) {
      // If the base emitted no node and there is no stack page, the built items are discarded.
      for (Node& n : built) out[first].slots["toolbar"].push_back(std::move(n));
    }
  });
}

View View::searchable(Binding<std::string> text, Binding<bool> isPresented, TextContent prompt,
                      SearchFieldPlacement placement) const {
  return modified([=](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    {
      // The guard restores the scope after the block, so only the base content sees the
      // dismiss-search action, not the field built below.
      ScopeGuard guard(b);
      b.scope.env = b.scope.env.with<DismissSearchKey>(DismissSearchAction([text, isPresented] {
        isPresented.set(false);
        text.set("");
      }));
      base.build(b, path, out);
    }
    // The field is built outside the guarded scope, so it uses the outer environment.
    Node field = node(NodeKind::searchField, b.subKey(path, "search"));
    field.attrs[Attr::prompt] = prompt;
    field.attrs[Attr::value] = text.get();
    field.attrs[Attr::presented] = isPresented.get();
    field.attrs[Attr::placement] = placement;
    Handlers h;
    h.setText = [text](std::string v) { text.set(std::move(v)); };
    // Focus can only turn presentation on; losing focus leaves isPresented as it is.
    h.focus = [isPresented](bool on) {
      if (on && !isPresented.get()) isPresented.set(true);
    };
    // Dismissal both hides the search and clears its text, matching the action put in the
    // environment above.
    h.dismiss = [text, isPresented] {
      isPresented.set(false);
      text.set("");
    };
    makeActionable(b, field, std::move(h));
    if (b.scope.nav) {
      b.scope.nav->search.push_back(std::move(field));
    } else if (first < out.size()) {
      out[first].slots["search"].push_back(std::move(field));
    }
  });
}

View View::navigationDestination(Binding<bool> isPresented, std::function<View()> destination) const {
  return modified([isPresented, destination](Builder& b, const std::string& path, const View& base,
                                             std::vector<Node>& out) {
    base.build(b, path, out);
    std::string key = b.subKey(path, "destination");
    // The destination is recorded only inside a stack page. NavigationStack later matches a path
    // entry against this key, and it also auto-pushes the first destination whose flag is true.
    if (b.scope.nav) b.scope.nav->destinations.push_back({key, isPresented, destination});
  });
}

View View::tabItem(View label) const {
  // tabView later moves this "tabItem" slot from the tab's child node up onto the tab node.
  return slotModifier(*this, "tabItem", [label](Builder& b, const std::string& key, Node& target) {
    label.build(b, key, target.slots["tabItem"]);
  });
}

// ----- Presentations -----

View View::sheet(Binding<bool> isPresented, std::function<View()> content, std::function<void()> onDismiss) const {
  return modified([=](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    std::string key = b.subKey(path, "sheet");
    struct Presented {
      bool value = false;
    };
    // Remembers last render's flag to catch a true-to-false change. For example, a true render
    // then a false one queues onDismiss once; a further false render queues nothing.
    auto was = b.persistent<Presented>(key + ".presented", [] { return std::make_shared<Presented>(); });
    bool presented = isPresented.get();
    if (was->value && !presented && onDismiss) b.afterRender(onDismiss);
    was->value = presented;
    if (!presented) return;

    // The index is reserved before the content is built, so any presentation the content opens
    // reserves after this sheet.
    std::size_t index = b.reservePresentation();
    Node sheet = node(NodeKind::sheet, key);
    detail::PresentationPrefs prefs;
    {
      ScopeGuard guard(b);
      // The sheet content belongs to no stack page, is never disabled, and runs no enclosing
      // after-action hook. Its sizing and dismissal preferences are collected into the local
      // prefs.
      b.scope.nav = nullptr;
      b.scope.presentation = &prefs;
      b.scope.disabled = false;
      b.scope.afterAction = {};
      b.scope.env = b.scope.env.with<DismissKey>(DismissAction([isPresented] { isPresented.set(false); }));
      content().build(b, key, sheet.children);
    }
    // Takes the first values the content wrote through presentationSizing and
    // interactiveDismissDisabled, or the defaults when none were written.
    sheet.attrs[Attr::sizing] = prefs.sizing.value_or(PresentationSizing::automatic);
    sheet.attrs[Attr::interactiveDismissDisabled] = prefs.interactiveDismissDisabled.value_or(false);
    Handlers h;
    h.dismiss = [isPresented] { isPresented.set(false); };
    // When interactive dismissal is disabled, the dismiss handler is still set but marked as
    // refused.
    h.refuseDismiss = prefs.interactiveDismissDisabled.value_or(false);
    b.registerAction(sheet, std::move(h));
    b.setPresentation(index, std::move(sheet));
  });
}

View View::presentationSizing(PresentationSizing sizing) const {
  return modified([sizing](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    // The first value set within the sheet's content wins; outside a sheet it has no effect.
    if (b.scope.presentation && !b.scope.presentation->sizing) b.scope.presentation->sizing = sizing;
  });
}

View View::interactiveDismissDisabled(bool disabled) const {
  return modified([disabled](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    if (b.scope.presentation && !b.scope.presentation->interactiveDismissDisabled) {
      b.scope.presentation->interactiveDismissDisabled = disabled;
    }
  });
}

View View::confirmationDialog(TextContent title, Binding<bool> isPresented, Visibility titleVisibility,
                              std::vector<View> actions, View message) const {
  return modified([=](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    // The key is taken before the early return, whether or not the dialog shows.
    std::string key = b.subKey(path, "dialog");
    if (!isPresented.get()) return;
    std::size_t index = b.reservePresentation();
    Node dialog = node(NodeKind::confirmationDialog, key);
    dialog.attrs[Attr::title] = title;
    dialog.attrs[Attr::titleVisibility] = titleVisibility;
    {
      ScopeGuard guard(b);
      b.scope.nav = nullptr;
      b.scope.disabled = false;
      // After any action built inside the dialog runs, the dialog closes.
      b.scope.afterAction = [isPresented] { isPresented.set(false); };
      buildChildren(b, key, actions, dialog.children);
      // The message builds under its own "/message" path, so its identities cannot collide with
      // the actions'.
      message.build(b, key + "/message", dialog.slots["message"]);
    }
    Handlers h;
    h.dismiss = [isPresented] { isPresented.set(false); };
    b.registerAction(dialog, std::move(h));
    b.setPresentation(index, std::move(dialog));
  });
}

View View::contextMenu(std::vector<View> items) const {
  return slotModifier(*this, "contextMenu", [items](Builder& b, const std::string& key, Node& target) {
    buildChildren(b, key, items, target.slots["contextMenu"]);
  });
}

View View::swipeActions(Edge edge, bool allowsFullSwipe, std::vector<View> actions) const {
  return slotModifier(*this, "swipeActions",
                      [items = std::move(actions), edge, allowsFullSwipe](Builder& b, const std::string& key,
                                                                          Node& target) {
                        // The edge and full-swipe flag are set on the target node itself, next to
                        // the built action nodes.
                        target.attrs[Attr::swipeActionsEdge] = edge;
                        target.attrs[Attr::swipeActionsAllowsFullSwipe] = allowsFullSwipe;
                        buildChildren(b, key, items, target.slots["swipeActions"]);
                      });
}

View View::popoverTip(std::shared_ptr<const Tip> tip, Edge arrowEdge, std::function<void()> action) const {
  return modified([=](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    // Nothing is attached if the tip is null, the base emitted no node, or Tips says it should not
    // display.
    if (!tip || first >= out.size() || !Tips::shouldDisplay(tip->id())) return;
    Node& anchor = out[first];
    // The key derives from the anchor's identity, so the popover follows the anchor node.
    Node popover = node(NodeKind::popoverTip, b.subKey(anchor.identity, "tip"));
    popover.attrs[Attr::tipId] = tip->id();
    popover.attrs[Attr::title] = tip->title();
    if (auto message = tip->message()) popover.attrs[Attr::message] = *message;
    if (auto image = tip->imageAsset()) popover.attrs[Attr::imageAsset] = *image;
    popover.attrs[Attr::arrowEdge] = arrowEdge;
    Handlers h;
    // Closing the popover invalidates the tip with the reason "tipClosed".
    h.dismiss = [tip] { tip->invalidate("tipClosed"); };
    // Without an action, the tap handler does nothing but still exists.
    h.tap = action ? action : [] {};
    b.registerAction(popover, std::move(h));
    anchor.slots["popoverTip"].push_back(std::move(popover));
  });
}

namespace {

// What the last build of one page of a stack left for a render that covers it (Builder,
// "Keeping a subtree that has just been covered").
struct KeptPage {
  std::uint64_t shownIn = 0;  // the pass that built it shown, if the last build was
  std::uint64_t keptIn = 0;   // the pass that last took it over
  // That build queued no lifecycle work, presented nothing and set nothing of the sheet
  // around it: its nodes, storage, actions and links are all it did.
  bool repeatable = false;
};

// Takes the page over from the previous pass when it has just been covered by a push and
// nothing else changed, or when an earlier pass of this render took it over and only what
// the handlers run after it (the pushed page appearing) changed since; false when it must be
// built. A page taken over shows nothing, and it is built again in the next render.
bool keepCoveredPage(Builder& b, KeptPage& kept, const void* navigationPath, const std::string& pagePath,
                     Node& page, detail::NavCollector& nav) {
  // covered means the page was built shown in the immediately previous pass and only the stack's
  // path box changed since. For example, shownIn 7 in generation 8 with only the path changed
  // qualifies.
  const bool covered = kept.shownIn + 1 == b.generation() && b.onlyChanged(navigationPath);
  const bool keptBefore = kept.keptIn + 1 == b.generation() && b.onlyHandlersChangedSinceEarlierPass();
  // A takeover also needs a repeatable last build, a non-recording pass, and links saved for this
  // page.
  if (!kept.repeatable || b.recording || !(covered || keptBefore) || !b.previous.pageLinks) return false;
  auto links = b.previous.pageLinks->find(pagePath);
  if (links == b.previous.pageLinks->end()) return false;
  Node* before = b.findPrevious(NodeKind::navigationPage, pagePath);
  if (!before) return false;
  // The previous node's actions are taken over first, and then the node is moved in.
  b.takePreviousActions(*before);
  page = std::move(*before);
  // The kept page gets no action id and accepts nothing, so it cannot be acted on while hidden.
  page.actionId.clear();
  page.accepts = {};
  page.attrs[Attr::hidden] = true;
  // The saved links and destinations are restored so the level above can still resolve its entry.
  nav.links = std::move(links->second.links);
  nav.destinations = std::move(links->second.destinations);
  // Recording this generation lets the next pass of the same render take the page over again.
  kept.keptIn = b.generation();
  b.keepHidden(pagePath);
  return true;
}

}  // namespace

View NavigationStack(View root) {
  return make([root](Builder& b, const std::string& path, std::vector<Node>& out) {
    using Entries = std::vector<std::string>;
    // The path holds one entry key per pushed level; entry i leads from page i to page i+1.
    auto box = b.stateBox<Entries>(path + ".navigationPath", [] { return Entries(); });
    Node stack = node(NodeKind::navigationStack, path);
    const bool outerHidden = b.scope.hidden;

    std::function<View()> content = [root] { return root; };
    std::function<void()> pop;  // how the page being built leaves the stack
    for (std::size_t level = 0;; ++level) {
      detail::NavCollector nav;
      // nav.pushed tells this page which entry, if any, leads from it.
      if (level < box->value.size()) nav.pushed = box->value[level];
      nav.push = [box, level](const std::string& key) {
        // Pushing from level 1 with entries [a,b,c] and key d gives [a] and then [a,d], so pages
        // above the pusher are dropped.
        box->value.resize(std::min(box->value.size(), level));
        box->value.push_back(key);
        box->changed();
      };
      std::string pagePath =
          level == 0 ? path + "/root" : path + "/page" + std::to_string(level) + "[" + shortKey(box->value[level - 1]) + "]";
      Node page;
      // A page is hidden when the stack is hidden or a deeper page exists; with entries [a], the
      // root is hidden.
      const bool hidden = outerHidden || level < box->value.size();
      auto kept = b.persistent<KeptPage>(pagePath + "#kept", [] { return std::make_shared<KeptPage>(); });
      // Only hidden pages can be taken over; a shown page is always built.
      if (!hidden || !keepCoveredPage(b, *kept, box.get(), pagePath, page, nav)) {
        page = node(NodeKind::navigationPage, pagePath);
        // Marks and prefs are snapshotted so the build's side effects can be detected afterwards
        // for repeatable.
        const Builder::Marks before = b.marks();
        std::optional<PresentationPrefs> prefsBefore;
        if (b.scope.presentation) prefsBefore = *b.scope.presentation;
        {
          ScopeGuard guard(b);
          b.scope.nav = &nav;
          b.scope.hidden = hidden;
          // The root has no pop; every deeper page's content gets a dismiss action that pops it.
          if (pop) b.scope.env = b.scope.env.with<DismissKey>(DismissAction(pop));
          content().build(b, pagePath, page.children);
        }
        const Builder::Marks after = b.marks();
        const bool prefsSame = !prefsBefore || (b.scope.presentation->sizing == prefsBefore->sizing &&
                                                b.scope.presentation->interactiveDismissDisabled ==
                                                    prefsBefore->interactiveDismissDisabled);
        // A zero shownIn for hidden builds makes the covered test fail in the next pass.
        kept->shownIn = hidden ? 0 : b.generation();
        kept->keptIn = 0;
        // A build counts as repeatable only if it was shown and queued no after-render or
        // disappearing work, made no presentations, and left the sheet prefs unchanged.
        kept->repeatable = !hidden && !b.recording && prefsSame && after.afterRender == before.afterRender &&
                           after.disappearing == before.disappearing && after.presentations == before.presentations;
        if (hidden) page.attrs[Attr::hidden] = true;
        if (nav.title) page.attrs[Attr::title] = *nav.title;
        page.attrs[Attr::titleDisplayMode] = nav.displayMode.value_or(TitleDisplayMode::automatic);
        page.attrs[Attr::backButtonHidden] = nav.backButtonHidden.value_or(false);
        if (!nav.toolbar.empty()) page.slots["toolbar"] = std::move(nav.toolbar);
        if (!nav.search.empty()) page.slots["search"] = std::move(nav.search);
      }
      if (pop) {
        Handlers h;
        h.dismiss = pop;
        // Hiding the back button also makes the page refuse dismissal.
        h.refuseDismiss = page.flag(Attr::backButtonHidden);
        b.registerAction(page, std::move(h));
      }
      stack.children.push_back(std::move(page));
      // The links and destinations of a page that the next pass may take over go to it.
      struct Stash {
        Builder& b;
        const KeptPage& kept;
        const std::string& pagePath;
        detail::NavCollector& nav;
        // Running in a destructor makes the stash happen on every exit from the iteration,
        // continue and break included, after the lookups below have read nav.
        ~Stash() {
          if (kept.repeatable) b.pageLinks[pagePath] = {std::move(nav.links), std::move(nav.destinations)};
        }
      } stash{b, *kept, pagePath, nav};

      // Which page comes next: the entry of the path at this level, if it still leads
      // somewhere, or an isPresented destination that has just turned true.
      Entries& entries = box->value;
      // Used when an entry no longer resolves: that entry and all later ones are dropped.
      auto truncate = [&] {
        entries.resize(level);
        box->changed();
      };
      // A pop cuts the path back to this level, removing this page and every page above it, and
      // clears the destination flag if one led here.
      auto makePop = [box, level](std::optional<Binding<bool>> flag) {
        return std::function<void()>([box, level, flag] {
          if (box->value.size() > level) {
            box->value.resize(level);
            box->changed();
          }
          if (flag) flag->set(false);
        });
      };
      if (level < entries.size()) {
        const std::string& key = entries[level];
        // Links are matched before destinations; the content is copied before the stash moves the
        // links away.
        if (auto link = nav.links.find(key); link != nav.links.end()) {
          content = link->second;
          pop = makePop(std::nullopt);
          continue;
        }
        auto dest = std::find_if(nav.destinations.begin(), nav.destinations.end(),
                                 [&](const auto& d) { return d.key == key; });
        // A matching destination whose flag has turned false does not count, so the path is
        // truncated here.
        if (dest != nav.destinations.end() && dest->isPresented.get()) {
          content = dest->content;
          pop = makePop(dest->isPresented);
          continue;
        }
        truncate();
        break;
      }
      // With no entry at this level, the first destination whose flag is true is pushed
      // automatically.
      auto shown = std::find_if(nav.destinations.begin(), nav.destinations.end(),
                                [](const auto& d) { return d.isPresented.get(); });
      if (shown == nav.destinations.end()) break;
      entries.push_back(shown->key);
      box->changed();
      content = shown->content;
      pop = makePop(shown->isPresented);
    }
    out.push_back(std::move(stack));
  });
}

namespace {
View tabView(std::optional<Binding<int>> selection, std::vector<View> tabs) {
  return make([selection, tabs](Builder& b, const std::string& path, std::vector<Node>& out) {
    // Without a binding, the selection lives in a state box under this view's path, starting at 0.
    Binding<int> selected = selection ? *selection : [&] {
      auto box = b.stateBox<int>(path + ".selection", [] { return 0; });
      return State<int>(box).binding();
    }();
    std::vector<int> present;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      // Empty tabs are skipped but keep their original index, so paths and tap values stay stable.
      if (!tabs[i].isEmpty()) present.push_back(static_cast<int>(i));
    }
    int current = selected.get();
    if (std::find(present.begin(), present.end(), current) == present.end()) {
      // With tabs [A, empty, C] and selection 1, the current tab becomes 0; the binding itself is
      // not rewritten.
      current = present.empty() ? 0 : present.front();
    }
    Node view = node(NodeKind::tabView, path);
    for (int i : present) {
      std::string childPath = path + "/" + std::to_string(i);
      // The "!tab" suffix keeps the tab node's identity apart from its content built under
      // childPath.
      Node tab = node(NodeKind::tab, childPath + "!tab");
      {
        ScopeGuard guard(b);
        if (i != current) b.scope.hidden = true;
        tabs[static_cast<std::size_t>(i)].build(b, childPath, tab.children);
      }
      // Only the first child carrying a tabItem slot gives it up; any later ones stay on their
      // nodes.
      for (Node& child : tab.children) {
        auto item = child.slots.find("tabItem");
        if (item != child.slots.end()) {
          tab.slots["tabItem"] = std::move(item->second);
          child.slots.erase(item);
          break;
        }
      }
      tab.attrs[Attr::selected] = (i == current);
      if (i != current) {
        // Non-current tabs were already built in a hidden scope; their nodes are marked hidden
        // too.
        for (Node& child : tab.children) child.attrs[Attr::hidden] = true;
      }
      Handlers h;
      h.tap = [selected, i] {
        // Tapping sets the selection only when it differs, which avoids a write for the current
        // tab.
        if (selected.get() != i) selected.set(i);
      };
      makeActionable(b, tab, std::move(h));
      view.children.push_back(std::move(tab));
    }
    out.push_back(std::move(view));
  });
}
}  // namespace

// The unbound overload keeps its selection in the view's own state box.
View TabView(std::vector<View> tabs) { return tabView(std::nullopt, std::move(tabs)); }
View TabView(Binding<int> selection, std::vector<View> tabs) { return tabView(selection, std::move(tabs)); }

}  // namespace platform::ui
