// The library's deletion of an object it owns. The engine asks to hear of
// every such deletion just before it happens (base::NotifyDelete), so each
// goes through here.
#pragma once

#include "binding/RunningMethods.h"
#include "engine/BaseServices.h"

namespace binding {

template <class T>
void DeleteOwnedNow(void* object) noexcept {
    base::NotifyDelete(object);
    delete static_cast<T*>(object);
}

// The engine's deletion notice for `object`, then its deletion; nothing for
// null. While a method of the object runs, both wait until that call ends.
// The caller forgets the pointer.
template <class T>
void DeleteOwned(T* object) {
    if (object == nullptr) return;
    if (RunningMethods::DeferIfRunning(object, &DeleteOwnedNow<T>)) return;
    DeleteOwnedNow<T>(object);
}

}  // namespace binding
