#include "core/components/test_certificates.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doubles/fixture_files.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "win32/processes/library_loader.h"
#include "win32/security/certificates.h"
#include "win32/system/clock.h"

namespace platform_utils {
namespace {

using oru::test::FixturePath;
using oru::test::MemoryTracer;

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr uint64_t kDay = 864'000'000'000ull;

uint64_t FileTimeOf(int64_t unix_seconds) {
  return kUnixEpochFileTime + static_cast<uint64_t>(unix_seconds) * 10'000'000ull;
}

// A module checker that answers as told and can act while it checks.
class ScriptedModuleChecker : public oru::UncountedObjectImpl<IModuleChecker> {
 public:
  oru::result_t CheckModuleSign(const oru::string16_t& path) override {
    paths.emplace_back(path.data(), path.size());
    if (during_check) during_check();
    return answer;
  }
  oru::result_t answer = 0;
  std::vector<std::u16string> paths;
  std::function<void()> during_check;

 protected:
  void DeleteThis() override {}
};

std::vector<std::string> TextsOf(const MemoryTracer& tracer) { return tracer.Texts(); }

class TestCertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override { oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer); }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  void PlaceModule(const char* fixture) {
    std::filesystem::copy_file(FixturePath(fixture), m_dir.File("test_cert_holder.so"));
  }
  std::string ModulePath() const { return m_dir.path() + "\\test_cert_holder.so"; }

  win32::ManualClock m_clock;  // 2021-01-01
  win32::ScopedClockOverride m_installed{m_clock};
  oru::test::TempFolder m_dir;
  win32::ScopedExecutablePath m_exe{m_dir.Wide("ztr-service")};
  MemoryTracer m_tracer;
  ScriptedModuleChecker m_checker;
};

TEST_F(TestCertificatesTest, ModulePathIsBesideTheExecutable) {
  win32::ScopedExecutablePath exe(u"/opt/ztr/bin/ztr-service");
  EXPECT_EQ(std::u16string(GetTestCertModulePath().c_str()), u"/opt/ztr/bin\\test_cert_holder.so");
}

TEST_F(TestCertificatesTest, WithoutTheModuleNotFoundAndNoCheck) {
  TestCertHolderPtr owner;
  EXPECT_EQ(test_cert_holder::LoadTestCertificates(&m_checker, owner), static_cast<oru::result_t>(0x8000004C));
  EXPECT_FALSE(owner);
  EXPECT_TRUE(m_checker.paths.empty());
  const auto lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (MemoryTracer::Line{700, "Try load test_cert_holder.dll"}));
  EXPECT_EQ(lines[1], (MemoryTracer::Line{700, "Module " + ModulePath() + " not found"}));
  EXPECT_EQ(lines[2].level, 300u);
  EXPECT_EQ(lines[2].text.rfind("test_certificate_helper:80(detail::LoadTestCertModule(moduleChecker, module)),"
                                "(ORU_SUCCEEDED(_result)) failed: result = 0x8000004c",
                                0),
            0u)
      << lines[2].text;
}

