#include "module/class_dispatch.h"

#include <gtest/gtest.h>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/security/signature_verifier.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/result.h"
#include "win32/processes/heap.h"

namespace module_entry {
namespace {

// Every class id the dispatch lists whose component does not exist yet, and
// ids it does not know at all.
constexpr uint32_t kUnansweredIds[] = {
    0x00000000, 0x12345678, 0xFFFFFFFF,
};

TEST(ClassDispatchTest, UnwiredRowsAndUnknownIdsAnswerNotImplemented) {
  oru::test::FakeServiceLocator locator;
  for (uint32_t id : kUnansweredIds) {
    oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(0x1);
    EXPECT_EQ(oruGetObjectFactory(&locator, id, &factory), oru::eNotImplemented) << std::hex << id;
    EXPECT_EQ(factory, nullptr) << std::hex << id;
  }
}

// The performance monitor's registry manager is made through the dispatch.
TEST(ClassDispatchTest, TheRegistryManagerRowGivesAFactory) {
  oru::test::FakeServiceLocator locator;
  oru::IObjectFactory* factory = nullptr;
  ASSERT_EQ(oruGetObjectFactory(&locator, 0x1507DFC0, &factory), 0);
  ASSERT_NE(factory, nullptr);
  factory->Release();
}

// The security components of table 3: a factory each, from the process heap.
TEST(ClassDispatchTest, SecurityComponentRowsGiveFactories) {
  oru::test::FakeServiceLocator locator;
  for (uint32_t id : {0x5577D02Au, 0x680161A1u, 0x3B557A59u, 0x566CBD6Cu, 0x155FAF48u, 0xCB314CFDu, 0xA7732143u}) {
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(&locator, id, &factory), 0) << std::hex << id;
    ASSERT_NE(factory, nullptr) << std::hex << id;
    factory->Release();
    win32::FailNextHeapAllocs(1);
    factory = reinterpret_cast<oru::IObjectFactory*>(0x1);
    EXPECT_EQ(oruGetObjectFactory(&locator, id, &factory), static_cast<oru::result_t>(0x80000041)) << std::hex << id;
    EXPECT_EQ(factory, nullptr) << std::hex << id;
  }
}

// The report cleaner proxy and the report state provider of table 2, the same way.
TEST(ClassDispatchTest, ReportFacadeRowsGiveFactories) {
  oru::test::FakeServiceLocator locator;
  for (uint32_t id : {0xFD00DB5Bu, 0xC6F4FB25u}) {
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(&locator, id, &factory), 0) << std::hex << id;
    ASSERT_NE(factory, nullptr) << std::hex << id;
    factory->Release();
    win32::FailNextHeapAllocs(1);
    factory = reinterpret_cast<oru::IObjectFactory*>(0x1);
    EXPECT_EQ(oruGetObjectFactory(&locator, id, &factory), static_cast<oru::result_t>(0x80000041)) << std::hex << id;
    EXPECT_EQ(factory, nullptr) << std::hex << id;
  }
}

TEST(ClassDispatchTest, ServiceStorageRowsMakeTheirComponents) {
  oru::test::TempFolder folder;
  auto locator = oru_host::CreateMinimalLocator();
  ASSERT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), 0);
  struct Row {
    uint32_t class_id;
    oru::iid_t iid;
  };
  for (const Row row : {Row{0x2C18C5D5, 0x8F0D2A22}, Row{0x03B5FAFC, 0x261FE434}}) {
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(locator.get(), row.class_id, &factory), 0) << std::hex << row.class_id;
    ASSERT_NE(factory, nullptr);
    oru::IObject* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(locator.get(), row.iid, reinterpret_cast<void**>(&object)), 0);
    ASSERT_NE(object, nullptr);
    object->Release();
    factory->Release();
  }
  locator->Clear();
  EXPECT_EQ(oruCanUnloadModule(), 0);
}

