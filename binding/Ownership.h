// The library's deletion of an object it owns. The engine asks to hear of
// every such deletion just before it happens (base::NotifyDelete), so each
// goes through here.
#pragma once

#include "engine/BaseServices.h"

namespace binding {

// The engine's deletion notice for `object`, then its deletion; nothing for
// null. The caller forgets the pointer.
template <class T>
void DeleteOwned(T* object) {
    if (object == nullptr) return;
    base::NotifyDelete(object);
    delete object;
}

}  // namespace binding
