#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/crypto_facade_fixture.h"
#include "doubles/temp_folder.h"
#include "security/safe_crypto_api_proxy.h"
#include "win32/processes/handles.h"
#include "win32/security/dpapi.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/call_log.h"

namespace halcor_common::crypto_provider {
namespace {

using test::Bytes;
using test::Hex;
using test::R;
using test::Vec;

class SafeCryptoApiProtectionTest : public test::CryptoFacadeFixture {
 protected:
  SafeCryptoApiProtectionTest() : key_folder(folder.path()) {
    win32::ResetIdentityModel();
    MakeFacade();
  }
  ~SafeCryptoApiProtectionTest() override {
    win32::RevertToSelf();
    win32::ResetIdentityModel();
  }

  // The calling thread acts as another user until Revert().
  void ImpersonateOther() {
    win32::AddSession(77, win32::MakeLocalUserIdentity(u"other", 1600));
    win32::HANDLE token = nullptr;
    ASSERT_TRUE(win32::WTSQueryUserToken(77, &token));
    ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
    win32::CloseHandle(token);
  }

  oru::test::TempFolder folder;
  win32::ScopedDpapiKeyFolder key_folder;
};

TEST_F(SafeCryptoApiProtectionTest, OneByteWithEntropyRoundTripsAndWrongEntropyFails) {
  const ByteVector data = Vec(Bytes{0x5E});
  const ByteVector entropy = Vec(Bytes(16, 0xE1));
  ByteVector blob;
  ASSERT_EQ(facade->ProtectData(data, entropy, 0, blob), 0);
  EXPECT_GT(blob.size(), 1u);
  ByteVector back;
  ASSERT_EQ(facade->UnprotectData(blob, entropy, 0, back), 0);
  EXPECT_EQ(Hex(back), "5e");

  ByteVector untouched = Vec(Bytes{1, 2});
  EXPECT_EQ(facade->UnprotectData(blob, Vec(Bytes(16, 0xE2)), 0, untouched), R(0x8007000D));
  EXPECT_EQ(test::Std(untouched), (Bytes{1, 2}));
  EXPECT_TRUE(Traced(300, "UnprotectData] ResultCodeException - System error: 0x0000000d. The data is invalid."));
}

TEST_F(SafeCryptoApiProtectionTest, UserBlobsStayWithTheUserMachineBlobsDoNot) {
  ByteVector user_blob;
  ByteVector machine_blob;
  ASSERT_EQ(facade->ProtectData(Vec(Bytes{1}), ByteVector(), 0, user_blob), 0);
  ASSERT_EQ(facade->ProtectData(Vec(Bytes{2}), ByteVector(), 0x4, machine_blob), 0);
  ImpersonateOther();
  ByteVector out;
  EXPECT_EQ(facade->UnprotectData(user_blob, ByteVector(), 0, out), R(0x8007000D));
  ASSERT_EQ(facade->UnprotectData(machine_blob, ByteVector(), 0, out), 0);
  EXPECT_EQ(Hex(out), "02");
  win32::RevertToSelf();
  ASSERT_EQ(facade->UnprotectData(user_blob, ByteVector(), 0, out), 0);
  EXPECT_EQ(Hex(out), "01");
}

TEST_F(SafeCryptoApiProtectionTest, AFreshFacadeAndLayerOverTheSameFileUnprotect) {
  ByteVector blob;
  ASSERT_EQ(facade->ProtectData(Vec(std::string("kept across restarts")), Vec(Bytes(4, 9)), 0, blob), 0);
  facade.reset();
  win32::SetDpapiKeyFolder("");
  win32::ScopedDpapiKeyFolder again(folder.path());
  MakeFacade();
  ByteVector back;
  ASSERT_EQ(facade->UnprotectData(blob, Vec(Bytes(4, 9)), 0, back), 0);
  EXPECT_EQ(Hex(back), Hex(Vec(std::string("kept across restarts"))));
}

TEST_F(SafeCryptoApiProtectionTest, OutputSharingStorageIsRefusedWithoutACall) {
  win32::ScopedCallLog log;
  ByteVector shared = Vec(Bytes{1, 2, 3});
  ByteVector entropy = Vec(Bytes{4});
  ByteVector blob;
  struct Case {
    const char* name;
    std::function<oru::result_t()> call;
    std::string expression;
  };
  const Case cases[] = {
      {"protect data", [&] { return facade->ProtectData(shared, entropy, 0, shared); },
       "(data.begin() != outData.begin())"},
      {"protect entropy", [&] { return facade->ProtectData(blob, entropy, 0, entropy); },
       "(enthropy.begin() != outData.begin())"},
      {"unprotect data", [&] { return facade->UnprotectData(shared, entropy, 0, shared); },
       "(data.data() != outData.data())"},
      {"unprotect entropy", [&] { return facade->UnprotectData(shared, entropy, 0, entropy); },
       "(enthropy.data() != outData.data())"},
  };
  for (const Case& c : cases) {
    tracer.ClearRecords();
    EXPECT_EQ(c.call(), R(0x80000046)) << c.name;
    ASSERT_EQ(Lines(300).size(), 1u) << c.name;
    EXPECT_NE(Lines(300)[0].find(c.expression + ",(bool) failed: result = false"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_EQ(test::Std(shared), (Bytes{1, 2, 3}));
  EXPECT_EQ(test::Std(entropy), (Bytes{4}));
}

TEST_F(SafeCryptoApiProtectionTest, EmptyDataMakesOneCallWithAnEmptyBlob) {
  win32::ScopedCallLog log;
  ByteVector blob = Vec(Bytes{7, 7});
  ASSERT_EQ(facade->ProtectData(ByteVector(), ByteVector(), 0, blob), 0);
  ASSERT_EQ(log.Count("CryptProtectData"), 1u);
  for (const std::string& entry : log.Entries()) {
    if (entry.rfind("CryptProtectData", 0) == 0) {
      EXPECT_EQ(entry, "CryptProtectData data=0 entropy=0 flags=0x0");
    }
  }
  EXPECT_GT(blob.size(), 2u);
  ByteVector back = Vec(Bytes{1});
  ASSERT_EQ(facade->UnprotectData(blob, ByteVector(), 0, back), 0);
  EXPECT_EQ(back.size(), 0u);
  ByteVector empty_out;
  EXPECT_EQ(facade->ProtectData(Vec(Bytes{1}), ByteVector(), 0, empty_out), 0)
      << "an empty entropy with an empty output shares nothing";
}

TEST_F(SafeCryptoApiProtectionTest, AKeyFileOthersCanReadIsNotUsed) {
  ByteVector blob;
  ASSERT_EQ(facade->ProtectData(Vec(Bytes{1}), ByteVector(), 0, blob), 0);
  const std::string key_file = folder.File(win32::kDpapiKeyFileName);
  ASSERT_EQ(chmod(key_file.c_str(), 0644), 0);
  ByteVector out = Vec(Bytes{9});
  EXPECT_EQ(facade->UnprotectData(blob, ByteVector(), 0, out), R(0x80000045));
  EXPECT_EQ(facade->ProtectData(Vec(Bytes{1}), ByteVector(), 0, out), R(0x80000045));
  EXPECT_EQ(test::Std(out), Bytes{9});
}

TEST_F(SafeCryptoApiProtectionTest, NoTraceHoldsPlaintextKeyOrEntropy) {
  tracer.EnableUpTo(0xFFFFFFFF);
  const std::string plain = "PLAINTEXT-MARK";
  const std::string extra = "ENTROPY-MARK";
  ByteVector blob;
  ASSERT_EQ(facade->ProtectData(Vec(plain), Vec(extra), 0, blob), 0);
  ByteVector out;
  ASSERT_EQ(facade->UnprotectData(blob, Vec(extra), 0, out), 0);
  EXPECT_EQ(facade->UnprotectData(blob, Vec(std::string("wrong")), 0, out), R(0x8007000D));
  blob.back() ^= 1;
  EXPECT_EQ(facade->UnprotectData(blob, Vec(extra), 0, out), R(0x8007000D));
  std::ifstream file(folder.File(win32::kDpapiKeyFileName), std::ios::binary);
  const std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(key.size(), 32u);
  const std::string key_hex = Hex(Vec(key));
  EXPECT_FALSE(tracer.Lines().empty());
  for (const auto& line : tracer.Lines()) {
    for (const std::string& secret : {plain, extra, key, key_hex, Hex(Vec(plain)), Hex(Vec(extra))}) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
  }
}

}  // namespace
}  // namespace halcor_common::crypto_provider
