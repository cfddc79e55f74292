// The class-id dispatch behind oruGetObjectFactory: fixed stages tried in
// order, the first answer that is not 0x80000043 wins. A row whose component
// does not exist yet answers 0x80000043 with a null factory, so the search
// goes on. Constant tables; callable from any thread.
#pragma once

#include <cstdint>

#include "runtime/service_locator.h"

namespace module_entry {

using ClassCreator = oru::result_t (*)(oru::IServiceLocator* locator, oru::IObjectFactory** out);

struct ClassRow {
  uint32_t class_id;
  ClassCreator creator;  // null: not built yet
};

// The stage of the business-logic core's factory container; answers
// 0x80000043 while no container is alive.
using ContainerStage = oru::result_t (*)(oru::IServiceLocator* locator, uint32_t class_id,
                                         oru::IObjectFactory** out);
void SetContainerStage(ContainerStage stage) noexcept;

oru::result_t GetModuleObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out);

}  // namespace module_entry
