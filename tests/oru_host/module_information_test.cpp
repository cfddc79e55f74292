#include "oru_host/framework/module_information.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/maker_signing.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/product_info_components.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

using bl::product_update::IModuleInfo;
using bl::product_update::IModuleInfoProvider;
using bl::product_update::ISignatureCheckGuard;
using bl::product_update::ModuleSignature;

class ModuleInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProductInfoComponentsOptions options;
    options.trusted_roots = {m_signing.root().der};
    ASSERT_EQ(RegisterProductInfoComponents(*m_locator, options), 0);
    ASSERT_EQ(m_locator->GetInterface(IModuleInfoProvider::iid, 0, m_provider.put_void()), 0);
    ASSERT_TRUE(m_provider);
  }

  win32::ManualClock m_clock;  // 2021-01-01
  win32::ScopedClockOverride m_installed{m_clock};
  oru::test::MakerSigning m_signing;
  oru::test::TempFolder m_dir;
  oru::objptr_t<ServiceLocator> m_locator = ServiceLocator::Create();
  oru::objptr_t<IModuleInfoProvider> m_provider;
};

TEST_F(ModuleInformationTest, FlagsAndSignerFollowTheVerifier) {
  oru::test::MakerSigning elsewhere;
  const auto data = std::vector<uint8_t>(3000, 0x7E);
  for (const char* name : {"appended", "beside", "foreign_root", "unsigned"}) {
    oru::test::WriteFileBytes(m_dir.File(name), data);
  }
  m_signing.SignAppendedAsMaker(m_dir.File("appended"));
  m_signing.SignAsMaker(m_dir.File("beside"));
  elsewhere.SignAppendedAsMaker(m_dir.File("foreign_root"));
  struct Case {
    const char* name;
    uint32_t flags;
    std::u16string signer;
  };
  const std::u16string maker = u"CN=MorvaneLab Code Signing, O=MorvaneLab, C=DE";
  for (const Case& c : {Case{"appended", 0xC, maker}, Case{"beside", 0xC, maker}, Case{"foreign_root", 0x4, u""},
                        Case{"unsigned", 0, u""}}) {
    SCOPED_TRACE(c.name);
    oru::objptr_t<IModuleInfo> info;
    ASSERT_EQ(m_provider->GetModuleInfoByPath(m_dir.Wide(c.name).c_str(), info.put()), 0);
    ModuleSignature signature;
    signature.signer = u"stale";
    ASSERT_EQ(info->GetSignature(&signature), 0);
    EXPECT_EQ(signature.flags, c.flags);
    EXPECT_EQ(std::u16string(signature.signer.c_str()), c.signer);
  }
  oru::objptr_t<IModuleInfo> info;
  EXPECT_LT(m_provider->GetModuleInfoByPath(m_dir.Wide("missing").c_str(), info.put()), 0);
  EXPECT_FALSE(info);
  EXPECT_EQ(m_provider->GetModuleInfoByPath(nullptr, info.put()), oru::eInvalidArgument);
}

TEST_F(ModuleInformationTest, GuardIsHeldUntilItsLastRelease) {
  oru::objptr_t<ISignatureCheckGuard> guards;
  ASSERT_EQ(m_locator->GetInterface(ISignatureCheckGuard::iid, 0, guards.put_void()), 0);
  auto* host = static_cast<SignatureCheckGuard*>(guards.get());
  oru::objptr_t<oru::IObject> first;
  oru::objptr_t<oru::IObject> second;
  ASSERT_EQ(guards->AcquireGuard(0, first.put()), 0);
  ASSERT_EQ(guards->AcquireGuard(0, second.put()), 0);
  EXPECT_EQ(host->Held(), 2u);
  first.reset();
  EXPECT_EQ(host->Held(), 1u);
  second.reset();
  EXPECT_EQ(host->Held(), 0u);
  oru::objptr_t<oru::IObject> refused;
  EXPECT_EQ(guards->AcquireGuard(1, refused.put()), oru::eInvalidArgument);
}

TEST(ModuleInformationServicesTest, ModuleCheckerComesFromTheModule) {
  EXPECT_EQ(FindModuleServiceClass(0x180788F2), 0x2A3EBE7Bu);
}

}  // namespace
}  // namespace oru_host
