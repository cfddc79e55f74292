#include "ui_bridge/belvok_tm_facade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "win32/registry.h"

namespace ui_bridge {
namespace {

TEST(BelvokTmFacadeTest, MapTmResult) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},
      {1, 0},
      {2, 0},
      {3, 1},
      {0x80000240, 0x8000004B},
      {0x80000241, 0x8000004B},
      {0x80000243, 0x8000004B},
      {0x80000244, 0x80000244},
      {0x80020005, 0x8000004B},
      {0x800000D1, 0x80010105},
      {0x800000C2, 0x8000006B},
      {0x800000C5, 0x8000004C},
      {0x8000D002, 0x8000004C},
      {0x80000046, 0x80000046},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(static_cast<uint32_t>(MapTmResult(static_cast<oru::result_t>(given))), expected) << std::hex << given;
  }
}

TEST(BelvokTmFacadeTest, OnlyTheUpdaterWithoutFastUpdateIsSlow) {
  win32::MemoryRegistryStore store;
  win32::ScopedRegistryStoreOverride store_installed{store};
  const std::u16string env = std::u16string(platform::ProductInfo::GetInstance().GetEnvironmentKey().view());
  const auto set = [&](const std::u16string& value) {
    std::vector<win32::BYTE> bytes(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                   reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
    win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, env, u"FastUpdate", 1, bytes);
  };
  EXPECT_FALSE(IsSlowUpdaterProfile("Updater"));  // absent: fast
  set(u"0");
  EXPECT_TRUE(IsSlowUpdaterProfile("Updater"));
  EXPECT_FALSE(IsSlowUpdaterProfile("updater"));
  EXPECT_FALSE(IsSlowUpdaterProfile("Anti_Spam"));
  set(u"1");
  EXPECT_FALSE(IsSlowUpdaterProfile("Updater"));
}

}  // namespace
}  // namespace ui_bridge
