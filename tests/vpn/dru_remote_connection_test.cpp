/*
 * Checks that OpenDruRemoteConnection throws result 0x8000004C for each unusable authorization
 * value, using a registry held in memory.
 */
#include "vpn/dru_remote_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_service_locator.h"
#include "runtime/exception.h"
#include "win32/registry/registry.h"

namespace vpn {
namespace {

// Without the administrators' authorization GUID in its registry text form
// nothing of the base product is loaded: the folder named does not exist, so
// a load would fail otherwise.
TEST(DruRemoteConnectionTest, NoConnectionIsOpenedWithoutAWellFormedAuthorizationGuid) {
  // The override is declared after the store, so it is removed before the store is destroyed.
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride installed(store);
  oru::test::FakeServiceLocator locator;
  BaseProductInfo info;
  info.installPath = oru::string16_t(u"/opt/dru");
  info.productGuid = oru::string8_t("{9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E40}");
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, kDruAuthorizationKey, 0, nullptr, 0, win32::KEY_WRITE,
                                   nullptr, &key, nullptr),
            0);
  // Null must come first: it stands for a value never written, and later rows overwrite the value
  // without deleting it. The last two rows lack the braces and one digit of the final group, 11
  // instead of 12.
  for (const char16_t* value : {static_cast<const char16_t*>(nullptr), u"", u"9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E40",
                                u"{9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E4}"}) {
    if (value != nullptr) {
      const std::u16string text(value);
      // The byte count includes the terminator: 36 characters give 74 bytes.
      ASSERT_EQ(win32::RegSetValueExW(key, kDruAuthorizationValue, 0, win32::REG_SZ,
                                      reinterpret_cast<const win32::BYTE*>(text.c_str()),
                                      static_cast<win32::DWORD>((text.size() + 1) * sizeof(char16_t))),
                0);
    }
    // Another exception type is not caught here and so fails the test as well.
    try {
      OpenDruRemoteConnection(&locator, info);
      ADD_FAILURE() << "opened";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x8000004C));
    }
  }
  win32::RegCloseKey(key);
}

}  // namespace
}  // namespace vpn
