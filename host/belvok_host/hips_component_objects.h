// The older framework's making of the HIPS component's settings objects:
// root system slot 45 for (0xBF8C, 0xBF8E) answers an object of the
// component given (oru_host/security/hips_components.h), and 0x800000C5 while there is
// none; every other pair goes to the slot's earlier behaviour. Thread-safe as
// far as the root's handlers are.
#pragma once

#include "belvok_host/belvok_root.h"
#include "oru_host/security/hips_components.h"

namespace belvok_host {

// `component` (null: none) is not owned and must outlive the root's use.
void InstallHipsComponentObjects(BelvokRoot& root, oru_host::HipsComponentHost* component);

}  // namespace belvok_host
