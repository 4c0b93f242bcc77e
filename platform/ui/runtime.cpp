#include "platform/ui/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <utility>
#include <vector>

#include <unicode/ustring.h>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"
#include "platform/foundation/text.h"
#include "platform/observation/observation.h"
#include "platform/ui/observable.h"
#include "platform/ui/services.h"

namespace platform::ui {

std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void fatalError(const std::string& message) {
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {
// Text from a renderer is untrusted: only well-formed UTF-8 reaches a binding.
bool isWellFormedUtf8(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Passes of one render before the runtime gives up on a view that keeps changing its own
// state. A rule that shortens a text one character per pass (a pasted number cut to two
// decimals) needs one pass per character, so this is well above any field's length.
constexpr int kMaxPasses = 256;

// How long the render of a focus change the page reported waits for the page's next action,
// which then renders both at once (a click on a button moves focus off a field first).
constexpr auto kFocusRenderDelay = std::chrono::milliseconds(300);
}  // namespace

struct ViewRuntime::Impl {
  // Forwards state changes to the runtime while it exists.
  struct Forwarder final : detail::Invalidator {
    Impl* impl = nullptr;
    void stateChanged(const void* source) override {
      if (impl) impl->markDirty(source, source ? Change::state : Change::other);
    }
  };

  std::function<View()> root;
  Poster poster;
  bool usesMainQueue = true;  // false with a caller's poster, which decides the thread
  std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  detail::Builder::Store store;
  std::unordered_map<std::string, detail::Handlers> handlers;
  detail::Builder::PageLinksTable pageLinks;  // what the pages of `tree` offered (Builder::pageLinks)
  Node tree;
  std::uint64_t version = 0;
  std::uint64_t generation = 0;
  bool rendered = false;
  bool dirty = true;
  bool rendering = false;     // inside render() or dispatch(): no deferred render needed
  bool renderPosted = false;
  // A focus change the page reported waits to be rendered (see dispatch).
  bool focusRenderWaits = false;
  std::uint64_t focusWaitCount = 0;  // tells a posted wait from a later one
  // The moment that wait lasts, on the main queue: stopped when a render comes first, so that
  // a wait that is over wakes nothing later.
  std::shared_ptr<platform::DispatchTimer> focusTimer;
  ScenePhase scenePhase = ScenePhase::active;
  std::shared_ptr<detail::ListWindow> listWindow = std::make_shared<detail::ListWindow>();
  std::uint64_t anyChangeToken = 0;
  platform::ObservationTracking tracking;
  std::vector<platform::ObservationTracking> keptTracking;  // see pass()
  std::map<ObserverId, RenderObserver> observers;
  ObserverId nextObserver = 1;

  // The text field that held focus after the last render, and the one the latest pass kept
  // focused (settleFocus); by identity, empty for none.
  std::string focusOwner;
  std::string passFocusOwner;

  // What changed since the last pass began (Builder::Previous).
  const void* soleChange = nullptr;
  bool otherChanges = true;
  bool unseenChanges = true;
  std::uint64_t treeGeneration = 0;  // the pass that made `tree`
  bool firstPass = true;             // of one renderNow()

  // What marked the tree stale: a state box (`source`), an observable object, or anything
  // else (stored data, an invalidation, the scene phase).
  enum class Change { state, object, other };

  void markDirty(const void* source = nullptr, Change change = Change::other) {
    if (usesMainQueue && !platform::MainLoop::isMainThread()) {
      // Observed data changed on another thread: note it on the main thread.
      std::weak_ptr<bool> weak = alive;
      auto self = this;
      poster([weak, self] {
        if (!weak.expired()) self->markDirty();
      });
      return;
    }
    if (change == Change::other) unseenChanges = true;
    if (change != Change::state || !source || (soleChange && soleChange != source)) {
      otherChanges = true;
    } else {
      soleChange = source;
    }
    dirty = true;
    if (rendering || renderPosted || !rendered) return;
    renderPosted = true;
    std::weak_ptr<bool> weak = alive;
    auto self = this;
    poster([weak, self] {
      if (weak.expired()) return;
      self->renderPosted = false;
      if (self->dirty) self->renderNow();
    });
  }

  // One evaluation of the tree and its lifecycle.
  void pass() {
    dirty = false;
    if (std::exchange(focusRenderWaits, false) && focusTimer) focusTimer->suspend();
    ++generation;
    detail::Builder builder(store, forwarder, generation);
    builder.post = poster;
    builder.listWindow = listWindow;
    builder.reserveActions(handlers.size());
    builder.scope.env = builder.scope.env.with<ScenePhaseKey>(scenePhase);
    if (rendered && treeGeneration + 1 == generation) {
      builder.previous.tree = &tree;
      builder.previous.handlers = &handlers;
      builder.previous.pageLinks = &pageLinks;
    }
    builder.previous.soleChange = soleChange;
    builder.previous.otherChanges = otherChanges;
    builder.previous.sameRender = !firstPass;
    builder.previous.unseenChanges = unseenChanges;
    soleChange = nullptr;
    otherChanges = false;
    unseenChanges = false;

    Node window;
    window.kind = NodeKind::window;
    window.identity = "window";
    Appearance appearance = Appearance::current();
    window.attrs[Attr::appearanceTableShowsVerticalScrollIndicator] = appearance.tableShowsVerticalScrollIndicator;
    if (appearance.segmentedSelectedTint) {
      window.attrs[Attr::appearanceSegmentedSelectedTint] = *appearance.segmentedSelectedTint;
    }
    if (appearance.segmentedSelectedTitleColor) {
      window.attrs[Attr::appearanceSegmentedSelectedTitleColor] = *appearance.segmentedSelectedTitleColor;
    }
    if (appearance.segmentedNormalTitleColor) {
      window.attrs[Attr::appearanceSegmentedNormalTitleColor] = *appearance.segmentedNormalTitleColor;
    }
    std::weak_ptr<bool> weak = alive;
    auto self = this;
    // Any store property read while building re-renders the tree when it changes. The
    // tracking of the previous pass is replaced, so unchanged objects collect no observers;
    // when this pass kept a subtree without building it, what that subtree read was read in
    // the previous pass, whose tracking then stays until the next pass.
    platform::ObservationTracking previousTracking = tracking;
    tracking = platform::withObservationTracking([&] { root().build(builder, "r", window.children); },
                                      [weak, self] {
                                        if (!weak.expired()) self->markDirty();
                                      });
    if (builder.keptHidden) {
      keptTracking.push_back(std::move(previousTracking));
    } else {
      previousTracking.cancel();
      for (auto& kept : keptTracking) kept.cancel();
      keptTracking.clear();
    }
    auto presentations = builder.takePresentations();
    if (!presentations.empty()) window.slots["presentations"] = std::move(presentations);
    // The previous tree, its handlers and the storage of what left the tree are freed after
    // this action is answered, not while the page waits.
    auto garbage = std::make_shared<Garbage>();
    garbage->handlers = std::exchange(handlers, builder.takeHandlers());
    garbage->pageLinks = std::exchange(pageLinks, std::move(builder.pageLinks));
    garbage->tree = std::exchange(tree, std::move(window));
    ++version;
    rendered = true;
    treeGeneration = generation;

    // Drop what left the tree, then run the lifecycle work in the order it was queued.
    std::vector<std::function<void()>> dropped;
    for (auto it = store.begin(); it != store.end();) {
      if (it->second.generation != generation) {
        if (it->second.onDrop) dropped.push_back(std::move(it->second.onDrop));
        garbage->storage.push_back(std::move(it->second.data));
        it = store.erase(it);
      } else {
        ++it;
      }
    }
    auto work = builder.takeAfterRender();
    for (auto& w : dropped) w();
    for (auto& w : work) w();
    settleFocus(builder.takeFocusedFields());
    garbage->work.push_back(std::move(dropped));
    garbage->work.push_back(std::move(work));
    poster([garbage] {});
  }

  // One text field has focus at a time, as on the platform: when the focus states of several
  // fields say true (a field's return focused the next field, and nothing cleared its own
  // state), the field that took focus last keeps it, and the others' states become false,
  // which the next pass of this render shows. Within one render the field that had focus
  // before it is the one that gives way, so a state that cannot be cleared settles too.
  void settleFocus(std::vector<detail::Builder::FocusedField> fields) {
    if (fields.empty()) {
      passFocusOwner.clear();
      return;
    }
    auto keep = std::find_if(fields.begin(), fields.end(),
                             [&](const detail::Builder::FocusedField& f) { return f.identity != focusOwner; });
    if (keep == fields.end()) keep = fields.begin();
    passFocusOwner = keep->identity;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it != keep) it->isFocused.set(false);
    }
  }

  // What one pass replaced, kept until the main queue gets to it.
  struct Garbage {
    Node tree;
    std::unordered_map<std::string, detail::Handlers> handlers;
    detail::Builder::PageLinksTable pageLinks;
    std::vector<std::shared_ptr<void>> storage;
    std::vector<std::vector<std::function<void()>>> work;
  };

  // Sets `rendering` for a scope, and puts it back even when a view throws.
  struct RenderingScope {
    explicit RenderingScope(Impl& impl) : impl(impl), was(impl.rendering) { impl.rendering = true; }
    ~RenderingScope() { impl.rendering = was; }
    Impl& impl;
    bool was;
  };

  // Leaves the render of a focus change the page reported to the next action, or to a moment
  // from now when none comes.
  void waitWithFocusRender() {
    focusRenderWaits = true;
    const std::uint64_t wait = ++focusWaitCount;
    std::weak_ptr<bool> weak = alive;
    auto self = this;
    auto later = [weak, self, wait] {
      if (weak.expired() || !self->focusRenderWaits || self->focusWaitCount != wait) return;
      self->dirty = true;
      if (!self->rendering) self->renderNow();
    };
    if (usesMainQueue) {
      if (!focusTimer) focusTimer = platform::DispatchTimer::make(platform::DispatchQueue::main());
      focusTimer->setEventHandler(std::move(later));
      focusTimer->schedule(kFocusRenderDelay);
      focusTimer->resume();
    } else {
      poster(std::move(later));
    }
  }

  void renderNow() {
    RenderingScope scope(*this);
    int passes = 0;
    do {
      firstPass = passes == 0;
      pass();
      if (++passes >= kMaxPasses && dirty) {
        std::fprintf(stderr, "ViewRuntime: the tree kept changing while it rendered; stopped after %d passes\n",
                     passes);
        break;
      }
    } while (dirty);
    dirty = false;
    focusOwner = passFocusOwner;
    auto current = observers;
    for (auto& [id, observer] : current) observer(tree, version);
  }
};

ViewRuntime::ViewRuntime(std::function<View()> root, Poster poster) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
  impl_->usesMainQueue = !poster;
  impl_->poster = poster ? std::move(poster) : Poster([](std::function<void()> work) {
    platform::DispatchQueue::main()->async(std::move(work));
  });
  impl_->forwarder->impl = impl_.get();
  std::weak_ptr<bool> weak = impl_->alive;
  Impl* impl = impl_.get();
  impl_->anyChangeToken = addAnyChangeObserver([weak, impl] {
    if (!weak.expired()) impl->markDirty(nullptr, Impl::Change::object);
  });
  impl_->tree.kind = NodeKind::window;
  impl_->tree.identity = "window";
}

