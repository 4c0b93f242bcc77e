/*
 * Builds views into Node values. A View holds a shared, immutable ViewImpl whose build appends
 * nodes to `out` for a path. Each modifier wraps its base in ModifiedImpl. The Apply callback
 * builds the base and then edits only the nodes appended from the index it recorded before that
 * build. Components extend the path with "$" plus a type or closure name, and state and child
 * paths descend from that key. Lifecycle and change modifiers keep per-path records in the
 * builder's persistent storage under subKey(path, tag), and they defer their callbacks with
 * afterRender or whenDisappearing so that callbacks run after the render, not during it.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/internal/view_parts.h"
#include "platform/ui/services.h"

namespace platform::ui {

namespace detail {
namespace {

// Adapts a plain build function to ViewImpl; make() is its only user here.
class FnImpl final : public ViewImpl {
 public:
  explicit FnImpl(BuildFn fn) : fn_(std::move(fn)) {}
  void build(Builder& b, const std::string& path, std::vector<Node>& out) const override { fn_(b, path, out); }

 private:
  BuildFn fn_;
};

// Hands its base to the Apply, which decides whether and when the base builds and then edits its
// output.
class ModifiedImpl final : public ViewImpl {
 public:
  ModifiedImpl(View base, View::Apply apply) : base_(std::move(base)), apply_(std::move(apply)) {}
  void build(Builder& b, const std::string& path, std::vector<Node>& out) const override {
    apply_(b, path, base_, out);
  }

 private:
  View base_;
  View::Apply apply_;
};

}  // namespace

// Builds a closure component under its own key. For a path P and name "kept", the key is "P$kept",
// so ctx.state("count") lives at "P$kept.count". The body is built under that same key, so the
// name becomes part of every descendant's path; two closures at one position with different names
// never share state.
void ClosureComponent::build(Builder& b, const std::string& path, std::vector<Node>& out) const {
  std::string key = path + "$" + name_;
  Context ctx(b, key);
  View body = body_(ctx);
  body.build(b, key, out);
}

// Escapes an id so it cannot add separators to a path.
std::string idText(const std::string& id) {
  // Keep ids from looking like path structure. Most ids (uuids, numbers) have nothing to
  // escape and are answered as they are: a long list asks for many rows' ids.
  constexpr std::string_view kStructure = "/[]%#$!";
  // Fast path: an id with none of these characters is returned as it is, with no new buffer.
  std::size_t at = id.find_first_of(kStructure);
  if (at == std::string::npos) return id;
  // Copies the prefix before the first character to escape; e.g. "a/b" starts as "a".
  std::string escaped(id, 0, at);
  // The extra room fits a few escapes; more escapes simply make the string grow again.
  escaped.reserve(id.size() + 8);
  for (; at < id.size(); ++at) {
    const char c = id[at];
    // Each structure character becomes '%' plus two uppercase hex digits, high nibble first: '/'
    // gives "%2F" and "a/b" gives "a%2Fb". Because '%' is itself in the set, an id already written
    // as "a%2Fb" becomes "a%252Fb" and cannot meet "a/b".
    if (kStructure.find(c) != std::string_view::npos) {
      static const char* hex = "0123456789ABCDEF";
      escaped += '%';
      escaped += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      escaped += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace detail

using namespace detail;

namespace detail {

View make(BuildFn fn) { return View(std::make_shared<FnImpl>(std::move(fn))); }

Node node(NodeKind kind, const std::string& identity) {
  Node n;
  n.kind = kind;
  n.identity = identity;
  return n;
}

// Child i builds at path + "/" + i. An empty child still takes its index, so the paths of later
// siblings do not move.
void buildChildren(Builder& b, const std::string& path, const std::vector<View>& children, std::vector<Node>& out) {
  for (std::size_t i = 0; i < children.size(); ++i) children[i].build(b, path + "/" + std::to_string(i), out);
}

// The view is disabled if the handlers say so or if an enclosing .disabled scope does. The
// handlers are registered either way, and only the attribute marks a disabled view.
void makeActionable(Builder& b, Node& n, Handlers h) {
  h.disabled = h.disabled || b.scope.disabled;
  if (h.disabled) n.attrs[Attr::disabled] = true;
  b.registerAction(n, std::move(h));
}

// Walks depth first over the nodes, their children and every slot, handing each text or search
// field to `edit` at any depth.
void forEachField(std::vector<Node>& nodes, const std::function<void(Node&)>& edit) {
  for (Node& n : nodes) {
    if (n.kind == NodeKind::textField || n.kind == NodeKind::searchField) {
      n.memoStamp = 0;  // edited after the view that built it
      edit(n);
    }
    forEachField(n.children, edit);
    for (auto& [name, slot] : n.slots) forEachField(slot, edit);
  }
}

// Gives 16 hex digits of std::hash of the key; the buffer's 17th byte holds the terminating zero.
std::string shortKey(const std::string& key) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016zx", std::hash<std::string>{}(key));
  return buffer;
}

// Searches depth first in pre-order through children, not slots, and returns the first match or
// nullptr.
Node* firstOfKind(std::vector<Node>& nodes, NodeKind kind) {
  for (Node& n : nodes) {
    if (n.kind == kind) {
      n.memoStamp = 0;  // found to be edited after the view that built it
      return &n;
    }
    if (Node* found = firstOfKind(n.children, kind)) return found;
  }
  return nullptr;
}

// Builds the base, then gives each top-level node it produced a key made from that node's identity
// and the slot name. Content placed in a background slot therefore has state apart from content in
// an overlay slot, and apart from the same slot on a sibling.
View slotModifier(const View& self, std::string slotName,
                  std::function<void(Builder&, const std::string& key, Node& target)> fill) {
  return self.modified([slotName, fill](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    // `out` may already hold siblings' nodes; only those from index `first` on were made by the
    // base.
    std::size_t first = out.size();
    base.build(b, path, out);
    for (std::size_t i = first; i < out.size(); ++i) {
      Node& target = out[i];
      fill(b, b.subKey(target.identity, slotName.c_str()), target);
    }
  });
}

}  // namespace detail

namespace {

// Every other value, impact included, is logged as "impact".
std::string feedbackName(SensoryFeedback f) {
  switch (f) {
    case SensoryFeedback::success: return "success";
    case SensoryFeedback::warning: return "warning";
    case SensoryFeedback::error: return "error";
    case SensoryFeedback::selection: return "selection";
    default: return "impact";
  }
}

// Remembers a value per identity and tells whether it changed since the last render.
struct LastValue {
  std::optional<detail::AnyValue> value;
};
// Stores the value under `key` and says whether it differs from the value stored at the last
// render. The first render has nothing to compare with and answers false, so nothing fires when a
// view first appears. For values 1, 1, 2 over three renders it answers false, false, true.
bool changedSinceLastRender(Builder& b, const std::string& key, const detail::AnyValue& value) {
  auto last = b.persistent<LastValue>(key, [] { return std::make_shared<LastValue>(); });
  bool changed = last->value.has_value() && !(*last->value == value);
  last->value = value;
  return changed;
}

}  // namespace

// ----- View basics -----

View::View() = default;
View::View(std::shared_ptr<const detail::ViewImpl> impl) : impl_(std::move(impl)) {}

// An empty view appends nothing.
void View::build(Builder& b, const std::string& path, std::vector<Node>& out) const {
  if (impl_) impl_->build(b, path, out);
}

View View::modified(Apply apply) const {
  if (!impl_) return *this;  // a modified empty view is still empty
  return View(std::make_shared<detail::ModifiedImpl>(*this, std::move(apply)));
}

// Sets the attribute on each top-level node of the base, not on their descendants. The base builds
// first, so in v.attr(A, 1).attr(A, 2) the outer modifier runs last and 2 wins.
View View::attr(Attr name, AttrValue value) const {
  return modified([name, value](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    for (std::size_t i = first; i < out.size(); ++i) out[i].attrs[name] = value;
  });
}

// The edit applies while the base builds, inside the guard made for this call, so it reaches only
// this subtree.
View View::withScope(std::function<void(detail::Scope&)> edit) const {
  return modified([edit](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    ScopeGuard guard(b);
    edit(b.scope);
    base.build(b, path, out);
  });
}

// ----- Styling -----

View View::font(Font textStyle) const { return attr(Attr::font, textStyle); }
View View::bold(bool on) const { return attr(Attr::bold, on); }
View View::foregroundStyle(Color color) const { return attr(Attr::foregroundStyle, std::move(color)); }
View View::tint(Color color) const { return attr(Attr::tint, std::move(color)); }
View View::tintCleared() const { return attr(Attr::tintCleared, true); }
View View::accentColor(Color color) const {
  // Sets the attribute on this view's nodes and also places the colour in the environment, so that
  // descendants reading AccentColorKey see it.
  return attr(Attr::accentColor, color).withScope([color](detail::Scope& s) { s.env = s.env.with<AccentColorKey>(color); });
}
View View::multilineTextAlignment(TextAlignment alignment) const { return attr(Attr::multilineTextAlignment, alignment); }
// Stored as a 64-bit integer, the form the other integer attributes here take too.
View View::lineLimit(int lines) const { return attr(Attr::lineLimit, static_cast<std::int64_t>(lines)); }
View View::minimumScaleFactor(double factor) const { return attr(Attr::minimumScaleFactor, factor); }
View View::symbolVariant(SymbolVariant variant) const { return attr(Attr::symbolVariant, variant); }
View View::symbolRenderingMode(SymbolRenderingMode mode) const { return attr(Attr::symbolRenderingMode, mode); }
View View::shadow(Color color, double radius, double x, double y) const {
  return attr(Attr::shadowColor, std::move(color))
      .attr(Attr::shadowRadius, radius)
      .attr(Attr::shadowX, x)
      .attr(Attr::shadowY, y);
}

// Each edge in `edges` gets its own attribute: leading alone sets only paddingLeading, and
// Edge::all sets all four.
View View::padding(Edge edges, double length) const {
  View v = *this;
  constexpr std::pair<Edge, Attr> kEdges[] = {{Edge::top, Attr::paddingTop},
                                               {Edge::leading, Attr::paddingLeading},
                                               {Edge::bottom, Attr::paddingBottom},
                                               {Edge::trailing, Attr::paddingTrailing}};
  for (const auto& [e, name] : kEdges) {
    if (contains(edges, e)) v = v.attr(name, length);
  }
  return v;
}

// Only the fields that are present become attributes; an empty Frame adds nothing to the view.
View View::frame(Frame f) const {
  View v = *this;
  auto set = [&](Attr name, const std::optional<double>& value) {
    if (value) v = v.attr(name, *value);
  };
  set(Attr::frameWidth, f.width);
  set(Attr::frameHeight, f.height);
  set(Attr::frameMinWidth, f.minWidth);
  set(Attr::frameMaxWidth, f.maxWidth);
  set(Attr::frameMinHeight, f.minHeight);
  set(Attr::frameMaxHeight, f.maxHeight);
  if (f.alignment) v = v.attr(Attr::frameAlignment, *f.alignment);
  return v;
}

View View::opacity(double value) const { return attr(Attr::opacity, value); }
View View::blur(double radius) const { return attr(Attr::blur, radius); }
View View::scaleEffect(double scale) const { return attr(Attr::scaleEffect, scale); }

View View::background(Color color) const { return background(ColorView(std::move(color))); }
View View::background(Color color, Shape in) const { return background(ShapeView(std::move(in), std::move(color))); }
// Builds the content into each top-level node's "background" slot, so a base that yields two nodes
// gets two backgrounds under two keys.
View View::background(View content) const {
  return slotModifier(*this, "background", [content](Builder& b, const std::string& key, Node& target) {
    content.build(b, key, target.slots["background"]);
  });
}

// The corner radius is stored only for a rounded rectangle, and the corner style only when the
// shape is continuous.
View View::clipShape(Shape shape) const {
  View v = attr(Attr::clipShape, shape.kind);
  if (shape.kind == ShapeKind::roundedRectangle) v = v.attr(Attr::clipShapeCornerRadius, shape.cornerRadius);
  if (shape.continuous) v = v.attr(Attr::clipShapeStyle, CornerStyle::continuous);
  return v;
}

View View::overlay(View content, Alignment alignment) const {
  return slotModifier(*this, "overlay", [content, alignment](Builder& b, const std::string& key, Node& target) {
    target.attrs[Attr::overlayAlignment] = alignment;
    content.build(b, key, target.slots["overlay"]);
  });
}

View View::safeAreaInset(Edge edge, View content, Alignment alignment) const {
  return slotModifier(*this, "safeAreaInset",
                      [content, alignment, edge](Builder& b, const std::string& key, Node& target) {
                        target.attrs[Attr::safeAreaInsetEdge] = edge;
                        target.attrs[Attr::safeAreaInsetAlignment] = alignment;
                        content.build(b, key, target.slots["safeAreaInset"]);
                      });
}

// ----- Controls -----

View View::disabled(bool isDisabled) const {
  // Or-ed with the enclosing scope, so .disabled(false) below a disabled ancestor does not enable
  // anything.
  return withScope([isDisabled](detail::Scope& s) { s.disabled = s.disabled || isDisabled; });
}
View View::buttonStyle(ButtonStyle style) const { return attr(Attr::buttonStyle, style); }
View View::controlSize(ControlSize size) const { return attr(Attr::controlSize, size); }
// A top-level picker takes the style itself. Otherwise only the first picker found in the node's
// children gets it, so at most one picker per top-level node.
View View::pickerStyle(PickerStyle style) const {
  return modified([style](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    for (std::size_t i = first; i < out.size(); ++i) {
      if (out[i].kind == NodeKind::picker) {
        out[i].attrs[Attr::pickerStyle] = style;
      } else if (Node* p = firstOfKind(out[i].children, NodeKind::picker)) {
        p->attrs[Attr::pickerStyle] = style;
      }
    }
  });
}
View View::controlGroupStyle(ControlGroupStyle style) const { return attr(Attr::controlGroupStyle, style); }
View View::labelsHidden() const { return attr(Attr::labelsHidden, true); }

View View::tag(detail::AnyValue value) const {
  return modified([value](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    // Tags go into the builder's map keyed by node identity, not into attributes; an outer tag on
    // the same identity overwrites an inner one.
    for (std::size_t i = first; i < out.size(); ++i) b.tags()[out[i].identity] = value;
  });
}

View View::accessibilityIdentifier(std::string id) const { return attr(Attr::accessibilityIdentifier, std::move(id)); }
View View::accessibilityLabel(TextContent label) const { return attr(Attr::accessibilityLabel, std::move(label)); }
View View::id(std::string id) const { return attr(Attr::id, std::move(id)); }

// ----- Text input -----

namespace {
// Sets the attribute on fields only where it is absent. The inner modifier has already run, so the
// innermost wins, the opposite of attr(): field.keyboardType(A).keyboardType(B) keeps A.
View fieldAttr(const View& self, Attr name, AttrValue value) {
  return self.modified([name, value](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    // The base's nodes are moved into a vector of their own because forEachField walks a whole
    // vector; the earlier nodes in `out` stay untouched.
    std::vector<Node> mine(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(first)),
                           std::make_move_iterator(out.end()));
    out.resize(first);
    forEachField(mine, [&](Node& n) {
      if (!n.attrs.contains(name)) n.attrs[name] = value;
    });
    for (Node& n : mine) out.push_back(std::move(n));
  });
}

View fieldEdit(const View& self, std::function<void(Builder&, Node&)> edit) {
  return self.modified([edit](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    for (std::size_t i = first; i < out.size(); ++i) {
      // Wraps each node in a one-element vector so forEachField can reach it and its descendants,
      // then puts it back in place.
      std::vector<Node> one;
      one.push_back(std::move(out[i]));
      forEachField(one, [&](Node& n) { edit(b, n); });
      out[i] = std::move(one.front());
    }
  });
}
}  // namespace

View View::textInputAutocapitalization(TextInputAutocapitalization mode) const {
  return fieldAttr(*this, Attr::autocapitalization, mode);
}
View View::submitLabel(SubmitLabel label) const { return fieldAttr(*this, Attr::submitLabel, label); }
View View::keyboardType(KeyboardType type) const { return fieldAttr(*this, Attr::keyboardType, type); }
View View::scrollDismissesKeyboard(ScrollDismissesKeyboard mode) const {
  return attr(Attr::scrollDismissesKeyboard, mode);
}

// Fields that have no registered handlers are skipped. The smallest limit wins: an inner limit of
// 10 stays under an outer 20 but gives way to an outer 5. The attribute changes only when the
// limit drops.
View View::maxLength(std::size_t characters) const {
  return fieldEdit(*this, [characters](Builder& b, Node& n) {
    Handlers* h = b.handlers(n.actionId);
    if (!h) return;
    if (!h->maxLength || *h->maxLength > characters) {
      h->maxLength = characters;
      n.attrs[Attr::maxLength] = static_cast<std::int64_t>(characters);
    }
  });
}

View View::onSubmit(std::function<void()> action) const {
  return fieldEdit(*this, [action](Builder& b, Node& n) {
    // Appends, so each onSubmit around a field is kept, the inner one first because it was built
    // first.
    if (Handlers* h = b.handlers(n.actionId)) h->submit.push_back(action);
  });
}

View View::holdsTypedEdits(bool holds) const { return attr(Attr::holdsTypedEdits, holds); }

// Binds only the first field found among all the nodes the base produced; `done` stops the walk
// for any later fields.
View View::focused(Binding<bool> isFocused) const {
  return modified([isFocused](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    std::size_t first = out.size();
    base.build(b, path, out);
    bool done = false;
    for (std::size_t i = first; i < out.size() && !done; ++i) {
      std::vector<Node> one;
      one.push_back(std::move(out[i]));
      forEachField(one, [&](Node& n) {
        if (done) return;
        done = true;
        const bool focused = isFocused.get();
        n.attrs[Attr::focused] = focused;
        // A field whose binding is true at build time is reported to the builder as the focused
        // one.
        if (focused) b.noteFocusedField(n.identity, isFocused);
        if (Handlers* h = b.handlers(n.actionId)) {
          h->focus = [isFocused](bool on) {
            // Writes the binding only when it differs, so a focus change that matches the state
            // causes no write.
            if (isFocused.get() != on) isFocused.set(on);
          };
          h->focusMirrorsPage = true;
        }
      });
      out[i] = std::move(one.front());
    }
  });
}

// ----- Lists and scrolling -----

View View::listStyle(ListStyle style) const { return attr(Attr::listStyle, style); }
View View::listRowBackground(Color color) const { return attr(Attr::listRowBackground, std::move(color)); }
View View::listRowSeparator(Visibility visibility) const { return attr(Attr::listRowSeparator, visibility); }
View View::listRowInsets(double top, double leading, double bottom, double trailing) const {
  return attr(Attr::listRowInsetsTop, top)
      .attr(Attr::listRowInsetsLeading, leading)
      .attr(Attr::listRowInsetsBottom, bottom)
      .attr(Attr::listRowInsetsTrailing, trailing);
}
View View::listSectionSpacing(ListSectionSpacing spacing) const { return attr(Attr::listSectionSpacing, spacing); }
View View::listSectionSpacing(double spacing) const { return attr(Attr::listSectionSpacing, spacing); }
View View::scrollIndicators(Visibility visibility) const { return attr(Attr::scrollIndicators, visibility); }
View View::scrollBounceBehavior(ScrollBounceBehavior behavior) const {
  return attr(Attr::scrollBounceBehavior, behavior);
}

// ----- Motion -----

View View::animation(Animation animation) const { return attr(Attr::animation, animation); }
View View::animationOn(Animation animation, detail::AnyValue value) const {
  return attr(Attr::animation, animation)
      .modified([animation, value](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
        base.build(b, path, out);
        // The animation is logged after a render only when the value changed since the previous
        // render at this path.
        if (changedSinceLastRender(b, b.subKey(path, "animation"), value)) {
          b.afterRender([animation, path] {
            EventLog::shared().record(LoggedEventType::animation, std::string(name(animation)), path);
          });
        }
      });
}
View View::transition(Transition transition) const { return attr(Attr::transition, transition); }
View View::contentTransition(ContentTransition transition) const { return attr(Attr::contentTransition, transition); }
View View::scrollTransition(ScrollTransition configuration) const { return attr(Attr::scrollTransition, configuration); }

// ----- Lifecycle -----

View View::onAppear(std::function<void()> action) const {
  // The action is queued only when the view goes from not visible to visible, on the first build
  // included; staying visible adds nothing. The last callback marks the record unseen, so the next
  // visible build counts as a new appearance.
  return modified([action](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    struct Seen {
      bool visible = false;
    };
    auto seen = b.persistent<Seen>(
        b.subKey(path, "appear"), [] { return std::make_shared<Seen>(); }, {},
        [](Seen& s, Builder&) { s.visible = false; });
    bool visible = !b.scope.hidden;
    if (visible && !seen->visible) b.afterRender(action);
    seen->visible = visible;
  });
}

View View::onDisappear(std::function<void()> action) const {
  return modified([action](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    struct Seen {
      bool visible = false;
      std::function<void()> action;
    };
    // The third callback runs the stored action directly if the view was visible, and the fourth
    // defers it through the hiding builder; both use the action stored at the last build.
    auto seen = b.persistent<Seen>(
        b.subKey(path, "disappear"), [] { return std::make_shared<Seen>(); },
        [](Seen& s) {
          if (s.visible && s.action) s.action();
        },
        [](Seen& s, Builder& hiding) {
          if (s.visible) hiding.whenDisappearing(s.action);
          s.visible = false;
        });
    bool visible = !b.scope.hidden;
    // The action fires on the change from visible to hidden, not while the view stays hidden.
    if (!visible && seen->visible) b.whenDisappearing(action);
    seen->visible = visible;
    // Kept so the callbacks above run the closure of the latest build, not the first.
    seen->action = action;
  });
}

View View::onUpdate(std::function<void()> action) const {
  return modified([action](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    b.afterRender(action);
  });
}

// One record per path: the task starts when the view is visible, restarts when the id changes, and
// is cancelled when the view is hidden.
View View::taskOn(detail::AnyValue id, std::function<void(const TaskHandle&)> action) const {
  return modified([id, action](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    struct Running {
      detail::AnyValue id;
      TaskHandle handle;
      bool running = false;
    };
    auto slot = b.persistent<Running>(
        b.subKey(path, "task"), [] { return std::make_shared<Running>(); }, [](Running& r) { r.handle.cancel(); },
        [](Running& r, Builder&) {
          if (r.running) r.handle.cancel();
          r.running = false;
        });
    bool visible = !b.scope.hidden;
    // A hidden view cancels its task. When the view shows again, `running` is false, so the task
    // starts again even with the same id.
    if (!visible) {
      if (slot->running) slot->handle.cancel();
      slot->running = false;
      return;
    }
    // A render with an unchanged id leaves the running task alone.
    if (slot->running && slot->id == id) return;
    if (slot->running) slot->handle.cancel();
    // A new handle has its own cancel flag, so cancelling the old task cannot stop the new one.
    slot->handle = TaskHandle();
    slot->id = id;
    slot->running = true;
    TaskHandle handle = slot->handle;
    // Copied because the closure runs after the render; when `post` is empty, the task starts at
    // once, inside the after-render step.
    auto post = b.post;
    b.afterRender([post, action, handle] {
      auto start = [action, handle] {
        // Checked at start, so a task cancelled between the render and its turn on the queue, for
        // example by a second id change, never runs.
        if (!handle.isCancelled()) action(handle);
      };
      if (post) {
        post(start);
      } else {
        start();
      }
    });
  });
}

View View::feedbackOn(SensoryFeedback feedback, detail::AnyValue trigger, bool play) const {
  return modified([feedback, trigger, play](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
    base.build(b, path, out);
    // The change is recorded before `play` is checked, so with play false the new value is still
    // stored and the haptic is not played later.
    if (changedSinceLastRender(b, b.subKey(path, "feedback"), trigger) && play) {
      std::string name = feedbackName(feedback);
      b.afterRender([name, path] { EventLog::shared().record(LoggedEventType::haptic, name, path); });
    }
  });
}

View View::symbolEffectOn(SymbolEffect effect, detail::AnyValue value) const {
  return attr(Attr::symbolEffect, effect)
      .modified([effect, value](Builder& b, const std::string& path, const View& base, std::vector<Node>& out) {
        base.build(b, path, out);
        // Logs the effect only after a render in which the value changed at this path.
        if (changedSinceLastRender(b, b.subKey(path, "symbolEffect"), value)) {
          b.afterRender([effect, path] {
            EventLog::shared().record(LoggedEventType::symbolEffect, std::string(name(effect)), path);
          });
        }
      });
}

// Forwards this tip's id and the reason to Tips.
void Tip::invalidate(const std::string& reason) const { Tips::invalidate(id(), reason); }

}  // namespace platform::ui
