#include <cstring>

#include "runtime/belvok_abi.h"
#include "runtime/belvok_functions.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace {

using oru::result_t;

constexpr result_t kNotInitialized = oru::MakeResult(0x8000006B);

// The first character of a string without a buffer, so that an empty
// string converts as an empty text.
constexpr char16_t kEmptyText[1] = {u'\0'};

}  // namespace

bool cStringObj::check_range(uint32_t& position, uint32_t& count) const noexcept {
  if (position > length) return false;
  if (count == belvok::kToEnd) count = length - position;
  return uint64_t{position} + count <= length;
}

result_t cStringObj::erase(uint32_t position, uint32_t count) noexcept {
  if (!check_range(position, count)) return belvok::kRangeOutsideString;
  if (length == 0 || data == nullptr) return oru::sOk;
  if (position == 0 && count == length) {
    length = 0;
    data[0] = u'\0';
    return oru::sOk;
  }
  std::memmove(data + position, data + position + count, (length - position - count) * sizeof(char16_t));
  length -= count;
  data[length] = u'\0';
  return oru::sOk;
}

result_t cStringObj::reserve(uint32_t n) noexcept {
  if (capacity >= n) return oru::sOk;
  const uint64_t new_capacity = capacity == 0 ? uint64_t{n} : uint64_t{n} + n / 2;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return kNotInitialized;
  // The heap counts in 32 bits.
  const uint64_t bytes = new_capacity * sizeof(char16_t) + sizeof(char16_t);
  if (bytes > UINT32_MAX) return oru::eOutOfMemory;
  void* block = nullptr;
  auto realloc_op = belvok::SystemOperation<belvok::ReallocOp>(root, belvok::kOpRealloc);
  const result_t rc = realloc_op(belvok::SystemOf(root), &block, data, static_cast<uint32_t>(bytes));
  if (oru::Failed(rc)) return rc;
  if (block == nullptr) return oru::eOutOfMemory;
  data = static_cast<char16_t*>(block);
  capacity = static_cast<uint32_t>(new_capacity);
  // A first buffer has no text yet; keep it a valid empty string.
  if (length == 0) data[0] = u'\0';
  return oru::sOk;
}

result_t cStringObj::assign_substr(const cStringObj& source, uint32_t position, uint32_t count) noexcept {
  if (!source.check_range(position, count)) return belvok::kRangeOutsideString;
  if (source.length == 0 || count == 0) return erase(0, belvok::kToEnd);
  if (oru::Failed(reserve(count))) return oru::eOutOfMemory;
  // The source may be this string: its range then lies in the same buffer,
  // which reserve has not moved (count never exceeds its own length).
  std::memmove(data, source.data + position, count * sizeof(char16_t));
  length = count;
  data[length] = u'\0';
  return oru::sOk;
}

result_t cStringObj::assign_encoded(const void* text, int32_t code_page, uint32_t text_length) noexcept {
  if (text == nullptr) return erase(0, belvok::kToEnd);
  if (bv_oru::GetBelvokRoot() == nullptr) return kNotInitialized;
  const belvok::AssignStringFunction assign = bv_oru::GetAssignStringFunction();
  if (assign == nullptr) return oru::eNotSupported;
  return assign(this, 0, belvok::kToEnd, text, text_length, code_page);
}

result_t cStringObj::assign_utf16(const char16_t* text) noexcept {
  return assign_encoded(text, belvok::kCodePageUtf16, 0);
}

result_t cStringObj::assign_cp_minus12(const char* text) noexcept {
  return assign_encoded(text, belvok::kCodePageMinus12, 0);
}

cStringObj::cStringObj(const char16_t* text) noexcept { assign_encoded(text, belvok::kCodePageUtf16, 0); }

cStringObj::cStringObj(const oru::string16_t& text) noexcept {
  // A framework string holds at most 0x7FFFFFFF units: its size in bytes fits.
  assign_encoded(text.c_str(), belvok::kCodePageUtf16, text.size() * static_cast<uint32_t>(sizeof(char16_t)));
}

cStringObj::cStringObj(const char* text) noexcept { assign_encoded(text, belvok::kCodePageMinus14, 0); }

cStringObj::cStringObj(cStringObj&& source) noexcept
    : data(source.data), length(source.length), capacity(source.capacity) {
  source.data = nullptr;
  source.length = 0;
  source.capacity = 0;
}

cStringObj& cStringObj::operator=(cStringObj&& source) noexcept {
  // Moving a string onto itself must not lose its buffer.
  if (this == &source) return *this;
  char16_t* const old = data;
  data = source.data;
  length = source.length;
  capacity = source.capacity;
  source.data = nullptr;
  source.length = 0;
  source.capacity = 0;
  if (old != nullptr) {
    if (belvok::ObjectRef* root = bv_oru::GetBelvokRoot()) {
      belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), old);
    }
  }
  return *this;
}

cStringObj cStringObj::substr(uint32_t position, uint32_t count, result_t* result) const noexcept {
  cStringObj part;
  const result_t rc = part.assign_substr(*this, position, count);
  if (result != nullptr) *result = rc;
  return part;
}

uint32_t cStringObj::find_text(const cStringObj& text, uint32_t position, uint32_t count) const noexcept {
  uint32_t index = belvok::kTextNotFound;
  const belvok::FindTextFunction find = bv_oru::GetFindTextFunction();
  if (find == nullptr) return index;
  // The function counts the text in 32-bit bytes.
  if (uint64_t{text.length} * sizeof(char16_t) > UINT32_MAX) return index;
  const char16_t* needle = text.data == nullptr ? kEmptyText : text.data;
  const auto size = text.data == nullptr ? 0u : static_cast<uint32_t>(text.length * sizeof(char16_t));
  // A failing function may have written the index all the same.
  if (oru::Failed(find(this, position, count, needle, size, belvok::kCodePageUtf16, &index))) {
    return belvok::kTextNotFound;
  }
  return index;
}

void cStringObj::clear() noexcept {
  length = 0;
  if (data != nullptr) data[0] = u'\0';
}

result_t cStringObj::ConvertTo(void* destination, uint32_t destination_size, int32_t code_page,
                               uint32_t* out_length) const noexcept {
  if (destination == nullptr) return oru::eInvalidArgument;
  uint32_t position = 0;
  uint32_t count = belvok::kToEnd;
  if (!check_range(position, count)) return belvok::kRangeOutsideString;
  // The conversion counts its source in 32-bit bytes.
  if (uint64_t{count} * sizeof(char16_t) > UINT32_MAX) return oru::eInvalidArgument;
  const belvok::ConvertFunction convert = bv_oru::GetConvertFunction();
  if (convert == nullptr) return oru::eNotSupported;
  const char16_t* source = count == 0 || data == nullptr ? kEmptyText : data + position;
  const auto source_size = static_cast<uint32_t>(count * sizeof(char16_t));
  return convert(destination, destination_size, code_page, source, data == nullptr ? 0 : source_size,
                 belvok::kCodePageUtf16, belvok::kConvertFlags, out_length);
}

void cStringObj::free() noexcept {
  if (data == nullptr) return;
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return;
  belvok::SystemOperation<belvok::FreeOp>(root, belvok::kOpFree)(belvok::SystemOf(root), data);
  data = nullptr;
  length = 0;
  capacity = 0;
}
