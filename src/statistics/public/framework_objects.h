// The older framework's object model as the detection statistics walk it:
// objects that know their interface, their name and their parent, and IO
// objects (interface 10) whose bytes are read at an offset. An IO on a file
// is made by root system slot 45 (interface 10, kind kIoOverFile), named by
// system slot 27, opened by finishing (slot 20) and closed by slot 23.
// Fixed towards the framework's host like runtime/belvok_abi.h: each
// operation gets the address of the table pointer it was taken from first.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/belvok_abi.h"
#include "runtime/result.h"

namespace statistics {

inline constexpr uint32_t kInterfaceIoObject = 10;
inline constexpr uint32_t kIoOverFile = 0xA806;

// ---- system-table slots of every object of the model ----

// 24: 1 when the object is of `interface`, else 0.
inline constexpr uint32_t kOpRecognize = 24;
using RecognizeOp = oru::result_t (*)(belvok::SystemRef system, uint32_t interface);
// 25: *out = the nearest ancestor of `interface` (0: the parent, whatever
// it is); null and 0x8000004C at the top.
inline constexpr uint32_t kOpGetParent = 25;
using GetParentOp = oru::result_t (*)(belvok::SystemRef system, belvok::ObjectRef** out, uint32_t interface);
// 26: the name property into *out.
inline constexpr uint32_t kOpGetName = 26;
using GetNameOp = oru::result_t (*)(belvok::SystemRef system, oru::string16_t* out);
// 27: the name (of `length` units) of an object not yet finished;
// 0x80000045 afterwards.
inline constexpr uint32_t kOpSetName = 27;
using SetNameOp = oru::result_t (*)(belvok::SystemRef system, const char16_t* name, uint32_t length);
// The 32-bit property (system slot 4) that tells objects apart.
inline constexpr uint32_t kPropertyIdentity = 0x21400080;

// ---- object-table slots of an IO object ----

// 0: up to `count` bytes at `offset` into `buffer`, *read the number; 0x41
// when the read reached the end.
inline constexpr uint32_t kIoOpReadAt = 0;
inline constexpr oru::result_t kIoEndOfData = 0x41;
using IoReadAtOp = oru::result_t (*)(belvok::ObjectRef* self, uint64_t offset, void* buffer, uint32_t count,
                                     uint32_t* read);
// 1: the size property (kPropertySize) of `kind` (0: the whole object).
inline constexpr uint32_t kIoOpGetSize = 1;
inline constexpr uint32_t kPropertySize = 0x20400045;
inline constexpr uint32_t kSizeKindWhole = 0;
using IoGetSizeOp = oru::result_t (*)(belvok::ObjectRef* self, uint32_t property, uint32_t kind, uint64_t* size);

}  // namespace statistics
