// The root of every framework interface, and the result-code type all
// operations return. Interfaces are abstract classes whose virtual operations
// are declared in slot order and that have no virtual destructor, so that the
// table of an implementing class is exactly its slot order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru {

using result_t = int32_t;
using iid_t = uint32_t;
using clsid_t = uint32_t;

struct IObject {
  static constexpr iid_t iid = 0;

  virtual uint32_t AddRef() = 0;                                 // slot 0
  virtual uint32_t Release() = 0;                                // slot 1
  virtual result_t QueryInterface(iid_t iid, void** out) = 0;    // slot 2

 protected:
  ~IObject() = default;
};

// Host allocator. Failure is a null pointer, never an exception.
struct IAllocator : IObject {
  static constexpr iid_t iid = 0x9CCA5603;

  virtual void* Alloc(size_t size) = 0;                  // slot 3
  virtual void* Realloc(void* block, size_t size) = 0;   // slot 4, never called by the module
  virtual void Free(void* block) = 0;                    // slot 5

 protected:
  ~IAllocator() = default;
};

// Host tracer. OpenBuffer with a null *buffer asks for a new message buffer at
// `level`; with level 1000 and the current buffer it asks to grow it (content
// kept, the buffer may move). Commit hands the text back, not zero-terminated.
struct ITracer : IObject {
  static constexpr iid_t iid = 0x6EF3329B;
  static constexpr uint32_t kGrowLevel = 1000;

  virtual result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) = 0;  // slot 3
  virtual result_t Commit(char* buffer, uint32_t length) = 0;                     // slot 4

 protected:
  ~ITracer() = default;
};

}  // namespace oru
