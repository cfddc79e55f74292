/*
 * Exercises the RDU settings storage on its own, made directly with CreateLocatorObject and
 * reading a registry branch the tests fill in. ReadSettings delivers the four trace values as a
 * unit, ReadReadyKey delivers the marker, and creation fails if the branch or the storage factory
 * is absent. A test therefore writes to the registry before it makes a storage that should
 * succeed.
 */
#include "diagnostics/rdu_settings_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/win32_registry_storage.h"
#include "runtime/objptr.h"
#include "win32/registry/registry.h"

namespace product::performance {
namespace {

constexpr const char16_t* kBranch = u"Software\\MorvaneLab\\ZTR21.3\\profiles\\PerformanceMonitorService\\RDU\\settings";

class RDUSettingsStorageTest : public ::testing::Test {
 protected:
  RDUSettingsStorageTest() {
    // Starts from an empty registry; a value left by another test would change what is read.
    win32::ClearRegistry();
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(oru::IRegistryStorageFactory::iid, &m_storages);
  }
  ~RDUSettingsStorageTest() override { win32::ClearRegistry(); }

  oru::result_t Make(oru::objptr_t<IRDUSettingsStorage>* out) {
    RDUSettingsStorageImpl* made = nullptr;
    // A failed creation leaves out null, as the last test checks.
    const oru::result_t rc = oru::CreateLocatorObject(&m_locator, &made);
    *out = oru::objptr_t<IRDUSettingsStorage>(made);
    return rc;
  }

  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::test::Win32RegistryStorageFactory m_storages;
};

void Set(const char16_t* name, uint32_t value) { win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kBranch, name, value); }

TEST_F(RDUSettingsStorageTest, TheFourValuesAreReadTogetherOrNotAtAll) {
  struct Case {
    const char* what;
    bool level;
    oru::result_t expected;
  };
  // The -1 means that any negative result will do.
  for (const Case c : {Case{"all four", true, 0}, Case{"no TraceLevel", false, -1}}) {
    win32::ClearRegistry();
    Set(u"TraceState", 2);
    if (c.level) Set(u"TraceLevel", 5);
    Set(u"TraceType", 1);
    Set(u"MaximumRotationFileSizeInMb", 100);
    oru::objptr_t<IRDUSettingsStorage> storage;
    ASSERT_EQ(Make(&storage), 0) << c.what;
    // The 9s must survive a failed read, so that a caller doesn't end up with a mix of old and new
    // values.
    PerfmonServiceSettings read{9, 9, 9, 9};
    const oru::result_t rc = storage->ReadSettings(&read);
    if (c.expected == 0) {
      EXPECT_EQ(rc, 0) << c.what;
      EXPECT_EQ(read, (PerfmonServiceSettings{2, 5, 1, 100})) << c.what;
    } else {
      EXPECT_LT(rc, 0) << c.what;
      EXPECT_EQ(read, (PerfmonServiceSettings{9, 9, 9, 9})) << c.what;
    }
  }
  EXPECT_EQ(m_storages.creates, (std::vector<uint32_t>{0, 0}));
}

TEST_F(RDUSettingsStorageTest, TheMarkerIsReadAndTraced) {
  Set(u"TraceReady", 42);
  oru::objptr_t<IRDUSettingsStorage> storage;
  ASSERT_EQ(Make(&storage), 0);
  uint32_t ready = 0;
  EXPECT_EQ(storage->ReadReadyKey(&ready), 0);
  EXPECT_EQ(ready, 42u);
  bool traced = false;
  for (const std::string& line : m_tracer.Texts()) {
    // Compares the whole line, so the value, the method and the prefix have to match.
    traced = traced || line == "prod_perf_mon\t[product::performance::RDUSettingsStorageImpl::ReadReadyKey] "
                               "Ready key is 42";
  }
  EXPECT_TRUE(traced);
}

TEST_F(RDUSettingsStorageTest, WithoutTheBranchOrTheFactoryNothingIsMade) {
  oru::objptr_t<IRDUSettingsStorage> storage;
  EXPECT_LT(Make(&storage), 0);
  // Brings the branch into being, so the second failure is down to the missing factory alone.
  Set(u"TraceReady", 1);
  m_locator.Provide(oru::IRegistryStorageFactory::iid, nullptr);
  EXPECT_LT(Make(&storage), 0);
  EXPECT_EQ(storage.get(), nullptr);
}

}  // namespace
}  // namespace product::performance
