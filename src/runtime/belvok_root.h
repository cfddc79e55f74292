// The older framework's root object as the module sees it, and the kernel
// functions the module imports from it. The plug-in entry sets the root on
// load and clears it on unload; code anywhere in the module reads it here, so
// no subsystem depends on the module's entry code. Thread-safe.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"
#include "runtime/iobject.h"

namespace oru {
struct IServiceLocator;
}

namespace bv_oru {

// Setting a root (or null) forgets the functions cached from the last one.
void SetBelvokRoot(belvok::ObjectRef* root) noexcept;
belvok::ObjectRef* GetBelvokRoot() noexcept;

// The 85 import records, followed by the zero record; every target starts
// null and is filled by the root's ResolveImports.
BelvokImportRecord* GetKernelImportTable() noexcept;
// What the root stored for `id`; null when unresolved or not imported.
void* GetKernelFunction(belvok::KernelId id) noexcept;

// The module's formatted trace through the older framework: the root
// resolves (1, 0x5EC5256C) once into a cache, then every call goes there with
// a pointer to the variable arguments. 0x80000040 without a root or function.
oru::result_t CallBelvokRootFunction(void* object, uint32_t level, const char* format, ...);


// The host's service locator as root system operation 62 answers it for
// 0x20C000E7; no reference added. Null without a root.
oru::IServiceLocator* GetHostServiceLocator() noexcept;

}  // namespace bv_oru
