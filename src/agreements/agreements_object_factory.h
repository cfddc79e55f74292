// The agreements subsystem's classes, as the module's class-id dispatch asks
// for them.
#pragma once

#include <cstdint>

#include "runtime/service_locator.h"

namespace agreements {

// The crash trigger of the product's diagnostics: this id ends the process.
inline constexpr uint32_t kCrashTriggerClassId = 0xBAD1BAD1;

// 0x80000043 and a null factory for ids it does not make.
oru::result_t GetAgreementsObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                         oru::IObjectFactory** out);

}  // namespace agreements
