/*
 * Loads small fixture libraries and asks ModuleLoader to create objects through the factory
 * function they export. Each library keeps a record of the calls it received, which the tests
 * fetch through a second export and usually clear before the call. The record shows which
 * arguments arrived, how far a request got and whether the intermediate factory was destroyed.
 * Libraries stay loaded until the test ends, so an object made by one has to be released within
 * the test body.
 */
#include "runtime/module_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/temp_folder.h"
#include "runtime/result.h"
#include "win32/processes/library_loader.h"
#include "win32/system/call_faults.h"

namespace oru {
namespace {

// What the fixture library records (tests/fixtures/object_factory_fixture.cpp).
struct FixtureCalls {
  // The record lives in the library's memory and is read through this type, so the order and types
  // of the fields have to match the fixture's own declaration.
  int get_object_factory;
  IServiceLocator* locator;
  uint32_t class_id;
  int create_instance;
  IServiceLocator* create_locator;
  uint32_t iid;
  int factories_destroyed;
};

class ModuleLoaderTest : public ::testing::Test {
 protected:
  ::win32::HMODULE Load(const std::string& name) {
    ::win32::HMODULE module = ::win32::LoadLibraryW(test::Widen(test::FixturePath(name)).c_str());
    EXPECT_NE(module, nullptr) << name;
    // Only a library that did load is remembered, so TearDown does not free a null module.
    if (module != nullptr) m_loaded.push_back(module);
    return module;
  }
  static FixtureCalls* Calls(::win32::HMODULE module) {
    using Fn = FixtureCalls* (*)();
    auto fn = reinterpret_cast<Fn>(::win32::GetLibraryProcAddress(module, "FixtureCalls"));
    // Null when the library has no such export; the tests assert on it before they use the record.
    return fn != nullptr ? fn() : nullptr;
  }
  void TearDown() override {
    // Runs after the test body, also when an assertion ended it early.
    for (::win32::HMODULE module : m_loaded) ::win32::FreeLibrary(module);
  }

  // Never called through: only its address is handed on.
  IServiceLocator* const m_locator = reinterpret_cast<IServiceLocator*>(0x1000);

 private:
  std::vector<::win32::HMODULE> m_loaded;
};

TEST_F(ModuleLoaderTest, TheExportGetsTheClassIdAndTheFactoryMakesTheObjectThenGoes) {
  ZTR_REQUIRE_FIXTURES();
  ::win32::HMODULE module = Load("object_factory.so");
  ASSERT_NE(module, nullptr);
  FixtureCalls* calls = Calls(module);
  ASSERT_NE(calls, nullptr);
  *calls = FixtureCalls{};

  IObjectFactory* object = nullptr;
  // The first id is the interface wanted from the new object, the second the class id handed to
  // the export. The record below shows that each reached its own place.
  ASSERT_EQ(ModuleLoader::CallGetObjectFactory(module, m_locator, IObjectFactory::iid, 0x1EF0BDDA,
                                               reinterpret_cast<void**>(&object)),
            sOk);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(calls->get_object_factory, 1);
  EXPECT_EQ(calls->locator, m_locator);
  EXPECT_EQ(calls->class_id, 0x1EF0BDDAu);
  EXPECT_EQ(calls->create_instance, 1);
  EXPECT_EQ(calls->create_locator, m_locator);
  EXPECT_EQ(calls->iid, IObjectFactory::iid);
  // The factory is gone by the time the call returns, while the object it made lives on.
  EXPECT_EQ(calls->factories_destroyed, 1);
  // The object's code is in the library, so this has to come before TearDown unloads it.
  object->Release();

  // The factory's own refusal of the interface is the answer.
  void* none = &none;
  // The output starts as its own address, a non-null value, so the null checked next proves that
  // the refusal cleared it.
  EXPECT_EQ(ModuleLoader::CallGetObjectFactory(module, m_locator, 0x12345678, 0x1EF0BDDA, &none), eNoInterface);
  EXPECT_EQ(none, nullptr);
  // The record was not cleared in between, so this is the second factory: it is destroyed on
  // failure as well.
  EXPECT_EQ(calls->factories_destroyed, 2);
}

TEST_F(ModuleLoaderTest, AFactoryFunctionRefusingTheClassIdIsTheAnswerAndNothingIsMade) {
  ZTR_REQUIRE_FIXTURES();
  ::win32::HMODULE module = Load("object_factory_refusing.so");
  ASSERT_NE(module, nullptr);
  FixtureCalls* calls = Calls(module);
  ASSERT_NE(calls, nullptr);
  *calls = FixtureCalls{};
  void* object = nullptr;
  EXPECT_EQ(ModuleLoader::CallGetObjectFactory(module, m_locator, IObjectFactory::iid, 0x1EF0BDDA, &object),
            eNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(calls->get_object_factory, 1);
  // Without a factory there is nothing to ask for an instance, and the refusal of the export is
  // the whole answer.
  EXPECT_EQ(calls->create_instance, 0);
}

TEST_F(ModuleLoaderTest, AMissingExportAnswersItsErrorOrNotFoundWithoutOne) {
  ZTR_REQUIRE_FIXTURES();
  ::win32::HMODULE module = Load("object_factory_no_export.so");
  ASSERT_NE(module, nullptr);
  void* object = nullptr;
  // The system's error for the failed lookup comes back as a converted result code.
  EXPECT_EQ(ModuleLoader::CallGetObjectFactory(module, m_locator, IObjectFactory::iid, 1, &object),
            MakeResult(0x80010107));
  EXPECT_EQ(object, nullptr);

  ::win32::HMODULE working = Load("object_factory.so");
  ASSERT_NE(working, nullptr);
  // Read before the fault is set and again after it has ended, because Calls looks up an export
  // itself.
  const int asked_before = Calls(working)->get_object_factory;
  {
    ::win32::ScopedCallFailure fault("GetProcAddress", 0);
    // The lookup fails with error 0, which would convert to success, so eNotFound is answered in
    // its place.
    EXPECT_EQ(ModuleLoader::CallGetObjectFactory(working, m_locator, IObjectFactory::iid, 1, &object), eNotFound);
  }
  // An unchanged count shows that the export was not called after the failed lookup.
  EXPECT_EQ(Calls(working)->get_object_factory, asked_before);
}

}  // namespace
}  // namespace oru
