// The two item types the host delivers inside containers of another type.
#pragma once

#include "runtime/ser_descriptor.h"

namespace ipm {

// The type the host is asked for when `serid` is requested; itself otherwise.
oru::types::serid_t AliasContentType(oru::types::serid_t serid) noexcept;
// The requested type whose container type is `serid`; itself otherwise.
oru::types::serid_t UnaliasContentType(oru::types::serid_t serid) noexcept;

}  // namespace ipm
