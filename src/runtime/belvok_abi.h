// The binary contract between the module and the older framework's host:
// object references, operation slots, kernel-function ids and signatures, the
// import record and the framework string. Shared by both sides, so every
// number here is fixed towards the other side; change nothing without both.
//
// An object reference is two adjacent table pointers, the object's own
// operations, then the framework's per-object system operations. Every
// operation receives the address of the table pointer it was taken from:
// object operations the reference itself, system operations the address of
// its `system_table` member (the reference moved by one table pointer).
// Slots count from 0.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

// One record of an import table: the variable that receives the function,
// then the function's framework module id and function id. A record of
// three zeros ends the table.
struct BelvokImportRecord {
  void** target;
  uint32_t module;
  uint32_t function;
};

// The framework's 16-bit string. `data` (UTF-16, zero-terminated, capacity + 1
// units) comes from the root object's heap, null while nothing was stored;
// `length` and `capacity` count characters without the terminator.
//
// The module's operations (bodies in runtime/belvok_string.cpp) need the
// root object the plug-in entry keeps. The value owns its buffer: the
// destructor and free() give it back to the root heap, and without a root
// they leave the fields alone (the buffer cannot be freed). It is moved,
// never copied implicitly. Positions and counts are character indexes; a
// count of belvok::kToEnd (0xFFFF) means to the end. A failed operation
// leaves the string as it was. One thread at a time.
struct cStringObj {
  char16_t* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;

  cStringObj() noexcept = default;
  // The text through assign_encoded (1200, or -14 for 8-bit text); a failed
  // assignment leaves the string empty.
  explicit cStringObj(const char16_t* text) noexcept;
  explicit cStringObj(const oru::string16_t& text) noexcept;
  explicit cStringObj(const char* text) noexcept;
  // Takes the source's fields and zeroes the source.
  cStringObj(cStringObj&& source) noexcept;
  // Takes the source's fields and zeroes the source, then gives the old
  // buffer back to the root heap (kept when there is no root).
  cStringObj& operator=(cStringObj&& source) noexcept;
  cStringObj(const cStringObj&) = delete;
  cStringObj& operator=(const cStringObj&) = delete;
  ~cStringObj() { free(); }

  // False when `position` lies beyond the length or the range runs past the
  // end; a count of kToEnd becomes length - position first.
  bool check_range(uint32_t& position, uint32_t& count) const noexcept;
  // Removes the range; 0x80064001 for a range outside the string.
  oru::result_t erase(uint32_t position, uint32_t count) noexcept;
  // At least `n` characters of room (the first buffer exactly n, a growth to
  // n + n / 2) through the root heap; the text is kept. The heap's code on
  // failure, 0x8000006B without a root.
  oru::result_t reserve(uint32_t n) noexcept;
  // This string becomes `count` characters of `source` from `position`;
  // 0x80064001 for a range outside the source, 0x80000041 without memory.
  oru::result_t assign_substr(const cStringObj& source, uint32_t position, uint32_t count) noexcept;
  // A new string of `count` characters from `position`; empty when
  // assign_substr fails, whose code goes to *result when given.
  cStringObj substr(uint32_t position, uint32_t count, oru::result_t* result = nullptr) const noexcept;
  // Assigns `text` given in `code_page` (1200, -12 or -14) through the
  // framework's string assignment; `length` is its size in bytes, 0 for
  // zero-terminated. A null text empties the string. 0x8000006B without a
  // root, 0x80000042 when the framework offers no such function.
  oru::result_t assign_encoded(const void* text, int32_t code_page, uint32_t length = 0) noexcept;
  // assign_encoded of zero-terminated UTF-16 text.
  oru::result_t assign_utf16(const char16_t* text) noexcept;
  // assign_encoded of zero-terminated 8-bit text with selector -12.
  oru::result_t assign_cp_minus12(const char* text) noexcept;
  // The index at which `text` begins inside the range (position, count) of
  // this string, by the framework's find function; belvok::kTextNotFound
  // (0xFFFE) when it does not occur, the range is bad or there is no
  // function to ask.
  uint32_t find_text(const cStringObj& text, uint32_t position, uint32_t count) const noexcept;
  // Length 0 and a zero first character; the buffer is kept.
  void clear() noexcept;
  // Converts the whole string into `destination` (size in bytes) in
  // `code_page` through the framework's conversion; *out_length (when given)
  // gets the converted size in bytes with its zero, also with 0x80000044
  // for a destination too small. 0x80000046 for a null destination,
  // 0x80000042 without a root or conversion function.
  oru::result_t ConvertTo(void* destination, uint32_t destination_size, int32_t code_page,
                          uint32_t* out_length) const noexcept;
  // Gives the buffer back to the root heap and zeroes the fields; without a
  // root the fields are left as they are (the buffer cannot be freed).
  void free() noexcept;
};

