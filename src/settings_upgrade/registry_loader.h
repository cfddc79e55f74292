// Making the older framework's settings registries: an IO object over an
// oru stream, an empty registry, and a registry read from a stream (the
// settings of an old installation or an exported file). On failure nothing
// is left open and the output is empty.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/result.h"
#include "settings_upgrade/belvok_framework.h"

namespace bl::upgrade {

// Interface 10 of the stream gives an IO of kind 0xA804, else 0xDA9951FC one
// of kind 0xA805; neither: 0x80000042.
oru::result_t CreateIoOverStream(FrameworkObject* io, oru::IObject* stream) noexcept;
// Closes what `registry` holds first.
oru::result_t CreateEmptyRegistry(FrameworkObject* registry) noexcept;
// `flag` becomes the registry's property 0x20601000.
oru::result_t CreateRegistryFromStream(FrameworkObject* registry, oru::IObject* stream, uint32_t flag) noexcept;

}  // namespace bl::upgrade
