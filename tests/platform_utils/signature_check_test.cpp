#include "platform_utils/signature_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/maker_signing.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "oru_host/security/signature_verifier.h"
#include "runtime/module_object_count.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace platform_utils {
namespace {

using oru::test::MemoryTracer;

TEST(SignatureCheckTest, MakerIsTheExactOrganisationAttribute) {
  const struct {
    std::u16string subject;
    bool maker;
  } cases[] = {
      {u"CN=Code Signing, O=MorvaneLab, C=DE", true},
      {u"O=MorvaneLab GmbH", true},
      {u"CN=x, O=\"MorvaneLab\"", true},
      {u" O = MorvaneLab ", true},
      {u"CN=x + O=MorvaneLab", true},
      {u"2.5.4.10=MorvaneLab", true},
      {u"O=MorvaneLabX", false},
      {u"O=XMorvaneLab", false},
      {u"O=morvanelab", false},
      {u"O=MorvaneLab\\20", false},
      {u"MorvaneLab Code Signing", false},
      {u"MorvaneLab", false},
      {u"CN=MorvaneLab\\, O=MorvaneLab, O=Other", false},
      {u"CN=\"a, O=MorvaneLab\", O=Other", false},
      {u"OU=MorvaneLab, O=Other", false},
      {u"CN=Evil O=MorvaneLab", false},
      {u"O=MorvaneLab, CN", false},
      {u"O=\"MorvaneLab", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMakerSignatureSubject(c.subject), c.maker) << std::string(c.subject.begin(), c.subject.end());
  }
}

TEST(SignatureCheckTest, ReadOnlyFileObjectReadsAndRefusesWrites) {
  oru::test::TempFolder dir;
  oru::test::WriteFileBytes(dir.File("f"), {1, 2, 3, 4, 5});
  const int32_t objects = oru::GetModuleObjectCount();
  oru::objptr_t<oru::IIO> file;
  ASSERT_EQ(OpenReadOnlyFile(dir.Wide("f").c_str(), file.put()), 0);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects + 1);
  uint64_t value = 0;
  EXPECT_EQ(file->GetSize(&value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(file->Seek(oru::IIO::kBegin, 3, &value), 0);
  EXPECT_EQ(value, 3u);
  uint8_t buffer[4] = {};
  uint32_t read = 0;
  EXPECT_EQ(file->Read(buffer, 4, &read), 0);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(file->Tell(&value), 0);
  EXPECT_EQ(value, 5u);
  uint32_t written = 0;
  EXPECT_EQ(file->Write(buffer, 1, &written), static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(file->SetSize(0), static_cast<oru::result_t>(0x80000045));
  oru::objptr_t<oru::INativeFile> native;
  EXPECT_EQ(file->QueryInterface(oru::INativeFile::iid, native.put_void()), 0);
  native.reset();
  file.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  oru::IIO* untouched = nullptr;
  EXPECT_EQ(OpenReadOnlyFile(dir.Wide("missing").c_str(), &untouched), static_cast<oru::result_t>(0x80010102));
  EXPECT_EQ(untouched, nullptr);
}

// A verifier that answers as told and records what it was given.
class ScriptedVerifier : public oru::UncountedObjectImpl<ISignatureVerifier> {
 public:
  oru::result_t VerifySignatureByFilename(const char16_t*, const SignatureVerificationParams&,
                                          SignatureVerificationResult*) override {
    return oru::eNotImplemented;
  }
  oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo* countersigner) override {
    ++calls;
    got_native = false;
    oru::objptr_t<oru::INativeFile> native;
    got_native = file->QueryInterface(oru::INativeFile::iid, native.put_void()) == 0;
    records_distinct = signer != countersigner && signer != nullptr;
    if (answer == 0) {
      signer->subject = subject.c_str();
      signer->issuer = u"CN=Issuer";
    }
    return answer;
  }
  using oru::UncountedObjectImpl<ISignatureVerifier>::RefCount;

  oru::result_t answer = 0;
  std::u16string subject = u"CN=Signing, O=MorvaneLab";
  int calls = 0;
  bool got_native = false;
  bool records_distinct = false;

 protected:
  void DeleteThis() override {}
};

class VerifyFileSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer);
    oru::test::WriteFileBytes(m_dir.File("file.bin"), {1, 2, 3});
  }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  bool Verify(const std::string& name) {
    const std::u16string path = m_dir.Wide(name);
    return VerifyFileSignature(path.data(), static_cast<uint32_t>(path.size()), &m_verifier);
  }

  oru::test::TempFolder m_dir;
  MemoryTracer m_tracer;
  ScriptedVerifier m_verifier;
};

TEST_F(VerifyFileSignatureTest, MakerSubjectIsTrueAndTraced) {
  const int32_t objects = oru::GetModuleObjectCount();
  EXPECT_TRUE(Verify("file.bin"));
  EXPECT_TRUE(m_verifier.got_native);
  EXPECT_TRUE(m_verifier.records_distinct);
  EXPECT_EQ(m_tracer.Lines().back(),
            (MemoryTracer::Line{700, "Signature subject: CN=Signing, O=MorvaneLab. Signature issuer: CN=Issuer"}));
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  EXPECT_EQ(m_verifier.RefCount(), 1u);
  m_verifier.subject = u"CN=Signing, O=Other";
  EXPECT_FALSE(Verify("file.bin"));
}

TEST_F(VerifyFileSignatureTest, FailuresAreTracedAndFalse) {
  m_verifier.answer = static_cast<oru::result_t>(0x800B0100);
  EXPECT_FALSE(Verify("file.bin"));
  EXPECT_EQ(m_tracer.Lines().back(),
            (MemoryTracer::Line{700, "File signature verify failed. File: " + m_dir.File("file.bin") +
                                         ", result: 0x800b0100"}));
  EXPECT_FALSE(Verify("missing.bin"));
  EXPECT_EQ(m_tracer.Lines().back(),
            (MemoryTracer::Line{500, "Failed to create IO from file " + m_dir.File("missing.bin") +
                                         ",  result 0x80010102"}));
  EXPECT_EQ(m_verifier.calls, 1);
  EXPECT_EQ(m_verifier.RefCount(), 1u);
}

TEST_F(VerifyFileSignatureTest, WorksWithTheHostVerifier) {
  win32::ManualClock clock;
  win32::ScopedClockOverride installed(clock);
  oru::test::MakerSigning signing;
  auto verifier = oru_host::SignatureVerifier::Create({signing.root().der});
  signing.SignAsMaker(m_dir.File("file.bin"));
  const std::u16string path = m_dir.Wide("file.bin");
  EXPECT_TRUE(VerifyFileSignature(path.data(), static_cast<uint32_t>(path.size()), verifier.get()));
}

}  // namespace
}  // namespace platform_utils
