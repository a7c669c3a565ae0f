#include "script_host/Version.h"

extern "C" int scriptbridge_version() noexcept {
    return SCRIPTBRIDGE_VERSION;
}