TEST_F(TestCertificatesTest, AModuleFailingItsCheckIsNeverLoaded) {
  ZTR_REQUIRE_FIXTURES();
  PlaceModule("test_cert_holder.so");
  m_checker.answer = static_cast<oru::result_t>(0x8000005A);
  TestCertHolderPtr owner;
  EXPECT_EQ(test_cert_holder::LoadTestCertificates(&m_checker, owner), static_cast<oru::result_t>(0x8000005A));
  EXPECT_FALSE(owner);
  ASSERT_EQ(m_checker.paths.size(), 1u);
  const auto texts = TextsOf(m_tracer);
  for (const std::string& text : texts) EXPECT_EQ(text.find("Module Signature Ok."), std::string::npos);
  bool check_traced = false;
  for (const std::string& text : texts) {
    check_traced |= text.rfind("test_certificate_helper:52(CheckModuleSign(moduleChecker, modulePath))", 0) == 0 &&
                    text.find("Check module sign failed.") != std::string::npos;
  }
  EXPECT_TRUE(check_traced);
  EXPECT_EQ(::dlopen(m_dir.File("test_cert_holder.so").c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

TEST_F(TestCertificatesTest, LoadsTheThreeCertificatesOfTheFileThatWasChecked) {
  ZTR_REQUIRE_FIXTURES();
  PlaceModule("test_cert_holder.so");
  // While the check runs, the name is given to a module without the CA root:
  // what is loaded is still the file that was checked.
  std::filesystem::copy_file(FixturePath("test_cert_holder_no_ca.so"), m_dir.File("replacement.so"));
  m_checker.during_check = [&] {
    std::filesystem::rename(m_dir.File("replacement.so"), m_dir.File("test_cert_holder.so"));
  };
  TestCertHolderPtr owner;
  ASSERT_EQ(test_cert_holder::LoadTestCertificates(&m_checker, owner), 0);
  ASSERT_TRUE(owner);
  for (const auto* der : {&owner->autotest_root, &owner->tls_autotest_root, &owner->ca_root}) {
    win32::PCCERT_CONTEXT context =
        win32::CertCreateCertificateContext(win32::X509_ASN_ENCODING, der->data(), static_cast<win32::DWORD>(der->size()));
    EXPECT_NE(context, nullptr);
    win32::CertFreeCertificateContext(context);
  }
  EXPECT_EQ(TextsOf(m_tracer).back(), "Load success test_cert_holder.dll");
}

TEST_F(TestCertificatesTest, AMissingResourceKeepsTheOwnersContent) {
  ZTR_REQUIRE_FIXTURES();
  PlaceModule("test_cert_holder_no_ca.so");
  TestCertHolderPtr owner = std::make_unique<TestCertHolder>();
  owner->ca_root = {1, 2, 3};
  TestCertHolder* previous = owner.get();
  EXPECT_EQ(test_cert_holder::LoadTestCertificates(&m_checker, owner), static_cast<oru::result_t>(0x80000072));
  EXPECT_EQ(owner.get(), previous);
  EXPECT_EQ(owner->ca_root, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(TestCertificatesTest, ResourceFailuresThrowTheirChecks) {
  ZTR_REQUIRE_FIXTURES();
  try {
    LoadCertificateResource(nullptr, "MV_CA_ROOT");
    ADD_FAILURE();
  } catch (const oru::CheckFailedException& e) {
    EXPECT_EQ(e.line(), 30u);
    EXPECT_EQ(std::u16string(e.message().c_str()), u"Invalid module handle");
  }
  win32::HMODULE module = win32::LoadLibraryW(oru::test::Widen(FixturePath("test_cert_holder_no_ca.so")).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(LoadCertificateResource(module, "ROOTCA_AUTOTEST").empty());
  try {
    LoadCertificateResource(module, "MV_CA_ROOT");
    ADD_FAILURE();
  } catch (const oru::CheckFailedException& e) {
    EXPECT_STREQ(e.file(), "file_resources_helpers");
    EXPECT_EQ(e.line(), 33u);
    EXPECT_EQ(std::u16string(e.message().c_str()), u"Can't find resources");
  }
  win32::FreeLibrary(module);
}

class TlsRootExpiryTest : public TestCertificatesTest {
 protected:
  // The fixture's TLS root ends at 2026-06-01 00:00 UTC.
  void At(int64_t days_before_expiry) {
    m_clock.SetSystemTime(FileTimeOf(oru::test::UnixTime(2026, 6, 1)) - static_cast<uint64_t>(days_before_expiry) * kDay);
  }
};

TEST_F(TlsRootExpiryTest, ExpiringWithinThirtyDays) {
  ZTR_REQUIRE_FIXTURES();
  PlaceModule("test_cert_holder.so");
  const struct {
    int64_t days_left;
    bool expiring;
  } cases[] = {{365, false}, {31, false}, {30, false}, {29, true}, {10, true}, {-1, false}};
  for (const auto& c : cases) {
    At(c.days_left);
    EXPECT_EQ(IsTestTlsRootCertificateExpiring(&m_checker), c.expiring) << c.days_left;
  }
  At(10);
  m_checker.answer = static_cast<oru::result_t>(0x8000005A);
  EXPECT_FALSE(IsTestTlsRootCertificateExpiring(&m_checker));
}

TEST_F(TlsRootExpiryTest, AutotestCertificatesMustAllBeValidNow) {
  ZTR_REQUIRE_FIXTURES();
  PlaceModule("test_cert_holder.so");
  At(10);
  EXPECT_TRUE(LoadAutotestCertificates(&m_checker));
  At(-1);
  EXPECT_FALSE(LoadAutotestCertificates(&m_checker));
  EXPECT_EQ(m_tracer.Lines().back().level, 300u);
  m_clock.SetSystemTime(FileTimeOf(oru::test::UnixTime(2019, 12, 31)));
  EXPECT_FALSE(LoadAutotestCertificates(&m_checker));
}

}  // namespace
}  // namespace platform_utils
