// Objects of a component library the caller loaded itself, made through the
// library's exported object factory (the export this module offers the
// framework too).
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace oru {

class ModuleLoader {
 public:
  // Looks up "oruGetObjectFactory" in `module`, asks it for the factory of
  // `class_id` and has the factory make the object of `iid` into *out. A
  // missing export answers its Win32 error as a result code (0x8000004C
  // when none is set); the factory function's and CreateInstance's failures
  // are returned as they are. The caller keeps the module loaded while the
  // object lives.
  static result_t CallGetObjectFactory(::win32::HMODULE module, IServiceLocator* locator, iid_t iid,
                                       clsid_t class_id, void** out) noexcept;
};

}  // namespace oru
