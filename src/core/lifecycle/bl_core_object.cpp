#include "core/public/bl_core_object.h"

#include <array>
#include <cstring>
#include <utility>

#include "runtime/result.h"

namespace belvok {

result_t PropertyBuffer::Exchange(uintptr_t& field) noexcept {
  constexpr uint32_t kWord = sizeof(uintptr_t);
  if (mode == kNothing) return oru::sOk;
  count += kWord;
  if (mode == kGet) {
    if (cursor == nullptr) return oru::sOk;
    if (capacity < count) return static_cast<result_t>(0x80000044);
    std::memcpy(cursor, &field, kWord);
    cursor = static_cast<char*>(cursor) + kWord;
    return oru::sOk;
  }
  // A set reads the caller's word; it never reads past what the caller gave.
  if (cursor == nullptr) return oru::eInvalidArgument;
  if (capacity < count) return static_cast<result_t>(0x80000044);
  std::memcpy(&field, cursor, kWord);
  cursor = static_cast<char*>(cursor) + kWord;
  return oru::sOk;
}

}  // namespace belvok

namespace bv_oru {
namespace {

constexpr oru::result_t kNotSupportedHere = static_cast<oru::result_t>(0x800000C2);

oru::result_t AnswerZero() { return oru::sOk; }
uint64_t AnswerZero64() { return 0; }
bool AnswerFalse() { return false; }
oru::result_t AnswerNotSupported() { return kNotSupportedHere; }

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

}  // namespace

const belvok::Operation* DefaultSystemTable() noexcept {
  static const auto table = [] {
    std::array<belvok::Operation, belvok::kDefaultSystemSlots> slots{};
    for (auto& slot : slots) slot = AsOperation(&AnswerNotSupported);
    for (uint32_t zero : {1u, 2u, 3u, 4u, 13u, 14u, 15u, 27u, 62u, 63u, 80u, 81u}) {
      slots[zero] = AsOperation(&AnswerZero);
    }
    slots[5] = AsOperation(&AnswerZero64);
    slots[68] = AsOperation(&AnswerFalse);
    return slots;
  }();
  return table.data();
}

}  // namespace bv_oru