ViewRuntime::~ViewRuntime() {
  removeAnyChangeObserver(impl_->anyChangeToken);
  impl_->tracking.cancel();
  for (auto& kept : impl_->keptTracking) kept.cancel();
  impl_->forwarder->impl = nullptr;
  impl_->alive.reset();
  if (impl_->focusTimer) impl_->focusTimer->cancel();
  // Tasks and disappear handlers of the views still shown are not run: the host is gone.
  impl_->store.clear();
}

const Node& ViewRuntime::render() {
  if (!impl_->rendered || impl_->dirty) impl_->renderNow();
  return impl_->tree;
}

const Node& ViewRuntime::tree() const { return impl_->tree; }
std::uint64_t ViewRuntime::version() const { return impl_->version; }

DispatchStatus ViewRuntime::dispatch(const ActionEvent& event) {
  auto found = impl_->handlers.find(event.actionId);
  if (event.actionId.empty() || found == impl_->handlers.end()) return DispatchStatus::unknownAction;
  detail::Handlers h = found->second;  // the handlers are replaced by the render below
  if (h.disabled) return DispatchStatus::disabled;

  const bool* boolValue = std::get_if<bool>(&event.value);
  const std::string* textValue = std::get_if<std::string>(&event.value);
  std::function<void()> run;
  switch (event.kind) {
    case EventKind::tap:
      if (h.tap) run = h.tap;
      break;
    case EventKind::setValue:
      if (boolValue && h.setBool) {
        run = [&] { h.setBool(*boolValue); };
      } else if (textValue && h.setText && isWellFormedUtf8(*textValue)) {
        std::string text = *textValue;
        if (h.maxLength && platform::graphemeCount(text) > *h.maxLength) {
          text = platform::graphemePrefix(text, *h.maxLength);
        }
        run = [&h, text] { h.setText(text); };
      }
      break;
    case EventKind::submit:
      if (h.setText) {
        run = [&] {
          for (auto& submit : h.submit) submit();
        };
      }
      break;
    case EventKind::focus:
      if (boolValue && h.setText) {
        run = [&] {
          if (h.focus) h.focus(*boolValue);
        };
      }
      break;
    case EventKind::dismiss:
      if (h.dismiss && !h.refuseDismiss) run = h.dismiss;
      break;
    case EventKind::scroll:
      if (const std::int64_t* row = std::get_if<std::int64_t>(&event.value); row && *row >= 0 && h.scroll) {
        run = [&h, row = *row, shownRows = event.rowsShown] { h.scroll(row, shownRows); };
      }
      break;
  }
  if (!run) return DispatchStatus::refused;

  bool nested = impl_->rendering;
  // A field's focus is the runtime's own state, so a focus event that changed nothing (the page
  // telling what the app itself set) needs no render; other handlers may change data the
  // runtime cannot see.
  const bool focusOnly = event.kind == EventKind::focus;
  const bool wasDirty = impl_->dirty;
  if (focusOnly) impl_->dirty = false;
  {
    Impl::RenderingScope scope(*impl_);
    run();
  }
  // Deferred only for a field's own focus state, when that one state box changed and nothing
  // stored or observed (a search field's focus presents the search, which shows at once).
  if (focusOnly && h.focusMirrorsPage && impl_->dirty && !wasDirty && !nested && impl_->rendered &&
      !impl_->otherChanges && !impl_->unseenChanges) {
    // The page moved its own focus: it shows the change already, and the runtime's focus state
    // now says the same. The render that writes it into the tree (and whatever reads that
    // state) waits for the page's next action, so that a click on a button that takes focus
    // off a field renders once, not twice; a moment without one renders it then.
    impl_->dirty = false;
    impl_->waitWithFocusRender();
    return DispatchStatus::handled;
  }
  impl_->dirty = !focusOnly || impl_->dirty || wasDirty;
  if (!nested && impl_->dirty) impl_->renderNow();
  return DispatchStatus::handled;
}

void ViewRuntime::invalidate() { impl_->markDirty(); }
bool ViewRuntime::needsRender() const { return impl_->dirty; }

namespace {
std::atomic<ScenePhase> lastScenePhase{ScenePhase::active};
}  // namespace

ScenePhase currentScenePhase() { return lastScenePhase.load(); }

void ViewRuntime::setFirstListRows(std::int64_t rows) {
  rows = std::max<std::int64_t>(0, rows);
  if (impl_->listWindow->firstRows == rows) return;
  impl_->listWindow->firstRows = rows;
  impl_->markDirty();
}

void ViewRuntime::setScenePhase(ScenePhase phase) {
  lastScenePhase = phase;
  if (impl_->scenePhase == phase) return;
  impl_->scenePhase = phase;
  impl_->markDirty();
}

ScenePhase ViewRuntime::scenePhase() const { return impl_->scenePhase; }

ViewRuntime::ObserverId ViewRuntime::addRenderObserver(RenderObserver observer) {
  ObserverId id = impl_->nextObserver++;
  impl_->observers[id] = std::move(observer);
  return id;
}

void ViewRuntime::removeRenderObserver(ObserverId id) { impl_->observers.erase(id); }

}  // namespace platform::ui
