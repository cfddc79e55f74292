#include "core/components/module_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "module/class_dispatch.h"
#include "oru_host/security/signature_verifier.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using oru::test::MemoryTracer;

bool HasLine(const MemoryTracer& tracer, uint32_t level, const std::string& text) {
  const auto lines = tracer.Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const MemoryTracer::Line& l) { return l.level == level && l.text == text; });
}

class ModuleCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_verifier = oru_host::SignatureVerifier::Create({m_signing.root().der});
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(ISignatureVerifier::iid, static_cast<ISignatureVerifier*>(m_verifier.get()));
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_module_tracer);
  }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  // Made as the product makes it: by class id through the module's dispatch.
  oru::result_t Create(oru::objptr_t<IModuleChecker>& checker) {
    oru::objptr_t<oru::IObjectFactory> factory;
    const oru::result_t rc = module_entry::GetModuleObjectFactory(&m_locator, kModuleCheckerClassId, factory.put());
    if (rc < 0) return rc;
    return factory->CreateInstance(&m_locator, IModuleChecker::iid, checker.put_void());
  }

  oru::result_t Check(const std::string& path) {
    oru::objptr_t<IModuleChecker> checker;
    EXPECT_EQ(Create(checker), 0);
    return checker->CheckModuleSign(oru::string16_t(oru::test::Widen(path).c_str()));
  }

  win32::ManualClock m_clock;  // 2021-01-01
  win32::ScopedClockOverride m_installed{m_clock};
  oru::test::MakerSigning m_signing;
  oru::test::TempFolder m_dir;
  oru::test::CountingAllocator m_allocator;
  MemoryTracer m_tracer;
  MemoryTracer m_module_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<oru_host::SignatureVerifier> m_verifier;
};

TEST_F(ModuleCheckerTest, MakerSignedFileIsOk) {
  const std::string file = m_dir.File("module.so");
  oru::test::WriteFileBytes(file, {1, 2, 3, 4});
  m_signing.SignAsMaker(file);
  EXPECT_EQ(Check(file), 0);
  EXPECT_TRUE(HasLine(m_tracer, 700, "module sign is Ok."));
  EXPECT_TRUE(HasLine(m_module_tracer, 700,
                      "Signature subject: CN=MorvaneLab Code Signing, O=MorvaneLab, C=DE. Signature issuer: "
                      "O=Test Roots, CN=Test Signing Root"));
}

TEST_F(ModuleCheckerTest, FilesNotSignedByTheMakerAreRefused) {
  const struct {
    const char* name;
    std::vector<oru::test::NameEntry> subject;  // empty: unsigned
    bool code_signing;
    const char* win_error;  // the "Win Error code: " line's number
  } cases[] = {
      {"unsigned", {}, true, "2148204800"},  // 0x800B0100
      {"foreign", {{"O", "Other Company"}, {"CN", "Other Code Signing"}}, true, nullptr},
      {"suffix", {{"O", "MorvaneLabX"}, {"CN", "Code Signing"}}, true, nullptr},
      {"name_in_cn", {{"CN", "MorvaneLab, O=MorvaneLab"}, {"O", "Other"}}, true, nullptr},
      {"no_usage", {{"O", "MorvaneLab"}, {"CN", "Code Signing"}}, false, "2148204816"},  // 0x800B0110
  };
  for (const auto& c : cases) {
    m_tracer.ClearRecords();
    const std::string file = m_dir.File(c.name);
    oru::test::WriteFileBytes(file, {5, 6, 7});
    if (!c.subject.empty()) m_signing.Sign(file, m_signing.Signer(c.subject, c.code_signing));
    EXPECT_EQ(Check(file), kInvalidSignature) << c.name;
    const auto lines = m_tracer.Lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back().level, 300u);
    EXPECT_EQ(lines.back().text.rfind("Win Error code: ", 0), 0u) << lines.back().text;
    if (c.win_error != nullptr) {
      EXPECT_EQ(lines.back().text, std::string("Win Error code: ") + c.win_error);
    }
  }
}

TEST_F(ModuleCheckerTest, TheLegalNameAsOrganisationIsTheMakerToo) {
  const std::string file = m_dir.File("legal.so");
  oru::test::WriteFileBytes(file, {9});
  m_signing.Sign(file, m_signing.Signer({{"O", "MorvaneLab GmbH"}, {"CN", "Release Signing"}}));
  EXPECT_EQ(Check(file), 0);
}

TEST_F(ModuleCheckerTest, ChangedFilesAndForeignRootsAreRefused) {
  const std::string changed = m_dir.File("changed.so");
  oru::test::WriteFileBytes(changed, {1, 2, 3});
  m_signing.SignAsMaker(changed);
  oru::test::WriteFileBytes(changed, {1, 2, 4});
  EXPECT_EQ(Check(changed), kInvalidSignature);
  EXPECT_TRUE(HasLine(m_tracer, 300, "Win Error code: 2148098064"));  // 0x80096010

  oru::test::MakerSigning elsewhere;  // the same names under a root nobody pinned
  const std::string foreign = m_dir.File("foreign_root.so");
  oru::test::WriteFileBytes(foreign, {1});
  elsewhere.SignAsMaker(foreign);
  EXPECT_EQ(Check(foreign), kInvalidSignature);
  EXPECT_TRUE(HasLine(m_tracer, 300, "Win Error code: 2148204809"));  // 0x800B0109
}

TEST_F(ModuleCheckerTest, ExpiredSignerIsRefused) {
  const std::string file = m_dir.File("module.so");
  oru::test::WriteFileBytes(file, {1});
  m_signing.SignAsMaker(file);
  const int64_t year_2031 = oru::test::UnixTime(2031, 1, 1);
  m_clock.SetSystemTime((static_cast<uint64_t>(year_2031) + 11'644'473'600ull) * 10'000'000ull);
  EXPECT_EQ(Check(file), kInvalidSignature);
  EXPECT_TRUE(HasLine(m_tracer, 300, "Win Error code: 2148204801"));  // 0x800B0101
}

TEST_F(ModuleCheckerTest, AnswersOnlyItsInterfaces) {
  oru::objptr_t<IModuleChecker> checker;
  ASSERT_EQ(Create(checker), 0);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(checker->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
  oru::objptr_t<oru::IObject> root;
  EXPECT_EQ(checker->QueryInterface(0, root.put_void()), 0);
  EXPECT_EQ(m_allocator.LiveBlocks(), 1u);
  checker.reset();
  root.reset();
  EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
}

TEST_F(ModuleCheckerTest, WithoutAVerifierCreationFails) {
  m_locator.Provide(ISignatureVerifier::iid, nullptr);
  oru::objptr_t<IModuleChecker> checker;
  EXPECT_EQ(Create(checker), static_cast<oru::result_t>(0x80000001));
  EXPECT_FALSE(checker);
  EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace bl_lib
