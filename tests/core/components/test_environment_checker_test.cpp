#include "core/components/test_environment_checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fixture_files.h"
#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "module/class_dispatch.h"
#include "oru_host/security/signature_verifier.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "win32/processes/library_loader.h"
#include "win32/registry/registry.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using oru::test::MemoryTracer;

constexpr const char16_t* kEnvironmentKey = u"Software\\MorvaneLab\\ZTR21.3\\environment";
constexpr oru::result_t kNotValid = static_cast<oru::result_t>(0x8000004B);

void SetMarker(const std::u16string& name, const std::u16string& value) {
  std::vector<win32::BYTE> data(reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                reinterpret_cast<const win32::BYTE*>(value.c_str() + value.size() + 1));
  win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kEnvironmentKey, name, win32::REG_SZ, data);
}

template <class I>
oru::result_t CreateByClassId(oru::IServiceLocator* locator, oru::clsid_t clsid, oru::objptr_t<I>& out) {
  oru::objptr_t<oru::IObjectFactory> factory;
  const oru::result_t rc = module_entry::GetModuleObjectFactory(locator, clsid, factory.put());
  if (rc < 0) return rc;
  return factory->CreateInstance(locator, I::iid, out.put_void());
}

class TestEnvironmentCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::ClearRegistry();
    m_verifier = oru_host::SignatureVerifier::Create({m_signing.root().der});
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(m_verifier.get()));
    ASSERT_EQ(CreateByClassId(&m_locator, kModuleCheckerClassId, m_module_checker), 0);
    m_locator.Provide(IModuleChecker::iid, m_module_checker.get());
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_module_tracer);
  }
  void TearDown() override {
    oru::detail::GetModuleTracerHolder().reset();
    win32::ClearRegistry();
  }

  oru::objptr_t<ITestEnvChecker> MakeChecker() {
    oru::objptr_t<ITestEnvChecker> checker;
    EXPECT_EQ(CreateByClassId(&m_locator, kTestEnvironmentCheckerClassId, checker), 0);
    return checker;
  }

  // A signed copy of the fixture module beside the "executable".
  void PlaceTestCertModule() {
    std::filesystem::copy_file(oru::test::FixturePath("test_cert_holder.so"), m_dir.File("test_cert_holder.so"));
    m_signing.SignAsMaker(m_dir.File("test_cert_holder.so"));
  }

  win32::ManualClock m_clock;  // 2021-01-01
  win32::ScopedClockOverride m_installed{m_clock};
  oru::test::TempFolder m_dir;
  win32::ScopedExecutablePath m_exe{m_dir.Wide("ztr-service")};
  oru::test::MakerSigning m_signing;
  oru::test::CountingAllocator m_allocator;
  MemoryTracer m_tracer;
  MemoryTracer m_module_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<oru_host::SignatureVerifier> m_verifier;
  oru::objptr_t<IModuleChecker> m_module_checker;
};

TEST_F(TestEnvironmentCheckerTest, MarkersDecideTheEnvironment) {
  const struct {
    std::u16string environment;  // u"-": not set
    std::u16string facade;
    bool autotest;
  } cases[] = {
      {u"-", u"-", false}, {u"", u"", false}, {u"1", u"-", true}, {u"-", u"Any.Assembly", true}, {u"", u"x", true},
  };
  for (const auto& c : cases) {
    win32::ClearRegistry();
    if (c.environment != u"-") SetMarker(kAutotestEnvironmentMarker, c.environment);
    if (c.facade != u"-") SetMarker(kAutotestFacadeMarker, c.facade);
    EXPECT_EQ(IsAutotestEnvironment(), c.autotest);
  }
}

TEST_F(TestEnvironmentCheckerTest, WithoutMarkersTheHolderIsNotValidAndTheVerdictIsKept) {
  auto checker = MakeChecker();
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->IsCertHolderValid(), kNotValid);
  const auto lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (MemoryTracer::Line{300, "The current environment is not auto test."}));
  EXPECT_EQ(lines[1], (MemoryTracer::Line{700, "isCertHolderValid set to 0"}));

  // A second call reads neither the registry nor the certificate module
  // (whose loader would trace "Try load ...").
  SetMarker(kAutotestEnvironmentMarker, u"1");
  win32::ScopedCallLog log;
  EXPECT_EQ(checker->IsCertHolderValid(), kNotValid);
  EXPECT_EQ(log.Count("RegQueryValueExW"), 0u);
  EXPECT_EQ(m_tracer.Lines().size(), 2u);
  EXPECT_TRUE(m_module_tracer.Lines().empty());
}

TEST_F(TestEnvironmentCheckerTest, AutotestWithoutTheModuleIsNotValid) {
  SetMarker(kAutotestFacadeMarker, u"Facade.Assembly");
  auto checker = MakeChecker();
  EXPECT_EQ(checker->IsCertHolderValid(), kNotValid);
  EXPECT_EQ(m_tracer.Lines().back(), (MemoryTracer::Line{700, "isCertHolderValid set to 0"}));
  const auto texts = m_module_tracer.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Module " + m_dir.path() + "\\test_cert_holder.so not found");
}

TEST_F(TestEnvironmentCheckerTest, AutotestWithTheSignedModuleIsValid) {
  ZTR_REQUIRE_FIXTURES();
  SetMarker(kAutotestEnvironmentMarker, u"1");
  PlaceTestCertModule();
  auto checker = MakeChecker();
  EXPECT_EQ(checker->IsCertHolderValid(), 0);
  EXPECT_EQ(m_tracer.Lines().back(), (MemoryTracer::Line{700, "isCertHolderValid set to 1"}));
  EXPECT_EQ(checker->IsCertHolderValid(), 0);
}

TEST_F(TestEnvironmentCheckerTest, AModuleOfAnotherSignerIsNotValid) {
  ZTR_REQUIRE_FIXTURES();
  SetMarker(kAutotestEnvironmentMarker, u"1");
  std::filesystem::copy_file(oru::test::FixturePath("test_cert_holder.so"), m_dir.File("test_cert_holder.so"));
  m_signing.Sign(m_dir.File("test_cert_holder.so"), m_signing.Signer({{"O", "Someone Else"}, {"CN", "Signing"}}));
  auto checker = MakeChecker();
  EXPECT_EQ(checker->IsCertHolderValid(), kNotValid);
}

TEST_F(TestEnvironmentCheckerTest, InterfacesAndCreationWithoutModuleChecker) {
  auto checker = MakeChecker();
  oru::objptr_t<oru::IObject> other;
  EXPECT_EQ(checker->QueryInterface(0x180788F2, other.put_void()), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(checker->QueryInterface(0, other.put_void()), 0);
  other.reset();
  checker.reset();

  m_locator.Provide(IModuleChecker::iid, nullptr);
  oru::objptr_t<ITestEnvChecker> none;
  EXPECT_EQ(CreateByClassId(&m_locator, kTestEnvironmentCheckerClassId, none), static_cast<oru::result_t>(0x80000001));
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace bl_lib
