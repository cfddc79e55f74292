#include "oru_host/framework/malloc_allocator.h"

#include <cstdlib>

namespace oru_host {

oru::objptr_t<MallocAllocator> MallocAllocator::Create() { return oru::objptr_t<MallocAllocator>(new MallocAllocator()); }

void* MallocAllocator::Alloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* MallocAllocator::Realloc(void* block, size_t size) { return std::realloc(block, size == 0 ? 1 : size); }

void MallocAllocator::Free(void* block) { std::free(block); }

}  // namespace oru_host