// Rows whose components need only an allocator and a tracer from the locator.
TEST(ClassDispatchTest, ComponentRowsMakeTheirComponents) {
  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  struct Row {
    uint32_t class_id;
    oru::iid_t iid;
  };
  const Row rows[] = {
      {0x61E1AFD0, 0x25121127},  // Security
      {0x33F2EECD, 0xC4616AA1},  // SysInfo
      {0xBDA671CD, 0xEEE14441},  // SafeCryptoAPIProxyImpl
      {0x43E5B0FF, 0x9D19ED4C},  // AdditionalDataRegistry, provider
      {0x43E5B0FF, 0xAA4F6306},  // AdditionalDataRegistry, registrar
      {0x6C372E36, 0xDBE88412},  // password generator
      {0x16D536AB, 0xC6E50272},  // ServiceStatusWaiter
      {0xD914CF65, 0x2D08D87C},  // PersistentStorageUpgrader
      {0xC21C60BF, 0x2D813467},  // FaviconService
      {0xEA9D1E4A, 0x05004A92},  // AgreementsService
      {0xEA9D1E4A, 0x1EB9F5F9},  // AgreementsService, texts
  };
  for (const Row row : rows) {
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(&locator, row.class_id, &factory), 0) << std::hex << row.class_id;
    ASSERT_NE(factory, nullptr);
    oru::IObject* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(&locator, row.iid, reinterpret_cast<void**>(&object)), 0);
    ASSERT_NE(object, nullptr);
    object->Release();
    factory->Release();
  }
  EXPECT_EQ(oruCanUnloadModule(), 0);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(ClassDispatchTest, ModuleCheckerAndTestEnvironmentCheckerRowsMakeTheirComponents) {
  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  auto verifier = oru_host::SignatureVerifier::Create({});
  locator.Provide(oru::IAllocator::iid, &allocator);
  locator.Provide(oru::ITracer::iid, &tracer);
  locator.Provide(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(verifier.get()));
  oru::IObject* module_checker = nullptr;
  struct Row {
    uint32_t class_id;
    oru::iid_t iid;
  };
  for (const Row row : {Row{0x2A3EBE7B, 0x180788F2}, Row{0xF23D002D, 0xFC562790}}) {
    oru::IObjectFactory* factory = nullptr;
    ASSERT_EQ(oruGetObjectFactory(&locator, row.class_id, &factory), 0) << std::hex << row.class_id;
    ASSERT_NE(factory, nullptr);
    oru::IObject* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(&locator, row.iid, reinterpret_cast<void**>(&object)), 0);
    ASSERT_NE(object, nullptr);
    factory->Release();
    // The test-environment checker takes the module checker from the locator.
    if (module_checker == nullptr) {
      module_checker = object;
      locator.Provide(0x180788F2, module_checker);
    } else {
      object->Release();
    }
  }
  locator.Provide(0x180788F2, nullptr);
  module_checker->Release();
  EXPECT_EQ(oruCanUnloadModule(), 0);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

oru::result_t AnswerEverything(oru::IServiceLocator*, uint32_t, oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eAccessDenied;
}

TEST(ClassDispatchTest, ContainerStageComesLastAndOnlyWhileSet) {
  oru::test::FakeServiceLocator locator;
  oru::IObjectFactory* factory = nullptr;
  EXPECT_EQ(GetModuleObjectFactory(&locator, 0x12345678, &factory), oru::eNotImplemented);
  SetContainerStage(&AnswerEverything);
  EXPECT_EQ(GetModuleObjectFactory(&locator, 0x12345678, &factory), oru::eAccessDenied);
  SetContainerStage(nullptr);
  EXPECT_EQ(GetModuleObjectFactory(&locator, 0x12345678, &factory), oru::eNotImplemented);
}

TEST(ClassDispatchDeathTest, CrashTriggerEndsTheProcess) {
  oru::test::FakeServiceLocator locator;
  oru::IObjectFactory* factory = nullptr;
  EXPECT_DEATH(oruGetObjectFactory(&locator, 0xBAD1BAD1, &factory), "");
}

}  // namespace
}  // namespace module_entry