namespace belvok {

using oru::result_t;

// A table slot. Each slot has its own signature (below); callers convert
// the slot to it before the call.
using Operation = void (*)();

struct ObjectRef {
  const Operation* object_table;
  const Operation* system_table;
};

// What a system operation receives: the address of a reference's
// `system_table` member.
using SystemRef = const Operation* const*;

static_assert(std::is_standard_layout_v<ObjectRef>);
static_assert(std::is_standard_layout_v<cStringObj>);
static_assert(std::is_standard_layout_v<BelvokImportRecord>);

inline SystemRef SystemOf(ObjectRef* object) noexcept { return &object->system_table; }

inline ObjectRef* ObjectOfSystem(SystemRef system) noexcept {
  return reinterpret_cast<ObjectRef*>(
      reinterpret_cast<uintptr_t>(system) - offsetof(ObjectRef, system_table));
}

// The operation in `slot` of the object table, as signature Fn.
template <class Fn>
Fn ObjectOperation(const ObjectRef* object, uint32_t slot) noexcept {
  return reinterpret_cast<Fn>(object->object_table[slot]);
}

// The operation in `slot` of the system table, as signature Fn.
template <class Fn>
Fn SystemOperation(const ObjectRef* object, uint32_t slot) noexcept {
  return reinterpret_cast<Fn>(object->system_table[slot]);
}

// Object-table slots of the root object.
inline constexpr uint32_t kOpResolveImports = 13;
inline constexpr uint32_t kOpResolveFunction = 14;
inline constexpr uint32_t kOpRegisterClass = 49;

// System-table slots.
inline constexpr uint32_t kOpAlloc = 52;
inline constexpr uint32_t kOpRealloc = 53;
inline constexpr uint32_t kOpFree = 54;
inline constexpr uint32_t kOpGetHostInterface = 62;

// The module's own number towards the framework (ResolveImports, and the
// second number of the core's class).
inline constexpr uint32_t kModuleNumber = 34;
// The last argument of ResolveFunction.
inline constexpr uint32_t kResolveFunctionMode = 2;

// Host interface ids for GetHostInterface.
inline constexpr uint32_t kHostServiceLocatorId = 0x20C000E7;  // oru::IServiceLocator

// Code-page selectors. -12 and -14 both mean UTF-8 here.
inline constexpr int32_t kCodePageUtf16 = 1200;
inline constexpr int32_t kCodePageMinus12 = -12;
inline constexpr int32_t kCodePageMinus14 = -14;

// The count that means "to the end of the string" (not 0xFFFFFFFF).
inline constexpr uint32_t kToEnd = 0xFFFF;

// ---- Operation signatures ------------------------------------------------

// Slot 13: fills the target of every record up to the zero record. Unknown
// pairs get null and make the call fail (0x8000004C), a record without a
// target fails it with 0x80000046; the other records are filled all the same.
using ResolveImportsOp = result_t (*)(ObjectRef* self, void* reserved, BelvokImportRecord* table,
                                      uint32_t module_number);
// Slot 14: stores the function in *target, or null and a failure (0x8000004C).
using ResolveFunctionOp = result_t (*)(ObjectRef* self, void** target, uint32_t module, uint32_t function,
                                       uint32_t mode);
// What slot 49 registers: makes an object of `class_number`, or null.
// `parent` is the object reference the host passes (its heap is the parent's
// system operations 52 and 54).
using ClassCreator = void* (*)(void* context, ObjectRef* parent, uint32_t class_number);
// Slot 49: registers the creator of class (a, b); c and d are 0.
using RegisterClassOp = result_t (*)(ObjectRef* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                     ClassCreator creator);

// Slot 52: *out = a new block of `size` bytes; on failure null and 0x80000041.
using AllocOp = result_t (*)(SystemRef system, void** out, uint32_t size);
// Slot 53: *inout = `old` resized to `size` bytes, content kept (old null:
// a new block; size 0: `old` freed, null). On failure *inout is null, `old`
// stays valid and owned by the caller, and 0x80000041 is returned.
using ReallocOp = result_t (*)(SystemRef system, void** inout, void* old, uint32_t size);
// Slot 54: frees a block of this heap; null is accepted; a block the heap did
// not give is refused with 0x80000046 and left alone.
using FreeOp = result_t (*)(SystemRef system, void* block);
// Slot 62: the host interface of `id`, no reference added; null when unknown.
using GetHostInterfaceOp = void* (*)(SystemRef system, uint32_t id);

// ---- Kernel functions ----------------------------------------------------

struct KernelId {
  uint32_t module;
  uint32_t function;
  friend constexpr bool operator==(const KernelId&, const KernelId&) = default;
};

// Formatted trace: `format` is printf-style 8-bit text, `args` points at the
// caller's list (read through a copy). 0 also for a level the host filters.
inline constexpr KernelId kTrace{1, 0x5EC5256C};
using TraceFunction = result_t (*)(void* object, uint32_t level, const char* format, va_list* args);

// vsnprintf: writes at most size - 1 bytes and a zero (size > 0), answers the
// length of the whole result without the zero, negative for a bad format.
// Null buffer with size 0 asks for the length. The caller's list is read
// through a copy, though portable callers pass a fresh list per call.
inline constexpr KernelId kPrintf{1, 0x1E98F2EE};
using PrintfFunction = int32_t (*)(char* buffer, uint32_t size, const char* format, va_list args);

// Text conversion between code pages. Source and destination sizes are in
// bytes; the source is exactly `source_size` bytes (0: empty, source may be
// null). The destination always gets a terminating zero unit (1 byte in
// UTF-8, 2 in UTF-16), and *out_length (when given) the converted size in
// bytes counting that zero. Answers 0; 0x80000044 with the needed size when
// the destination is smaller (null with size 0 asks for the size; nothing is
// written); 0x80000046 for an unknown code page, a null destination with a
// size, an odd UTF-16 source size or text that does not convert (nothing
// written). `flags` is accepted as given (the module passes
// kConvertFlags).
inline constexpr KernelId kConvert{38, 0x10A92E27};
inline constexpr uint32_t kConvertFlags = 0x10000;
using ConvertFunction = result_t (*)(void* destination, uint32_t destination_size, int32_t destination_code_page,
                                     const void* source, uint32_t source_size, int32_t source_code_page,
                                     uint32_t flags, uint32_t* out_length);

// String assignment: replaces `count` characters at `position` (kToEnd: to
// the end) by `text` converted from `code_page`. `length` is the text's size
// in bytes (0: zero-terminated); the text also ends at a zero unit inside
// that size. Position 0 with kToEnd assigns; position = length with count 0
// appends. The buffer comes from the root heap and grows to what is needed
// (at least half again when it must grow). Answers 0; 0x80064001 for a
// range outside the string; 0x80000046 for a null string or text, an
// unknown code page or text that does not convert; 0x80000041 when the heap
// refuses; 0x8000006B without a root. On failure the string is unchanged.
inline constexpr KernelId kAssignString{38, 0x0A02700B};
using AssignStringFunction = result_t (*)(cStringObj* string, uint32_t position, uint32_t count, const void* text,
                                          uint32_t length, int32_t code_page);

inline constexpr result_t kRangeOutsideString = static_cast<result_t>(0x80064001);

// Text search: the index at which `text` (code page 1200, -12 or -14;
// `text_size` in bytes, 0 for zero-terminated) first begins inside the range
// (position, count; kToEnd: to the end) of `string`, counted from the
// string's start. An empty text begins at `position`. Answers 0 with
// *out_index; 0x8000004C when the text does not occur, 0x80064001 for a
// range outside the string, 0x80000046 for a null argument, an unknown code
// page or text that does not convert; *out_index is untouched on failure.
// Module 38, with the other string functions.
inline constexpr KernelId kFindText{38, 0x3EE390D3};
using FindTextFunction = result_t (*)(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                                      uint32_t text_size, int32_t code_page, uint32_t* out_index);
// What the module's find_text answers when the text is not found.
inline constexpr uint32_t kTextNotFound = 0xFFFE;

// Date and time: writes the current time as the framework's date-time
// (10-ns units since 0001-01-01, see bv_oru::ToBelvokDateTime) into
// *date_time and answers 0; 0x80000046 for null, or the time-zone failure
// for local time (then *date_time is untouched). The time comes from the
// host's clock and time zone.
inline constexpr KernelId kDateTimeLocalNow{5, 0x3A5A2BBE};
inline constexpr KernelId kDateTimeUtcNow{5, 0xA941EA2F};
using DateTimeFunction = result_t (*)(uint64_t* date_time);
// The framework's millisecond tick count.
inline constexpr KernelId kElapsedTimeValue{5, 0x0C8FA402};
using ElapsedTimeFunction = uint32_t (*)();
// The Windows session of a process id; kNoSession when it cannot be had.
inline constexpr KernelId kProcessSessionId{5, 0xBC2D1A96};
inline constexpr uint32_t kNoSession = 0xFFFFFFFB;
using ProcessSessionIdFunction = uint32_t (*)(uint32_t process_id);
// A number that, above 4, means that session 0 holds no user processes.
inline constexpr KernelId kSessionIsolationLevel{5, 0x78FB55F6};
using SessionIsolationLevelFunction = uint32_t (*)();
// The id of the current process.
inline constexpr KernelId kCurrentProcessId{5, 0xCCF0DC5A};
using CurrentProcessIdFunction = uint32_t (*)();

// The module's kernel import table, in table order: 54 functions of module
// 5, 18 of module 1, 13 of module 3.
inline constexpr size_t kKernelImportCount = 85;
inline constexpr KernelId kKernelImports[kKernelImportCount] = {
    {5, 0x1B93B99F}, {5, 0xA941EA2F}, {5, 0x3A5A2BBE}, {5, 0xDED9FFB5}, {5, 0x7F60FCFB}, {5, 0x92FF8E34},
    {5, 0x25F0BAC6}, {5, 0x6A76E829}, {5, 0x1D587664}, {5, 0x316657E6}, {5, 0x38B72636}, {5, 0x259D3150},
    {5, 0xD758E9B3}, {5, 0xCCF0DC5A}, {5, 0xBC2D1A96}, {5, 0x97BBDD5D}, {5, 0x98091328}, {5, 0x382BCA0F},
    {5, 0xAE8F0EB4}, {5, 0xBB0D8244}, {5, 0xB42FD1ED}, {5, 0x0C8FA402}, {5, 0xF08380B6}, {5, 0x78FB55F6},
    {5, 0x36CBC824}, {5, 0x02B375DC}, {5, 0xF4EDDDC3}, {5, 0x61042B6C}, {5, 0xD7E5EB5D}, {5, 0x7BC0105C},
    {5, 0xB662622F}, {5, 0x02313D3D}, {5, 0x2F3932A4}, {5, 0xF6EC6F57}, {5, 0xEB3A4F4C}, {5, 0xAC8E1B2E},
    {5, 0xEB3A4F5D}, {5, 0x76F36973}, {5, 0xB5008956}, {5, 0xE0BDADEF}, {5, 0x9E6207C7}, {5, 0x9BC3BBFD},
    {5, 0x4EA00375}, {5, 0x9C5644C5}, {5, 0x057F9872}, {5, 0xD01C20FA}, {5, 0x4CA045E6}, {5, 0xB86BB317},
    {5, 0x1A679D07}, {5, 0x58955A31}, {5, 0xCC656DDA}, {5, 0x8D487B78}, {5, 0xCD332981}, {5, 0xDAC42514},
    {1, 0x0E262B4F}, {1, 0x150920E3}, {1, 0xDDB4C62E}, {1, 0x5B041296}, {1, 0x9509CC14}, {1, 0xA4BB231A},
    {1, 0x7C09E787}, {1, 0x6FC88B07}, {1, 0x534B7B79}, {1, 0x19AC2FD1}, {1, 0x4D4306C9}, {1, 0xC0208610},
    {1, 0x1E7C5FFF}, {1, 0x1E98F2EE}, {1, 0xF9C5B533}, {1, 0x3A37BB5B}, {1, 0xE8E0394C}, {1, 0x5EC5256C},
    {3, 0xF292D15B}, {3, 0x19BAAE35}, {3, 0xD457C4FF}, {3, 0x31725308}, {3, 0x8FC48B23}, {3, 0xD79C3509},
    {3, 0x5BF195C6}, {3, 0xF97328FD}, {3, 0x78931A01}, {3, 0x31249954}, {3, 0xF207330E}, {3, 0xC5BEB83C},
    {3, 0x9EDB0D47},
};

}  // namespace belvok
