// Audio interfaces the client links against. The library exports them with
// their constructors, destructors and assignment only; it gives them no
// behaviour.
#pragma once

#include "binding/Export.h"

namespace ka_al {

class SCRIPTBRIDGE_API IALManager {
public:
    IALManager();
    IALManager(const IALManager&);
    IALManager& operator=(const IALManager&);
    virtual ~IALManager();
};

class SCRIPTBRIDGE_API IALSource {
public:
    IALSource();
    IALSource(const IALSource&);
    IALSource& operator=(const IALSource&);
    virtual ~IALSource();
};

class SCRIPTBRIDGE_API IALEffectSlot {
public:
    IALEffectSlot();
    IALEffectSlot(const IALEffectSlot&);
    IALEffectSlot& operator=(const IALEffectSlot&);
    virtual ~IALEffectSlot();
};

}  // namespace ka_al
