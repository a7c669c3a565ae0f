/*
 * Defines the defaulted special members of three interface classes out of line, so that their code
 * and the virtual tables their virtual destructors need are emitted here rather than in each
 * including file.
 */
#include "script_host/AudioInterfaces.h"

namespace ka_al {

IALManager::IALManager() = default;
IALManager::IALManager(const IALManager&) = default;
IALManager& IALManager::operator=(const IALManager&) = default;
IALManager::~IALManager() = default;

IALSource::IALSource() = default;
IALSource::IALSource(const IALSource&) = default;
IALSource& IALSource::operator=(const IALSource&) = default;
IALSource::~IALSource() = default;

IALEffectSlot::IALEffectSlot() = default;
IALEffectSlot::IALEffectSlot(const IALEffectSlot&) = default;
IALEffectSlot& IALEffectSlot::operator=(const IALEffectSlot&) = default;
IALEffectSlot::~IALEffectSlot() = default;

}  // namespace ka_al
