#include "oru_host/framework/malloc_allocator.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace oru_host {
namespace {

TEST(MallocAllocatorTest, AllocatesReallocatesAndFrees) {
  auto allocator = MallocAllocator::Create();
  oru::IAllocator* api = allocator.get();
  auto* block = static_cast<char*>(api->Alloc(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(api->Realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  api->Free(block);
  api->Free(nullptr);

  void* empty = api->Alloc(0);
  EXPECT_NE(empty, nullptr);
  api->Free(empty);
}

TEST(MallocAllocatorTest, AnswersItsInterfaceWithAReference) {
  auto allocator = MallocAllocator::Create();
  EXPECT_EQ(allocator->RefCount(), 1u);
  void* out = nullptr;
  ASSERT_EQ(allocator->QueryInterface(0x9CCA5603, &out), oru::sOk);
  EXPECT_EQ(out, static_cast<oru::IAllocator*>(allocator.get()));
  EXPECT_EQ(allocator->RefCount(), 2u);
  static_cast<oru::IAllocator*>(out)->Release();
  EXPECT_EQ(allocator->QueryInterface(0x6EF3329B, &out), oru::eNoInterface);
  EXPECT_EQ(allocator->RefCount(), 1u);
}

}  // namespace
}  // namespace oru_host
