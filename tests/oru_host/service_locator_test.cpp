#include "oru_host/service_locator.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/result.h"

namespace oru_host {
namespace {

// A service the test owns: Release never deletes, so RefCount shows what
// the locator still holds.
class OwnedService : public oru::UncountedObjectImpl<oru::IAllocator> {
 public:
  void* Alloc(size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void Free(void*) override {}
  using oru::UncountedObjectImpl<oru::IAllocator>::RefCount;

 protected:
  void DeleteThis() override {}
};

TEST(ServiceLocatorTest, MinimalLocatorAnswersAllocatorAndTracerWithReferences) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  auto locator = CreateMinimalLocator(700, [&](uint32_t level, std::string_view line) {
    lines.emplace_back(level, std::string(line));
  });
  EXPECT_EQ(locator->RefCount(), 1u);

  void* out = nullptr;
  ASSERT_EQ(locator->GetInterface(0x9CCA5603, 0, &out), oru::sOk);
  auto* allocator = static_cast<oru::IAllocator*>(out);
  void* block = allocator->Alloc(32);
  ASSERT_NE(block, nullptr);
  allocator->Free(block);
  // The locator's reference and ours.
  EXPECT_EQ(allocator->AddRef(), 3u);
  EXPECT_EQ(allocator->Release(), 2u);
  EXPECT_EQ(allocator->Release(), 1u);

  ASSERT_EQ(locator->GetInterface(0x6EF3329B, 0, &out), oru::sOk);
  auto* tracer = static_cast<oru::ITracer*>(out);
  for (const uint32_t level : {700u, 800u}) {
    char* buffer = nullptr;
    if (tracer->OpenBuffer(level, &buffer, 16) == oru::sOk && buffer != nullptr) {
      std::memcpy(buffer, "ok", 2);
      tracer->Commit(buffer, 2);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, std::string>>{{700, "ok"}}));
  EXPECT_EQ(tracer->Release(), 1u);
}

TEST(ServiceLocatorTest, UnknownIdsGiveNullAndNoInterface) {
  auto locator = CreateMinimalLocator();
  for (const oru::iid_t iid : {0u, 0x6DD4BCBBu, 0x80077A33u, 0x20C000E7u}) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(locator->GetInterface(iid, 0, &out), oru::eNoInterface) << iid;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(locator->GetInterface(0x9CCA5603, 0, nullptr), oru::eInvalidArgument);
}

TEST(ServiceLocatorTest, RegisteredServicesAreHeldAndReleased) {
  OwnedService first;
  OwnedService second;
  {
    auto locator = ServiceLocator::Create();
    EXPECT_EQ(locator->Register(0x9CCA5603, &first), oru::sOk);
    EXPECT_EQ(first.RefCount(), 2u);

    void* out = nullptr;
    ASSERT_EQ(locator->GetInterface(0x9CCA5603, 7, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<oru::IAllocator*>(&first));
    EXPECT_EQ(first.RefCount(), 3u);
    first.Release();

    EXPECT_EQ(locator->Register(0x9CCA5603, &second), oru::sOk) << "replaces";
    EXPECT_EQ(first.RefCount(), 1u);
    EXPECT_EQ(second.RefCount(), 2u);
    EXPECT_EQ(locator->Register(0x1234, nullptr), oru::eInvalidArgument);

    // A service registered under an id it does not answer gives its own refusal.
    EXPECT_EQ(locator->Register(0x6EF3329B, &first), oru::sOk);
    EXPECT_EQ(locator->GetInterface(0x6EF3329B, 0, &out), oru::eNoInterface);
    EXPECT_EQ(out, nullptr);
    locator->Unregister(0x6EF3329B);
    EXPECT_EQ(first.RefCount(), 1u);
  }
  EXPECT_EQ(second.RefCount(), 1u) << "the last Release of the locator releases its services";
}

TEST(ServiceLocatorTest, ClearReleasesEveryService) {
  OwnedService service;
  auto locator = ServiceLocator::Create();
  locator->Register(0x9CCA5603, &service);
  locator->Clear();
  EXPECT_EQ(service.RefCount(), 1u);
  void* out = nullptr;
  EXPECT_EQ(locator->GetInterface(0x9CCA5603, 0, &out), oru::eNoInterface);
}

}  // namespace
}  // namespace oru_host
