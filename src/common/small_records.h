// Small records and helpers that the statistics code shares with other
// subsystems: the order of two 64-bit times stored low word first, four
// strings in a row, a pair of interface pointers, a fixed text appended, and
// the braced trace form of a 16-byte identifier. No state of their own.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/trace_stream.h"
#include "win32/system/guid_text.h"

namespace statistics {

// A 64-bit time as it is stored: the low 32-bit word first.
struct SplitTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

// First < second as unsigned 64-bit numbers.
constexpr bool FileTimeLess(const SplitTime& first, const SplitTime& second) noexcept {
  if (first.high != second.high) return first.high < second.high;
  return first.low < second.low;
}

// Destroyed fourth to first, as members are.
template <class CharT>
struct FourStrings {
  oru::types::basic_string_t<CharT> first;
  oru::types::basic_string_t<CharT> second;
  oru::types::basic_string_t<CharT> third;
  oru::types::basic_string_t<CharT> fourth;
};

// Two interface pointers, each owning a reference; null or all ones is
// empty. The second is released first.
struct ObjPtrPair {
  oru::IObject* first = nullptr;
  oru::IObject* second = nullptr;

  ObjPtrPair() = default;
  ObjPtrPair(oru::IObject* owned_first, oru::IObject* owned_second) noexcept
      : first(owned_first), second(owned_second) {}
  ObjPtrPair(const ObjPtrPair&) = delete;
  ObjPtrPair& operator=(const ObjPtrPair&) = delete;
  ~ObjPtrPair() {
    ReleaseOne(second);
    ReleaseOne(first);
  }

  static bool IsEmpty(const oru::IObject* p) noexcept {
    return p == nullptr || reinterpret_cast<uintptr_t>(p) == ~uintptr_t{0};
  }

 private:
  static void ReleaseOne(oru::IObject*& p) noexcept {
    if (!IsEmpty(p)) p->Release();
    p = nullptr;
  }
};

// Appends "instrumental_services".
inline oru::string16_t& AppendInstrumentalServices(oru::string16_t& text) {
  return text.append(u"instrumental_services");
}

}  // namespace statistics

namespace oru::detail {

// "{", the 16 bytes in stored order as upper-case digit pairs grouped
// 4-2-2-2-6 and joined by "-", "}": 38 characters.
inline TraceStream& WriteGuidBraced(TraceStream& stream, const uint8_t (&bytes)[16]) noexcept {
  ::win32::text::GuidTextUnits<char> text;
  ::win32::text::AppendGuidText(text, bytes, ::win32::text::HexCase::kUpper, ::win32::text::GuidBraces::kBraced);
  stream.Write(text.data, static_cast<uint32_t>(text.size));
  return stream;
}

}  // namespace oru::detail
