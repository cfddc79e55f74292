#include "oru_host/system_info_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "runtime/result.h"
#include "win32/call_faults.h"
#include "win32/identity_model.h"
#include "win32/power.h"
#include "win32/wts.h"

namespace oru_host {
namespace {

TEST(SystemInfoHostTest, RegisteredProviderNeverReportsAChangedSystem) {
  auto locator = ServiceLocator::Create();
  ASSERT_EQ(RegisterSystemInfoHost(*locator), 0);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(ISystemInfoProvider::iid, 0, &raw), 0);
  const oru::objptr_t<ISystemInfoProvider> provider(static_cast<ISystemInfoProvider*>(raw));
  bool changed = true;
  EXPECT_EQ(provider->IsOsChanged(&changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(provider->IsOsChanged(nullptr), oru::eInvalidArgument);
  uint32_t info = 0;
  bool is_64bit = false;
  EXPECT_EQ(provider->IsOs64Bit(&info, &is_64bit), oru::eNotImplemented);
  EXPECT_EQ(provider->Reserved3(), oru::eNotImplemented);
}

TEST(SystemInfoHostTest, ActiveSessionsComeWithTheirLogonTimes) {
  win32::ResetIdentityModel();
  win32::AddSession(3, std::nullopt);
  win32::AddSession(1, std::nullopt);
  win32::AddSession(5, std::nullopt);
  ASSERT_TRUE(win32::SetSessionState(5, win32::WTSDisconnected));
  const auto provider = SystemInfoHost::Create();
  provider->SetLogonTime(1, 0x01DB000000000000ull);
  oru::types::vector_t<ActiveSessionInfo> sessions;
  sessions.push_back(ActiveSessionInfo{99, 99});
  ASSERT_EQ(provider->GetActiveSessions(&sessions), 0);
  // The sessions the test added (the model may hold others of its own).
  std::vector<std::pair<uint32_t, uint64_t>> listed;
  for (const ActiveSessionInfo& s : sessions) {
    if (s.sessionId == 1 || s.sessionId == 3 || s.sessionId == 5 || s.sessionId == 99) {
      listed.emplace_back(s.sessionId, s.logonTime);
    }
  }
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {{3, 0}, {1, 0x01DB000000000000ull}};
  EXPECT_EQ(listed, expected) << "active ones in the model's order, the disconnected one left out";
  EXPECT_EQ(provider->GetActiveSessions(nullptr), oru::eInvalidArgument);
  {
    win32::ScopedCallFailure failure("WTSEnumerateSessionsA", 5);
    EXPECT_EQ(provider->GetActiveSessions(&sessions), oru::eAccessDenied);
  }
  win32::ResetIdentityModel();
}

TEST(SystemInfoHostTest, OnBatteryWhenTheMainsAreOffline) {
  const auto provider = SystemInfoHost::Create();
  struct Case {
    win32::BYTE line;
    bool on_battery;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{255, false}}) {
    win32::SetACLineStatus(c.line);
    bool on_battery = !c.on_battery;
    EXPECT_EQ(provider->IsOnBattery(&on_battery), 0);
    EXPECT_EQ(on_battery, c.on_battery);
  }
  win32::SetACLineStatus(std::nullopt);
  EXPECT_EQ(provider->IsOnBattery(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(provider->Reserved12(), oru::eNotImplemented);
}

}  // namespace
}  // namespace oru_host
