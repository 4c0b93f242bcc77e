// Observable objects as views see them: the types of platform/observation under the view
// layer's names, and bind(), a two-way binding to a published field.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/observation/observable.h"
#include "platform/ui/state.h"

namespace platform::ui {

using platform::addAnyChangeObserver;
using platform::anyChangeCount;
using platform::ChangeSignal;
using platform::notifyAnyChange;
using platform::notifyCacheDropped;
using platform::ObservableObject;
using platform::Published;
using platform::removeAnyChangeObserver;
namespace detail {
using platform::detail::currentObjectReads;
using platform::detail::ObjectReads;
}  // namespace detail

// A two-way binding to a published field of a shared object (or of a base class of it):
//   Toggle(bind(settings, &UserDefaultsManager::popViewAfterSaveAndUpdate), ...)
// The binding names the object as its storage (Binding::weak()).
template <class O, class Owner, class T>
  requires std::is_base_of_v<Owner, O>
Binding<T> bind(std::shared_ptr<O> object, Published<T> Owner::*field) {
  O* raw = object.get();
  return Binding<T>(std::shared_ptr<const void>(std::move(object)), [raw, field] { return ((*raw).*field).get(); },
                    [raw, field](T value) { ((*raw).*field).set(std::move(value)); });
}

}  // namespace platform::ui
