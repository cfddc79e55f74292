#include "runtime/belvok_buffers.h"

#include "runtime/belvok_functions.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"

using oru::result_t;

namespace {

belvok::SystemRef RootHeap() noexcept {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  return root == nullptr ? nullptr : belvok::SystemOf(root);
}

template <class Fn>
Fn HeapOperation(belvok::SystemRef heap, uint32_t slot) noexcept {
  return reinterpret_cast<Fn>((*heap)[slot]);
}

}  // namespace

// ---- cMemChunk -------------------------------------------------------------

cMemChunk::cMemChunk(belvok::SystemRef given_heap) noexcept {
  heap = given_heap != nullptr ? given_heap : RootHeap();
}

cMemChunk::~cMemChunk() { cMemChunk::Free(); }

result_t cMemChunk::HeapAlloc(void** out, uint32_t size) noexcept {
  *out = nullptr;
  if (heap == nullptr) return oru::eNotSupported;
  const result_t rc = HeapOperation<belvok::AllocOp>(heap, belvok::kOpAlloc)(heap, out, size);
  if (oru::Failed(rc)) *out = nullptr;
  return *out == nullptr && oru::Succeeded(rc) ? oru::eOutOfMemory : rc;
}

result_t cMemChunk::HeapRealloc(void** inout, void* old, uint32_t size) noexcept {
  result_t rc = oru::eNotSupported;
  *inout = nullptr;
  if (heap != nullptr) rc = HeapOperation<belvok::ReallocOp>(heap, belvok::kOpRealloc)(heap, inout, old, size);
  if (oru::Failed(rc)) *inout = nullptr;
  if (*inout == nullptr && size != 0) {
    // The old block stays ours when the heap refuses: give it back.
    HeapFree(old);
    if (oru::Succeeded(rc)) rc = oru::eOutOfMemory;
  }
  return rc;
}

void cMemChunk::HeapFree(void* block) noexcept {
  if (block == nullptr || heap == nullptr) return;
  HeapOperation<belvok::FreeOp>(heap, belvok::kOpFree)(heap, block);
}

void* cMemChunk::Reserve(uint32_t size, bool keep) noexcept {
  if (size == kCurrentSize) return data;
  if (size > allocated) {
    if (keep) {
      HeapRealloc(&data, data, size);
    } else {
      HeapFree(data);
      HeapAlloc(&data, size);
    }
    allocated = data != nullptr ? size : 0;
  }
  used = data != nullptr ? size : 0;
  return data;
}

void* cMemChunk::Resize(uint32_t size, bool keep) noexcept {
  if (size == kCurrentSize) size = used;
  if (size == 0) {
    Free();
    return nullptr;
  }
  if (size == allocated) return data;
  if (size > allocated) return Reserve(size, keep);
  if (keep) {
    HeapRealloc(&data, data, size);
  } else {
    HeapFree(data);
    HeapAlloc(&data, size);
  }
  used = allocated = data != nullptr ? size : 0;
  return data;
}

result_t cMemChunk::Free() noexcept {
  HeapFree(data);
  data = nullptr;
  used = 0;
  allocated = 0;
  return oru::sOk;
}

result_t cMemChunk::ConvertFrom(const cStringObj& string, int32_t code_page) noexcept {
  uint32_t needed = 0;
  result_t rc;
  if (data != nullptr) {
    rc = string.ConvertTo(data, allocated, code_page, &needed);
  } else {
    // No block yet: a destination of size 0 only asks for the size.
    char probe = 0;
    rc = string.ConvertTo(&probe, 0, code_page, &needed);
  }
  if (rc == oru::eBufferTooSmall) {
    if (Reserve(needed, false) == nullptr) return oru::eOutOfMemory;
    rc = string.ConvertTo(data, allocated, code_page, &needed);
  }
  if (oru::Succeeded(rc)) used = needed;
  return rc;
}

// ---- cCharBuff ---------------------------------------------------------------

template <uint32_t N>
result_t cCharBuff<N>::Format(cStringObj& target, int32_t format_code_page, const void* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const result_t rc = FormatV(target, format_code_page, format, args);
  va_end(args);
  return rc;
}

template <uint32_t N>
result_t cCharBuff<N>::FormatV(cStringObj& target, int32_t format_code_page, const void* format,
                               va_list args) noexcept {
  const belvok::PrintfFunction print = bv_oru::GetPrintfFunction();
  if (print == nullptr) return oru::eNotSupported;
  if (format == nullptr) return oru::eInvalidArgument;

  cStringObj wide_format;
  cCharBuff<256> narrow_format;
  const char* format_text = static_cast<const char*>(format);
  if (format_code_page != belvok::kCodePageMinus12) {
    result_t rc = wide_format.assign_utf16(static_cast<const char16_t*>(format));
    if (oru::Succeeded(rc)) rc = narrow_format.ConvertFrom(wide_format, belvok::kCodePageMinus12);
    wide_format.free();
    if (oru::Failed(rc)) return rc;
    format_text = narrow_format.ptr();
  }

  // The function reads the list through a copy; a fresh copy per call all the same.
  va_list copy;
  va_copy(copy, args);
  const int32_t length = print(nullptr, 0, format_text, copy);
  va_end(copy);
  if (length < 0) return oru::eInvalidArgument;
  const uint32_t size = static_cast<uint32_t>(length) + 1;

  cCharBuff<256> output;
  if (output.Reserve(size, true) == nullptr) return oru::eOutOfMemory;
  va_copy(copy, args);
  const int32_t written = print(output.ptr(), size, format_text, copy);
  va_end(copy);
  if (written != length) return oru::eInvalidArgument;
  return target.assign_encoded(output.ptr(), belvok::kCodePageMinus12, size);
}

template class cCharBuff<256>;
