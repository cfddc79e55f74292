#include "oru_host/storage/registry_service.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/interface_helpers.h"
#include "win32/registry/registry.h"
#include "win32/system/call_faults.h"

namespace oru_host {
namespace {

class RegistryServiceTest : public ::testing::Test {
 protected:
  RegistryServiceTest() {
    win32::HKEY key = nullptr;
    EXPECT_EQ(win32::RegCreateKeyExA(win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker\\Product", 0, nullptr, 0,
                                     win32::KEY_WRITE, nullptr, &key, nullptr),
              0);
    win32::RegCloseKey(key);
  }
  ~RegistryServiceTest() override { win32::ClearCallFailures(); }

  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride installed{store};
  oru::objptr_t<RegistryServiceHost> service = RegistryServiceHost::Create();
};

TEST_F(RegistryServiceTest, OpensKeysByTheirFullPath) {
  const uint8_t read_only = 1;
  const uint8_t writable = 0;
  const struct {
    const char* path;
    const uint8_t* flag;
    oru::result_t expected;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product", &read_only, 0},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker", &writable, 0},
      {"HKEY_LOCAL_MACHINE", &read_only, 0},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Other", &read_only, kRegistryKeyNotFound},
      {"HKEY_LOCAL_MACHINEX\\SOFTWARE", &read_only, oru::eInvalidArgument},
      {"SOFTWARE\\Maker\\Product", &read_only, oru::eInvalidArgument},
      {nullptr, &read_only, oru::eInvalidArgument},
  };
  for (const auto& c : cases) {
    oru::IObject* key = reinterpret_cast<oru::IObject*>(1);
    EXPECT_EQ(service->OpenKey(c.path, c.flag, 0, &key), c.expected) << (c.path ? c.path : "(null)");
    if (c.expected == 0) {
      ASSERT_NE(key, nullptr);
      key->Release();
    } else {
      EXPECT_EQ(key, nullptr);
    }
  }
  EXPECT_EQ(service->OpenKey("HKEY_LOCAL_MACHINE", &read_only, 0, nullptr), oru::eInvalidArgument);
}

TEST_F(RegistryServiceTest, RegistryFailuresBecomeResultCodes) {
  const uint8_t read_only = 1;
  const struct {
    uint32_t error;
    oru::result_t expected;
  } cases[] = {{2, kRegistryKeyNotFound}, {3, kRegistryPathNotFound}, {5, static_cast<oru::result_t>(0x80000045)}};
  for (const auto& c : cases) {
    win32::ScopedCallFailure refused("RegOpenKeyExW", c.error, 1);
    oru::IObject* key = nullptr;
    EXPECT_EQ(service->OpenKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product", &read_only, 0, &key), c.expected)
        << c.error;
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(RegistryServiceTest, IsRegisteredUnderItsId) {
  auto locator = CreateMinimalLocator();
  ASSERT_EQ(RegisterRegistryService(*locator), 0);
  IHostRegistryService* raw = nullptr;
  ASSERT_EQ(oru::GetInterface(locator.get(), &raw), 0);
  oru::objptr_t<IHostRegistryService> registered(raw);
  const uint8_t read_only = 1;
  oru::objptr_t<oru::IObject> key;
  EXPECT_EQ(registered->OpenKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Product", &read_only, 0, key.put()), 0);
  EXPECT_NE(key.get(), nullptr);
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
