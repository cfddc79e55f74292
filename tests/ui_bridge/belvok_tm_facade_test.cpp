#include "ui_bridge/belvok_tm_facade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lifecycle/product_info.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/object_impl.h"
#include "security/public/authentication.h"
#include "security/public/secure_desktop.h"
#include "security/public/security_controller.h"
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

// The three components an approval may ask, each answering as set.
class Approvers final
    : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopLauncher,
                                      halcor_common::secure_desktop::ISecurityController,
                                      halcor_common::authentication::IAuthenticationChecker> {
 public:
  oru::result_t RequestSecureDesktop(int32_t reason, int32_t mode, const char16_t*, uint32_t* verdict) override {
    asked.push_back("desktop " + std::to_string(reason) + " " + std::to_string(mode));
    if (launcher_verdict >= 0) *verdict = static_cast<uint32_t>(launcher_verdict);
    return launcher_answer;
  }
  oru::result_t IsApprovedChangeSettings(const halcor_common::secure_desktop::AggregatedSettingsChange&,
                                         bool*) override {
    return oru::eNotImplemented;
  }
  oru::result_t IsApprovedChangeSettings(const oru::string8_t& name, bool* approved) override {
    asked.push_back(std::string("controller ") + name.c_str());
    *approved = controller_approves;
    return controller_answer;
  }
  oru::result_t IsApprovedChangeSettings(const halcor_common::secure_desktop::SettingsReference&, bool*) override {
    return oru::eNotImplemented;
  }
  oru::result_t CheckPermission(halcor_common::authentication::IAuthenticationToken* token, uint32_t action) override {
    asked.push_back("checker " + std::to_string(action) + (token == nullptr ? "" : " token"));
    return checker_answer;
  }
  oru::result_t CheckPermissionAndReport(halcor_common::authentication::IAuthenticationToken*, uint32_t) override {
    return oru::eNotImplemented;
  }

  std::vector<std::string> asked;
  int64_t launcher_verdict = 1;
  oru::result_t launcher_answer = 0;
  bool controller_approves = true;
  oru::result_t controller_answer = 0;
  oru::result_t checker_answer = 1;

 protected:
  void DeleteThis() override {}
};

constexpr uint32_t kProhibited = 0x80000066;

TEST(BelvokTmFacadeTest, ExitIsApprovedOnlyByAYesOrWithoutProtectionWhenNoSecureDesktopIsOffered) {
  struct Case {
    bool launcher;
    int64_t verdict;
    uint32_t launcher_answer;
    bool checker;
    uint32_t checker_answer;
    uint32_t expected;
  };
  const Case cases[] = {
      {true, 1, 0, false, 0, 0},                // confirmed
      {true, 0, 0, false, 0, kProhibited},      // denied
      {true, 2, 0, false, 0, kProhibited},      // not a yes
      {true, -1, 0x8000004B, false, 0, kProhibited},  // the request failed
      {false, 0, 0, false, 0, 0},               // no desktop, no checker: no protection
      {false, 0, 0, true, 1, 0},                // no desktop, protection off
      {false, 0, 0, true, 0, kProhibited},      // no desktop, protection on
      {false, 0, 0, true, 0x8000004B, kProhibited},  // a failing checker counts as on
  };
  for (const Case& c : cases) {
    Approvers approvers;
    approvers.launcher_verdict = c.verdict;
    approvers.launcher_answer = static_cast<oru::result_t>(c.launcher_answer);
    approvers.checker_answer = static_cast<oru::result_t>(c.checker_answer);
    oru::test::FakeServiceLocator locator;
    if (c.launcher) locator.Provide(halcor_common::ISecureDesktopLauncher::iid,
                                    static_cast<halcor_common::ISecureDesktopLauncher*>(&approvers));
    if (c.checker) locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid,
                                   static_cast<halcor_common::authentication::IAuthenticationChecker*>(&approvers));
    EXPECT_EQ(static_cast<uint32_t>(ApproveExit(nullptr, &locator)), c.expected) << c.launcher << " " << c.verdict;
    if (c.launcher) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"desktop 15 0"}));
    } else if (c.checker) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"checker 15"}));
    }
  }
  // A locator that fails otherwise: nobody is asked, the exit refused.
  Approvers approvers;
  oru::test::FakeServiceLocator failing;
  failing.SetMissingResult(static_cast<oru::result_t>(0x8000004B));
  EXPECT_EQ(static_cast<uint32_t>(ApproveExit(nullptr, &failing)), kProhibited);
}

TEST(BelvokTmFacadeTest, ASettingsChangeIsApprovedByTheControllerOrWithoutProtection) {
  struct Case {
    bool controller;
    bool approves;
    uint32_t controller_answer;
    bool checker;
    uint32_t checker_answer;
    uint32_t expected;
    bool traced;  // "approved because ISecurityController not implemented"
  };
  const Case cases[] = {
      {true, true, 0, false, 0, 0, false},
      {true, false, 0, false, 0, kProhibited, false},
      {true, true, 0x8000004B, false, 0, kProhibited, false},
      {false, false, 0, false, 0, 0, true},
      {false, false, 0, true, 1, 0, true},
      {false, false, 0, true, 0, kProhibited, false},
  };
  for (const Case& c : cases) {
    Approvers approvers;
    approvers.controller_approves = c.approves;
    approvers.controller_answer = static_cast<oru::result_t>(c.controller_answer);
    approvers.checker_answer = static_cast<oru::result_t>(c.checker_answer);
    oru::test::FakeServiceLocator locator;
    oru::test::MemoryTracer tracer;
    if (c.controller) locator.Provide(halcor_common::secure_desktop::ISecurityController::iid,
                                      static_cast<halcor_common::secure_desktop::ISecurityController*>(&approvers));
    if (c.checker) locator.Provide(halcor_common::authentication::IAuthenticationChecker::iid,
                                   static_cast<halcor_common::authentication::IAuthenticationChecker*>(&approvers));
    EXPECT_EQ(static_cast<uint32_t>(ApproveChangeSettings(&tracer, &locator, "Anti_Spam")), c.expected);
    if (c.controller) {
      EXPECT_EQ(approvers.asked, (std::vector<std::string>{"controller Anti_Spam"}));
    }
    bool traced = false;
    for (const auto& text : tracer.Texts()) {
      traced = traced || text.find("approved because ISecurityController not implemented") != std::string::npos;
    }
    EXPECT_EQ(traced, c.traced);
  }
}

}  // namespace
}  // namespace ui_bridge
