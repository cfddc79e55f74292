/*
 * Checks who may use an access point: a client process passes when its image lies in the product's
 * folder and carries the maker's signature. The fixture treats the test program's own folder as
 * the product's, puts a real file there and enters made-up processes that name it as their image.
 * The verifier double then decides what the signature check reports, so each condition can be
 * broken on its own.
 */
#include "vpn/access_point_authorizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "platform_utils/process_info.h"
#include "platform_utils/public/signature_verifier.h"
#include "runtime/object_impl.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"

namespace vpn {
namespace {

using product_platform::test::LogicTestSetting;

// Scripts the signature check through answer and subject. Only VerifyFile is usable; the variant
// that takes a file name reports that it is not implemented, so an authorizer relying on it would
// refuse everyone.
class VerifierDouble final : public oru::UncountedObjectImpl<ISignatureVerifier> {
 public:
  oru::result_t VerifySignatureByFilename(const char16_t*, const SignatureVerificationParams&,
                                          SignatureVerificationResult*) override {
    return oru::eNotImplemented;
  }
  oru::result_t VerifyFile(oru::IIO* file, SignatureInfo* signer, SignatureInfo*) override {
    ++calls;
    // A failure returns before the signer is filled, so the caller gets no subject to compare.
    if (answer < 0) return answer;
    signer->subject = oru::string16_t(subject.c_str());
    return oru::sOk;
  }
  oru::result_t answer = oru::sOk;
  std::u16string subject = u"CN=Code Signing, O=MorvaneLab, C=DE";
  uint32_t calls = 0;

 protected:
  void DeleteThis() override {}
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class AccessPointAuthorizerTest : public ::testing::Test {
 protected:
  AccessPointAuthorizerTest() {
    setting.locator.Provide(ISignatureVerifier::iid, &verifier);
    oru::string16_t own;
    EXPECT_EQ(halcor_common::system_api_utils::GetApplicationPathByPid(win32::GetCurrentProcessId(), own, nullptr),
              0u);
    const std::u16string own_path(own.c_str(), own.size());
    // Cuts the program name off at the last backslash, leaving the folder without a trailing
    // separator.
    own_folder = own_path.substr(0, own_path.find_last_of(u'\\'));
    // A file beside the test program, which the process table names as the
    // image of the clients made below.
    char exe[4096] = {};
    // readlink does not terminate the text, so the string is built from the returned length; a
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string folder(exe, n > 0 ? static_cast<size_t>(n) : 0);
    folder = folder.substr(0, folder.find_last_of('/'));
    // The process id in the name keeps test programs running at the same time from sharing the
    // file.
    client_file = folder + "/access_point_client_" + std::to_string(::getpid());
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test uses it.
    std::ofstream(client_file) << "client";
    logic = oru::objptr_t<AccessPointAuthorizer>(new AccessPointAuthorizer(setting.context));
  }
  ~AccessPointAuthorizerTest() override {
    logic.reset();
    // The process table is shared beyond this fixture, so entries added by a test are taken out
    // again.
    for (const win32::DWORD pid : added) win32::RemoveProcess(pid);
    std::remove(client_file.c_str());
  }

  // A process of `pid` whose image is `device_path`.
  void Client(win32::DWORD pid, const std::u16string& device_path) {
    win32::AddProcess(pid, win32::MakeLocalUserIdentity(u"alice", 1001), device_path, 1);
    added.push_back(pid);
  }
  // Names the file created by the constructor in the form used by the process table; both must
  // build the same file name.
  std::u16string ClientImage() const {
    return own_folder + u"\\access_point_client_" + Wide(std::to_string(::getpid()));
  }
  bool Traced(uint32_t level, const std::string& part) const {
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  LogicTestSetting setting;
  VerifierDouble verifier;
  std::u16string own_folder;
  std::string client_file;
  std::vector<win32::DWORD> added;
  oru::objptr_t<AccessPointAuthorizer> logic;
};

TEST_F(AccessPointAuthorizerTest, TheRegistrationAndTheHostsOtherSlots) {
  const auto& r = kAccessPointAuthorizerRegistration;
  EXPECT_EQ(r.clsid, 0xF84A914Cu);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xD86DAF92}));
  EXPECT_EQ(logic->Reserved4(), 1);
  EXPECT_EQ(logic->Reserved5(), 1);
}

TEST_F(AccessPointAuthorizerTest, EveryRequestIsTraced) {
  logic->Authorize(42, 1234);
  // The access point id is written with eight hex digits, so 42 becomes 0x0000002a; the process id
  // appears as decimal and as plain hex.
  EXPECT_TRUE(Traced(700, "Authorize: accessPointId = 0x0000002a, clientPid = 1234 (0x4d2)"));
}

TEST_F(AccessPointAuthorizerTest, OnlyTheMakersProgramsOfTheProductsFolderPass) {
  struct Case {
    const char* what;
    std::u16string image;
    oru::result_t verified;
    std::u16string subject;
    oru::result_t expected;
  };
  const std::u16string maker = u"CN=Code Signing, O=MorvaneLab, C=DE";
  // The first row meets all conditions, and each later row spoils one. The last folder is the
  // product's name with a "2" appended: a plain prefix comparison would accept it, so the match
  // has to end at a separator.
  const Case cases[] = {
      {"signed, in the folder", ClientImage(), oru::sOk, maker, oru::sOk},
      {"a bad signature", ClientImage(), static_cast<oru::result_t>(0x800B0100), maker, kAccessPointRefused},
      {"another signer", ClientImage(), oru::sOk, u"CN=Code Signing, O=Elsewhere, C=DE", kAccessPointRefused},
      {"another folder", u"\\Device\\HarddiskVolume1\\tmp\\client.exe", oru::sOk, maker, kAccessPointRefused},
      {"a folder that only begins alike", own_folder + u"2\\client.exe", oru::sOk, maker, kAccessPointRefused},
  };
  win32::DWORD pid = 4100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    verifier.answer = c.verified;
    verifier.subject = c.subject;
    // Each row gets its own process id, from 4101 upwards, because earlier entries stay in the
    // table until teardown.
    Client(++pid, c.image);
    EXPECT_EQ(logic->Authorize(7, pid), c.expected);
  }
  EXPECT_EQ(logic->Authorize(7, 999'999), kAccessPointRefused) << "no such process";
}

TEST_F(AccessPointAuthorizerTest, WithoutAVerifierNobodyPasses) {
  // Withdrawn after the logic was built, so the verifier is evidently looked up when a request
  // arrives. The client itself is one that passes when the verifier accepts it, so the missing
  // service alone causes the refusal.
  setting.locator.Provide(ISignatureVerifier::iid, nullptr);
  Client(4200, ClientImage());
  EXPECT_EQ(logic->Authorize(1, 4200), kAccessPointRefused);
}

}  // namespace
}  // namespace vpn
