// View state and two-way bindings.
//
// State<T> is a handle to storage that the ViewRuntime keeps for a view identity; handles
// are cheap to copy and stay usable after the view is gone (a write then changes nothing
// that is shown, and renders nothing). Binding<T> is a getter/setter pair: a state, a field
// of an observable object, or a constant. Every write through either marks the runtime's
// tree stale while its view is shown.
//
// A binding to a state or to a field of a shared object (bind(), observable.h) knows the
// storage it reaches; weak() holds it without keeping it alive, for a write that comes later
// (a timer that clears a flag), so that storage whose view has gone is not written at all:
//   auto later = flag.weak();
//   ... if (auto live = later.lock()) live->set(false);
//
// Threads: main thread only, like the views.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/observation/observable.h"

namespace platform::ui {

namespace detail {

// Told when any state of one runtime changes. Held weakly by the state boxes. `source` is
// the box written, or null for any other change (stored data a memoised view read).
class Invalidator {
 public:
  virtual ~Invalidator() = default;
  virtual void stateChanged(const void* source) = 0;
};

template <class T>
struct StateBox {
  T value;
  std::weak_ptr<Invalidator> owner;
  // Counts the changes, so that a memoised view can tell whether the state it read changed.
  mutable std::uint64_t version = 0;

  void changed() const {
    ++version;
    if (auto o = owner.lock()) o->stateChanged(this);
  }
};

}  // namespace detail

// Runs `body` as an animated change. Animations are recorded as markers in the event log.
using platform::withAnimation;

template <class T>
class Binding {
 public:
  Binding() : Binding(constant(T{})) {}
  Binding(std::function<T()> get, std::function<void(T)> set)
      : get_(std::make_shared<std::function<T()>>(std::move(get))),
        set_(std::make_shared<std::function<void(T)>>(std::move(set))) {}
  // A binding to storage that `storage` owns; `get` and `set` reach it without owning it
  // (every copy of the binding keeps `storage` alive instead).
  Binding(std::shared_ptr<const void> storage, std::function<T()> get, std::function<void(T)> set)
      : Binding(std::move(get), std::move(set)) {
    storage_ = std::move(storage);
  }

  // A binding that always reads `value` and ignores writes.
  static Binding constant(T value) {
    return Binding([value] { return value; }, [](T) {});
  }

  T get() const { return (*get_)(); }
  void set(T value) const { (*set_)(std::move(value)); }

  // The same binding, but every write runs inside withAnimation.
  Binding animation() const {
    return Binding(storage_, get_, std::make_shared<std::function<void(T)>>([set = set_](T v) {
                     withAnimation([&] { (*set)(std::move(v)); });
                   }));
  }

  // A binding to a part of the value (for example one field of a struct).
  template <class U>
  Binding<U> project(std::function<U(const T&)> read, std::function<void(T&, U)> write) const {
    auto get = get_;
    auto set = set_;
    return Binding<U>(storage_, [get, read] { return read((*get)()); },
                      [get, set, write](U u) {
                        T whole = (*get)();
                        write(whole, std::move(u));
                        (*set)(std::move(whole));
                      });
  }

  // The binding, held without keeping its storage alive.
  class Weak {
   public:
    // The binding while its storage is there; none once nothing else holds it. A binding
    // that names no storage (made from a getter and a setter alone) is always there.
    std::optional<Binding> lock() const {
      if (!namesStorage_) return Binding(nullptr, get_, set_);
      auto storage = storage_.lock();
      if (!storage) return std::nullopt;
      return Binding(std::move(storage), get_, set_);
    }

   private:
    friend class Binding;
    bool namesStorage_ = false;
    std::weak_ptr<const void> storage_;
    std::shared_ptr<std::function<T()>> get_;
    std::shared_ptr<std::function<void(T)>> set_;
  };
  Weak weak() const {
    Weak weak;
    weak.namesStorage_ = storage_ != nullptr;
    weak.storage_ = storage_;
    weak.get_ = get_;
    weak.set_ = set_;
    return weak;
  }

 private:
  template <class>
  friend class Binding;
  Binding(std::shared_ptr<const void> storage, std::shared_ptr<std::function<T()>> get,
          std::shared_ptr<std::function<void(T)>> set)
      : get_(std::move(get)), set_(std::move(set)), storage_(std::move(storage)) {}

  std::shared_ptr<std::function<T()>> get_;
  std::shared_ptr<std::function<void(T)>> set_;
  // What owns the storage `get_` and `set_` reach, when they do not own it themselves.
  std::shared_ptr<const void> storage_;
};

template <class T>
class State {
 public:
  State() : box_(std::make_shared<detail::StateBox<T>>()) {}
  explicit State(std::shared_ptr<detail::StateBox<T>> box) : box_(std::move(box)) {}

  const T& get() const { return box_->value; }
  const T& operator*() const { return box_->value; }
  const T* operator->() const { return &box_->value; }

  void set(T value) const {
    box_->value = std::move(value);
    box_->changed();
  }
  // Changes the value in place, then marks the tree stale.
  template <class F>
  void mutate(F&& change) const {
    change(box_->value);
    box_->changed();
  }
  // For Bool state: false becomes true and true becomes false.
  void toggle() const
    requires std::is_same_v<T, bool>
  {
    set(!box_->value);
  }

  Binding<T> binding() const {
    detail::StateBox<T>* box = box_.get();
    return Binding<T>(box_, [box] { return box->value; },
                      [box](T v) {
                        box->value = std::move(v);
                        box->changed();
                      });
  }

  // Whether two handles refer to the same storage.
  bool sameStorage(const State& other) const { return box_ == other.box_; }

 private:
  std::shared_ptr<detail::StateBox<T>> box_;
};

}  // namespace platform::ui
