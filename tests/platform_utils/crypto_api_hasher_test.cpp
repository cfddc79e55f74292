#include "platform_utils/crypto_api_hasher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/recording_io.h"
#include "runtime/exception.h"
#include "win32/security/crypt_hash.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/version.h"

namespace halcor_common::hash {
namespace {

std::string Hex(const ByteVector& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

ByteVector Bytes(const std::vector<uint8_t>& bytes) {
  ByteVector v;
  v.append(bytes.begin(), bytes.end());
  return v;
}

std::string Utf8(const oru::string16_t& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(static_cast<char>(c));
  return narrow;
}

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class CryptoApiHasherTest : public ::testing::Test {
 protected:
  void SetUp() override { win32::ClearCallFailures(); }
  void TearDown() override {
    win32::ClearCallFailures();
    win32::ResetSystemVersion();
  }

  // The exception a call throws, or fails the test.
  template <class E, class F>
  static E Thrown(F&& call) {
    try {
      call();
    } catch (const E& e) {
      return e;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
  }

  CryptoApiHasher hasher;
};

TEST_F(CryptoApiHasherTest, DigestsOfData) {
  const ByteVector abc = Bytes({'a', 'b', 'c'});
  EXPECT_EQ(Hex(hasher.HashData(abc, kSha256)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(hasher.HashData(abc, kSha1)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(hasher.HashData(ByteVector(), kSha256)), kEmptySha256);
  EXPECT_EQ(Hex(hasher.Md5(abc)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(CryptoApiHasherTest, AnUnknownAlgorithmFailsBeforeAnyDigest) {
  win32::ScopedCallLog log;
  const auto e = Thrown<oru::CheckFailedException>([&] { hasher.HashData(Bytes({1}), 3); });
  EXPECT_EQ(Utf8(e.message()), "Unknown hash algorithm: 3");
  EXPECT_EQ(e.line(), 57u);
  oru::test::RecordingIO io({1, 2, 3});
  ByteVector hash;
  EXPECT_THROW(hasher.HashStream(&io, 3, hash), oru::CheckFailedException);
  EXPECT_EQ(log.Count("CryptCreateHash"), 0u);
  EXPECT_TRUE(io.reads().empty());
}

TEST_F(CryptoApiHasherTest, StreamsAreReadInMebibyteChunks) {
  ByteVector untouched = Bytes({7});
  hasher.HashStream(nullptr, kSha256, untouched);
  EXPECT_EQ(Hex(untouched), "07") << "no object: nothing happens";

  oru::test::RecordingIO empty;
  ByteVector hash;
  hasher.HashStream(&empty, kSha256, hash);
  EXPECT_TRUE(empty.reads().empty());
  EXPECT_EQ(Hex(hash), kEmptySha256);

  std::vector<uint8_t> content(0x280000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  oru::test::RecordingIO io(content);
  hasher.HashStream(&io, kSha256, hash);
  EXPECT_EQ(io.reads(), (std::vector<uint32_t>{0x100000, 0x100000, 0x80000}));
  EXPECT_EQ(io.seeks(), 1u);
  EXPECT_EQ(Hex(hash), Hex(hasher.HashData(Bytes(content), kSha256)));
}

// A read that gives fewer bytes than asked hashes what came and reads on;
// hashing the whole buffer would digest bytes that were never read.
TEST_F(CryptoApiHasherTest, AShortReadHashesOnlyWhatWasRead) {
  std::vector<uint8_t> content(0x180000, 0xA5);
  content[0x17FFFF] = 0x01;
  oru::test::RecordingIO io(content);
  io.GiveAtMost(300000);
  ByteVector hash;
  hasher.HashStream(&io, kSha1, hash);
  EXPECT_EQ(Hex(hash), Hex(hasher.HashData(Bytes(content), kSha1)));
  EXPECT_EQ(io.reads().size(), 6u);

  oru::test::RecordingIO dry(content);
  dry.RunDryFrom(0x100000);
  ByteVector kept = Bytes({9});
  const auto e = Thrown<oru::CheckResultFailedException>([&] { hasher.HashStream(&dry, kSha1, kept); });
  EXPECT_EQ(Utf8(e.message()), "Failed to Read");
  EXPECT_EQ(e.line(), 175u);
  EXPECT_EQ(Hex(kept), "09");
}

TEST_F(CryptoApiHasherTest, FailuresOfTheObjectNameTheirStep) {
  const oru::result_t kRefused = static_cast<oru::result_t>(0x80010105);
  const struct {
    const char* name;
    void (oru::test::RecordingIO::*fail)(oru::result_t);
    uint32_t line;
    const char* message;
  } cases[] = {
      {"size", &oru::test::RecordingIO::FailSize, 158, "Failed to get data size"},
      {"seek", &oru::test::RecordingIO::FailSeek, 161, "io->Seek failed"},
      {"read", &oru::test::RecordingIO::FailRead, 175, "Failed to Read"},
  };
  for (const auto& c : cases) {
    oru::test::RecordingIO io({1, 2, 3});
    (io.*c.fail)(kRefused);
    ByteVector hash;
    const auto e = Thrown<oru::CheckResultFailedException>([&] { hasher.HashStream(&io, kSha256, hash); });
    EXPECT_EQ(e.result(), kRefused) << c.name;
    EXPECT_EQ(e.line(), c.line) << c.name;
    EXPECT_EQ(Utf8(e.message()), c.message) << c.name;
  }
}

TEST_F(CryptoApiHasherTest, AMissingKeySetIsCreatedOnce) {
  win32::ScopedCallLog log;
  win32::InjectCallFailure("CryptAcquireContextW", win32::NTE_BAD_KEYSET, 1);
  EXPECT_EQ(Hex(hasher.HashData(ByteVector(), kSha256)), kEmptySha256);
  EXPECT_EQ(log.Count("CryptAcquireContextW"), 2u);

  win32::InjectCallFailure("CryptAcquireContextW", win32::NTE_BAD_KEYSET, 2);
  log.Clear();
  const auto e = Thrown<windows_helpers::WindowsErrorException>([&] { hasher.HashData(Bytes({1}), kSha256); });
  EXPECT_EQ(e.error(), win32::NTE_BAD_KEYSET);
  EXPECT_EQ(e.line(), 36u);
  const std::string message = Utf8(e.message());
  EXPECT_EQ(message.rfind("Failed to acquire crypto service provider context", 0), 0u) << message;
  EXPECT_NE(message.find("Expression: '::CryptAcquireContextW(&cryptProv, 0, szProv, dwProvType, 0x00000008)'"),
            std::string::npos)
      << message;
  const std::vector<std::string> expected = {
      "CryptAcquireContextW 0xf0000000 Microsoft Enhanced RSA and AES Cryptographic Provider",
      "CryptAcquireContextW 0x00000008 Microsoft Enhanced RSA and AES Cryptographic Provider"};
  EXPECT_EQ(log.Entries(), expected);

  win32::InjectCallFailure("CryptAcquireContextW", 5, 1);
  const auto other = Thrown<windows_helpers::WindowsErrorException>([&] { hasher.HashData(Bytes({1}), kSha256); });
  EXPECT_EQ(other.line(), 41u);
  EXPECT_EQ(other.result(), static_cast<oru::result_t>(0x80000045));
}

TEST_F(CryptoApiHasherTest, TheOlderProviderNameOnWindowsXp) {
  win32::ScopedWindowsVersionOverride xp({5, 1, 2600, 3, 0});
  win32::ScopedCallLog log;
  hasher.HashData(Bytes({1}), kSha256);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0],
            "CryptAcquireContextW 0xf0000000 Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)");
}

TEST_F(CryptoApiHasherTest, FailedHashCallsReleaseWhatWasMade) {
  const struct {
    const char* call;
    uint32_t line;
    const char* message;
  } cases[] = {
      {"CryptCreateHash", 67, "Failed to create crypto hash object"},
      {"CryptHashData", 113, "Failed to get hash data"},
      {"CryptGetHashParam", 122, "Can't get hash length for algorithm = 2"},
  };
  for (const auto& c : cases) {
    win32::ScopedCallLog log;
    win32::ScopedCallFailure refuse(c.call, win32::NTE_BAD_DATA, 1);
    const auto e = Thrown<windows_helpers::WindowsErrorException>([&] { hasher.HashData(Bytes({1, 2}), kSha1); });
    EXPECT_EQ(e.line(), c.line) << c.call;
    EXPECT_EQ(Utf8(e.message()).rfind(c.message, 0), 0u) << c.call << ": " << Utf8(e.message());
    EXPECT_EQ(log.Count("CryptReleaseContext"), 1u) << c.call;
    EXPECT_EQ(log.Count("CryptDestroyHash"), std::string(c.call) == "CryptCreateHash" ? 0u : 1u) << c.call;
  }
}

}  // namespace
}  // namespace halcor_common::hash
