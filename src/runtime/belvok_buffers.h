// Memory-chunk buffers on the older framework's heap, conversion of a
// framework string into them, and printf-style formatting into a framework
// string.
//
// A chunk's block comes from a heap given at construction or, when none is
// given, from the heap of the root object the plug-in entry keeps (none
// without a root: a heapless chunk gets no block, a cBuff keeps only its
// inline bytes). Allocation failures leave data null and used and allocated
// 0; nothing throws. Buffers are owned by one thread at a time; they are
// neither copied nor moved, since a cBuff's data may point into itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/belvok_abi.h"
#include "runtime/result.h"

// The plain chunk header. `heap` is the system-table reference that owns
// the block (a root reference moved by one table pointer), or null.
struct tag_MemChunk {
  void* data = nullptr;
  uint32_t used = 0;
  uint32_t allocated = 0;
  belvok::SystemRef heap = nullptr;
};

class cMemChunk : public tag_MemChunk {
 public:
  // For Reserve: leave data as it is; for Resize: the used size.
  static constexpr uint32_t kCurrentSize = 0xFFFFFFFF;

  explicit cMemChunk(belvok::SystemRef heap = nullptr) noexcept;
  virtual ~cMemChunk();
  cMemChunk(const cMemChunk&) = delete;
  cMemChunk& operator=(const cMemChunk&) = delete;

  // At least `size` bytes: a block that is too small is reallocated (keep)
  // or replaced. used becomes size (0 when no block could be had). Returns
  // data.
  virtual void* Reserve(uint32_t size, bool keep) noexcept;
  // Exactly `size` bytes: 0 frees the block and returns null; a larger size
  // is Reserve; a smaller one reallocates (keep) or replaces the block.
  virtual void* Resize(uint32_t size, bool keep) noexcept;
  // Gives the block back; data, used and allocated become 0. Returns 0.
  virtual oru::result_t Free() noexcept;

  // Converts the whole of `string` into this buffer in `code_page`, growing
  // it once when it is too small; on success used is the converted size in
  // bytes with its terminating zero. 0x80000041 when the growth fails, else
  // what cStringObj::ConvertTo answers.
  oru::result_t ConvertFrom(const cStringObj& string, int32_t code_page) noexcept;

 protected:
  oru::result_t HeapAlloc(void** out, uint32_t size) noexcept;
  // On failure the old block is freed: a chunk whose growth failed holds
  // nothing (data null), and nothing is lost.
  oru::result_t HeapRealloc(void** inout, void* old, uint32_t size) noexcept;
  void HeapFree(void* block) noexcept;
};

// A chunk with N elements of T inline; data points at them until more is
// reserved, and again after Free.
template <class T, uint32_t N>
class cBuff : public cMemChunk {
  static_assert(uint64_t{N} * sizeof(T) <= UINT32_MAX);

 public:
  explicit cBuff(belvok::SystemRef heap = nullptr) noexcept : cMemChunk(heap) {
    data = m_inline;
    allocated = sizeof(m_inline);
  }
  ~cBuff() override {
    cBuff::Free();
    // Nothing of ours for the base to free: the inline buffer is no block.
    data = nullptr;
  }

  void* Reserve(uint32_t size, bool keep) noexcept override {
    if (size == kCurrentSize) return data;
    if (size <= allocated || data != m_inline) return cMemChunk::Reserve(size, keep);
    const uint32_t kept = keep ? (used < sizeof(m_inline) ? used : uint32_t{sizeof(m_inline)}) : 0;
    data = nullptr;  // so that nothing frees the inline buffer
    if (cMemChunk::Reserve(size, keep) != nullptr) {
      std::memcpy(data, m_inline, kept);
      used = size;
    }
    return data;
  }

  void* Resize(uint32_t size, bool keep) noexcept override {
    // The inline buffer is no heap block: shrinking it only shortens what is used.
    if (data == m_inline) {
      const uint32_t wanted = size == kCurrentSize ? used : size;
      if (wanted != 0 && wanted <= allocated) {
        if (wanted < allocated) used = wanted;
        return data;
      }
    }
    return cMemChunk::Resize(size, keep);
  }

  oru::result_t Free() noexcept override {
    if (data != m_inline) HeapFree(data);
    data = m_inline;
    used = 0;
    allocated = sizeof(m_inline);
    return oru::sOk;
  }

  T* ptr() const noexcept { return static_cast<T*>(data); }
  bool is_inline() const noexcept { return data == m_inline; }

 private:
  T m_inline[N] = {};
};

// A cBuff typed as 8-bit text.
template <uint32_t N>
class cCharBuff : public cBuff<char, N> {
 public:
  using cBuff<char, N>::cBuff;

  // printf-style formatting into `target`. The format is 8-bit text when
  // `format_code_page` is -12 and zero-terminated UTF-16 otherwise (then
  // converted to -12 first); the result is assigned from -12. 0x80000042
  // without a root or formatting function (target unchanged), 0x80000046
  // for a format the function refuses, else what the conversion or the
  // assignment answers.
  static oru::result_t Format(cStringObj& target, int32_t format_code_page, const void* format, ...) noexcept;
  static oru::result_t FormatV(cStringObj& target, int32_t format_code_page, const void* format,
                               va_list args) noexcept;
};

extern template class cCharBuff<256>;
