/*
 * Exercises the crypto facade through its interface, checking result codes, output values, trace
 * lines and the platform calls made. The fixture supplies the facade, tracer, allocator and
 * helpers for opening providers and importing keys. Tests that inspect or steer platform calls
 * switch on the scripted CNG before making the facade, then read back its recorded calls. Outputs
 * are often seeded with an odd value first, so that a refused call can be shown to leave them
 * alone or, in one case, to clear them.
 */
#include "security/safe_crypto_api_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "doubles/crypto_facade_fixture.h"
#include "doubles/scripted_cng.h"
#include "runtime/module_object_count.h"

namespace halcor_common::crypto_provider {
namespace {

using test::Bytes;
using test::Hex;
using test::R;
using test::ScriptedCng;
using test::Vec;
using test::Word;
using test::WordOf;

// Start of a trace line, ending just before the method name. Tests append the name and closing
// bracket and require the match at position 0, so the tab and the "::" must stay as they are.
constexpr const char* kContext = "crypto_provider\t[halcor_common::crypto_provider::SafeCryptoAPIProxyImpl::";

class SafeCryptoApiProxyTest : public test::CryptoFacadeFixture {};

// A 1024-bit pair made by the platform layer itself (the facade makes no new
// 1024-bit pairs), as its public and private blobs.
struct LegacyPair {
  ByteVector public_blob;
  ByteVector private_blob;
};

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function. A
// failed step is therefore recorded and the remaining steps still run. The handles are gone on
// return; only the exported bytes are handed back.
LegacyPair MakeLegacyPair() {
  void* provider = nullptr;
  void* key = nullptr;
  EXPECT_EQ(win32::BCryptOpenAlgorithmProvider(&provider, u"RSA", nullptr, 0), 0);
  EXPECT_EQ(win32::BCryptGenerateKeyPair(provider, &key, 1024, 0), 0);
  // CNG does not let a generated pair be used until it is finalised, so this must come before the
  // exports.
  EXPECT_EQ(win32::BCryptFinalizeKeyPair(key, 0), 0);
  LegacyPair pair;
  // The first pass exports the public blob and the second the private one, from the same key, so
  // that the two halves match.
  for (const bool with_private : {false, true}) {
    const char16_t* type = with_private ? u"RSAPRIVATEBLOB" : u"RSAPUBLICBLOB";
    win32::ULONG length = 0;
    // A null buffer asks only for the length, which sizes the blob before the second call fills
    // it.
    EXPECT_EQ(win32::BCryptExportKey(key, nullptr, type, nullptr, 0, &length, 0), 0);
    ByteVector& blob = with_private ? pair.private_blob : pair.public_blob;
    blob.resize(length);
    EXPECT_EQ(win32::BCryptExportKey(key, nullptr, type, blob.data(), length, &length, 0), 0);
  }
  // The key goes before the provider it was generated from.
  win32::BCryptDestroyKey(key);
  win32::BCryptCloseAlgorithmProvider(provider, 0);
  return pair;
}

// --- the object and the frame ---

TEST_F(SafeCryptoApiProxyTest, AnswersItsInterfaceAndIdZeroOnly) {
  MakeFacade();
  void* out = nullptr;
  // A successful query adds a reference, which is why each one here is paired with a Release.
  // Otherwise the count checked at the end would be too high.
  ASSERT_EQ(facade->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, static_cast<oru::IObject*>(facade.get()));
  static_cast<oru::IObject*>(out)->Release();
  ASSERT_EQ(facade->QueryInterface(0xEEE14441, &out), 0);
  EXPECT_EQ(out, facade.get());
  static_cast<oru::IObject*>(out)->Release();
  // Seeded with a non-null value so that the null seen afterwards proves that the refusal cleared
  // it.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(facade->QueryInterface(0x51F6D3E5, &out), R(0x80000001));
  EXPECT_EQ(out, nullptr);
  // AddRef returns the new count: one held by the fixture plus this one makes 2. A reference
  // leaked by any earlier query would make it 3.
  EXPECT_EQ(facade->AddRef(), 2u) << "no reference was added by the refusal";
  facade->Release();
}

TEST_F(SafeCryptoApiProxyTest, AValueOutsideItsTableIsTracedOnceAndTheObjectGoesOn) {
  MakeFacade();
  // Drops whatever was traced while the facade was made, so that the count of one below belongs to
  // the refused call.
  tracer.ClearRecords();
  ProviderHandle provider = reinterpret_cast<ProviderHandle>(0x1);
  EXPECT_EQ(facade->OpenAlgorithmProvider(static_cast<AlgorithmType>(5), nullptr, 0, &provider), R(0x80000072));
  // The handle keeps its seed: unlike QueryInterface, a refused open does not clear its output.
  EXPECT_EQ(provider, reinterpret_cast<ProviderHandle>(0x1));
  const std::vector<std::string> lines = Lines(300);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::string(kContext) + "OpenAlgorithmProvider] CheckFailedException", 0), 0u) << lines[0];
  EXPECT_NE(Open(AlgorithmType::Aes), nullptr) << "the lock was left";
}

TEST_F(SafeCryptoApiProxyTest, ALocatorWithoutAnAllocatorMakesNoObject) {
  oru::test::FakeServiceLocator bare;
  bare.Provide(oru::ITracer::iid, &tracer);
  // The code this locator gives for a service it lacks. Seeing the same code come out of Make
  // shows that the factory passes the allocator lookup's failure on unchanged.
  bare.SetMissingResult(R(0x8000004C));
  oru::objptr_t<ISafeCryptoAPI> none;
  EXPECT_EQ(Make(&bare, &none), R(0x8000004C));
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_TRUE(Traced(300, "Object2Factory")) << "the factory traces its failure";
  // The opposite gap: an allocator but no tracer. No missing result is set here, and nothing can
  // be asserted about a trace because there is no tracer to receive one.
  oru::test::FakeServiceLocator no_tracer;
  no_tracer.Provide(oru::IAllocator::iid, &allocator);
  EXPECT_EQ(Make(&no_tracer, &none), R(0x80000001));
}

TEST_F(SafeCryptoApiProxyTest, RacingThreadsMakeOneWrapperAndNeverOverlapInIt) {
  UseScriptedCng();
  // Yielding inside each platform call stretches it, giving the other thread a real chance to
  // enter at the same time if nothing held it back.
  cng.SetDuringCall([](const std::string&) {
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
  });
  MakeFacade();
  // Start gate: each thread adds one and spins until the count is 2. The first opens then fall
  // close together, which is when two wrappers could be made.
  std::atomic<int> ready{0};
  auto work = [&] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      ProviderHandle rng = nullptr;
      EXPECT_EQ(facade->OpenAlgorithmProvider(AlgorithmType::Rng, nullptr, 0, &rng), 0);
      ByteVector random;
      EXPECT_EQ(facade->GenerateRandom(rng, 16, 0, random), 0);
      EXPECT_EQ(facade->CloseAlgorithmProvider(rng), 0);
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(scripted->WrappersMade(), 1u);
  // Two threads times 20 rounds, with one random call in each round, gives 40, so no call was lost
  // or repeated.
  EXPECT_EQ(cng.Count("BCryptGenRandom"), 40u);
  EXPECT_EQ(cng.MaxConcurrentCalls(), 1u);
}

TEST_F(SafeCryptoApiProxyTest, ObjectAndWrappersCountInTheModuleObjectCount) {
  // Taken as a base because other objects of the module may already be counted; the checks below
  // are all relative to it.
  const int32_t before = oru::GetModuleObjectCount();
  MakeFacade();
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 1);
  // The first open adds one to the count: the wrapper is made on first use and not together with
  // the facade.
  Open(AlgorithmType::Sha1);
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 2) << "the CNG wrapper";
  ByteVector out;
  // The result is ignored; the call is made only because it brings the second wrapper into being.
  facade->ProtectData(Vec(Bytes{1}), ByteVector(), 0, out);
  EXPECT_EQ(oru::GetModuleObjectCount(), before + 3) << "the data-protection wrapper";
  // The provider is closed while the facade still exists, and its handle is dropped from the
  // fixture's list so that it is not found there once the facade is gone.
  facade->CloseAlgorithmProvider(providers.back());
  providers.clear();
  facade.reset();
  // Releasing the facade takes the count down by three, so both wrappers go with it.
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

// Refused arguments are traced and answered before the lock; values outside
// their tables are refused before any platform call.
TEST_F(SafeCryptoApiProxyTest, RefusalsReachNoPlatformCall) {
  UseScriptedCng();
  MakeFacade();
  // A made-up handle is enough, because each call in the table must end before a handle reaches
  // the platform.
  void* const handle = reinterpret_cast<void*>(0x10);
  ByteVector out = Vec(Bytes{7});
  KeyHandle key = nullptr;
  // One call with its expected result. The call is held as a function so that it runs inside the
  // loop, after the records are cleared.
  struct Case {
    const char* name;
    std::function<oru::result_t()> call;
    oru::result_t expected;
    // Empty means that no line may be traced at that level; otherwise exactly one line must
    // contain this text.
    std::string trace;  // in the level-300 line
  };
  // Two kinds of refusal appear. Failed argument checks give 0x80000046 and trace the failed
  // expression, while values without a table entry give 0x80000072 and trace a
  // CheckFailedException. RSA1024 belongs to the second kind although the enum names it. Chaining
  // mode 0 is the exception: it succeeds, traces nothing and still makes no platform call.
  const Case cases[] = {
      {"hash no bytes", [&] { return facade->HashData(handle, ByteVector(), 0); }, R(0x80000046),
       "(data.size()),(bool) failed: result = false"},
      {"import empty",
       [&] { return facade->ImportKeyPairToProvider(handle, ByteVector(), KeyPairBlobType::Private, 0, &key); },
       R(0x80000046), "(data.size()),(bool)"},
      {"provider iv", [&] { return facade->SetProviderParam(handle, KeyParamType::Iv, Vec(Bytes(16, 0)), 0); },
       R(0x80000046), "(!IsProviderKeyParamForbiddenToSet(paramType)),(bool)"},
      {"provider object length",
       [&] { return facade->SetProviderParam(handle, KeyParamType::ObjectLength, Word(8), 0); }, R(0x80000046),
       "(!IsProviderKeyParamForbiddenToSet(paramType))"},
      {"key object length", [&] { return facade->SetKeyParam(handle, KeyParamType::ObjectLength, Word(8), 0); },
       R(0x80000046), "(!IsKeyParamForbiddenToSet(paramType))"},
      {"provider mode none", [&] { return facade->SetProviderParam(handle, KeyParamType::ChainingMode, Word(0), 0); },
       0, ""},
      {"rsa1024", [&] { return facade->GenerateKeyPair(handle, asymmetricKeyAlgId::RSA1024, 0, &key); }, R(0x80000072),
       "GenerateKeyPair] CheckFailedException"},
      {"key id 2", [&] { return facade->GenerateKeyPair(handle, static_cast<asymmetricKeyAlgId>(2), 0, &key); },
       R(0x80000072), "GenerateKeyPair] CheckFailedException"},
      {"export type 2", [&] { return facade->ExportKey(handle, nullptr, static_cast<KeyExportType>(2), 0, out); },
       R(0x80000072), "ExportKey] CheckFailedException"},
      {"pair blob type 3",
       [&] { return facade->ExportKeyPair(handle, nullptr, static_cast<KeyPairBlobType>(3), 0, out); }, R(0x80000072),
       "ExportKeyPair] CheckFailedException"},
      {"algorithm 5", [&] { return facade->OpenAlgorithmProvider(static_cast<AlgorithmType>(5), nullptr, 0, &key); },
       R(0x80000072), "OpenAlgorithmProvider] CheckFailedException"},
  };
  for (const Case& c : cases) {
    tracer.ClearRecords();
    EXPECT_EQ(c.call(), c.expected) << c.name;
    const std::vector<std::string> lines = Lines(300);
    if (c.trace.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find(c.trace), std::string::npos) << c.name << ": " << lines[0];
    }
  }
  // Checked once after the loop, so it covers the whole table. The untouched key and the seeded
  // output byte are checked the same way.
  EXPECT_TRUE(cng.Calls().empty());
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(test::Std(out), Bytes{7});
}

TEST_F(SafeCryptoApiProxyTest, ArgumentChecksDoNotWaitForTheLock) {
  UseScriptedCng();
  MakeFacade();
  // Two signals order the threads: the first says that the holder is inside the platform call, the
  // second lets it out again.
  std::promise<void> inside;
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  cng.SetDuringCall([&](const std::string& call) {
    // Other platform calls must pass straight through, or opening the provider on this thread
    // would block with nobody left to release it. The promise can also be set only once, which
    // fits the single random call made below.
    if (call != "BCryptGenRandom") return;
    inside.set_value();
    may_leave.wait();
  });
  ProviderHandle rng = Open(AlgorithmType::Rng);
  std::thread holder([&] {
    ByteVector random;
    EXPECT_EQ(facade->GenerateRandom(rng, 4, 0, random), 0);
  });
  // Without this wait the check below could run before the holder has taken the lock, and would
  // prove nothing.
  inside.get_future().wait();
  // The empty data is refused before the handle matters, so a random provider will do as a hash
  // here. If the check waited for the lock, this call would never return, since the holder is
  // released only on the next line.
  EXPECT_EQ(facade->HashData(rng, ByteVector(), 0), R(0x80000046)) << "answered while another call holds the lock";
  leave.set_value();
  holder.join();
}

// --- providers, hashes and properties ---

TEST_F(SafeCryptoApiProxyTest, Sha256OfAbcThroughProviderHashAndDigest) {
  MakeFacade();
  ProviderHandle sha256 = Open(AlgorithmType::Sha256);
  ByteVector value;
  // The size of the hash object is asked for first because CreateHash takes it and sizes the
  // buffer to match.
  ASSERT_EQ(facade->GetProviderHashParam(sha256, HashParamType::ObjectLength, 0, value), 0);
  const uint32_t object_length = WordOf(value);
  EXPECT_GT(object_length, 0u);
  ASSERT_EQ(facade->GetProviderHashParam(sha256, HashParamType::HashDigestLength, 0, value), 0);
  EXPECT_EQ(WordOf(value), 32u);
  // CNG keeps the state of a hash in the buffer given at creation, so this must not be resized or
  // freed until the hash is destroyed.
  ByteVector object;
  HashHandle hash = nullptr;
  ASSERT_EQ(facade->CreateHash(sha256, object_length, 0, object, &hash), 0);
  EXPECT_EQ(object.size(), object_length);
  ASSERT_EQ(facade->HashData(hash, Vec(std::string("abc")), 0), 0);
  ByteVector digest;
  ASSERT_EQ(facade->GetHashValue(hash, 32, digest), 0);
  // The published SHA-256 test value for "abc": 32 bytes, hence 64 hex digits.
  EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(facade->DestroyHash(hash), 0);
  EXPECT_EQ(facade->DestroyHash(hash), R(0x80010101)) << "an unknown handle";
}

TEST_F(SafeCryptoApiProxyTest, PropertiesReadAsTheirInterfaceValues) {
  MakeFacade();
  ProviderHandle aes = Open(AlgorithmType::Aes);
  ProviderHandle rng = Open(AlgorithmType::Rng);
  ProviderHandle rsa = Open(AlgorithmType::Rsa);
  KeyHandle aes_key = AesKey(aes, Bytes(16, 1));
  KeyHandle rsa_key = Import(KeyPairBlobType::Public, MakeLegacyPair().public_blob);
  struct Case {
    const char* name;
    void* handle;
    KeyParamType param;
    oru::result_t expected;
    // Compared only when the call is expected to succeed. Numbers are 32-bit little-endian:
    // "10000000" is 16, the AES block in bytes, and "80000000" is 128, the block of a 1024-bit RSA
    // key.
    std::string hex;
  };
  // The same getter serves providers and keys. A value the facade cannot translate gives
  // 0x80000072, while a property that an RSA key does not have gives 0x80000042.
  const Case cases[] = {
      {"aes name", aes, KeyParamType::AlgorithmName, 0, "01000000"},
      {"rsa name", rsa, KeyParamType::AlgorithmName, 0, "00000000"},
      {"aes block", aes, KeyParamType::BlockLength, 0, "10000000"},
      {"aes mode", aes, KeyParamType::ChainingMode, 0, "02000000"},
      {"aes key iv", aes_key, KeyParamType::Iv, 0, std::string(32, '0')},
      {"rsa key block", rsa_key, KeyParamType::BlockLength, 0, "80000000"},
      {"rng name", rng, KeyParamType::AlgorithmName, R(0x80000072), ""},
      {"rsa key mode", rsa_key, KeyParamType::ChainingMode, R(0x80000042), ""},
      {"param 5", aes, static_cast<KeyParamType>(5), R(0x80000072), ""},
  };
  for (const Case& c : cases) {
    ByteVector value;
    EXPECT_EQ(facade->GetKeyParam(c.handle, c.param, value, 0), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(Hex(value), c.hex) << c.name;
    }
  }
  EXPECT_TRUE(Traced(300, "invalid map<K, T> key")) << "the RNG name is not in the map";
}

TEST_F(SafeCryptoApiProxyTest, SettersConvertTheirValuesForTheProviderAndKeys) {
  UseScriptedCng();
  MakeFacade();
  ProviderHandle aes = Open(AlgorithmType::Aes);
  // Forgets the calls made by opening the provider, so that the counts below start from zero.
  cng.ClearCalls();
  EXPECT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Word(0), 0), 0);
  EXPECT_TRUE(cng.Calls().empty()) << "None sets nothing";
  ASSERT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Word(2), 0), 0);
  ASSERT_EQ(cng.Count("BCryptSetProperty"), 1u);
  const ScriptedCng::Call set = cng.Calls("BCryptSetProperty")[0];
  EXPECT_EQ(set.text, u"ChainingMode");
  std::u16string expected = u"ChainingModeCBC";
  // The platform expects a UTF-16 string with its terminator. The name has 15 characters, so (15 +
  // 1) * 2 = 32 bytes, and the zero fill already supplies the last two.
  Bytes bytes((expected.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), expected.data(), expected.size() * 2);
  EXPECT_EQ(set.bytes, bytes);
  EXPECT_EQ(set.bytes.size(), 32u);

  ASSERT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Word(1), 0), 0);
  // Read back through the getter, so the number must survive the way to a mode name and back.
  EXPECT_EQ(WordOf(Property(aes, KeyParamType::ChainingMode)), 1u) << "ECB";

  tracer.ClearRecords();
  // Three bytes cannot hold the 32-bit number a mode is passed as, so the value is refused
  // although its first byte would name CBC.
  EXPECT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Vec(Bytes{2, 0, 0}), 0), R(0x80000072));
  ASSERT_EQ(Lines(300).size(), 1u);
  // The line names a free function and not a method of the class, which is why kContext does not
  // fit here.
  EXPECT_EQ(Lines(300)[0].rfind("crypto_provider\t[halcor_common::crypto_provider::SetKeyParamImpl] ", 0), 0u);
  // The first number past the known modes: 0 is none, 1 is ECB and 2 is CBC.
  EXPECT_EQ(facade->SetProviderParam(aes, KeyParamType::ChainingMode, Word(3), 0), R(0x80000072));
  EXPECT_EQ(facade->SetProviderParam(aes, KeyParamType::BlockLength, Word(8), 0), R(0x80000042))
      << "the platform's refusal, mapped";
}

TEST_F(SafeCryptoApiProxyTest, KeySettersBeforeWindows8TakeOnlyTheIv) {
  MakeFacade();
  KeyHandle key = AesKey(Open(AlgorithmType::Aes), Bytes(16, 1));
  const ByteVector iv = Vec(Bytes(16, 0x1F));
  struct Case {
    // Major and minor decide the outcome: 6.2 is Windows 8 and accepts a chaining mode on a key,
    // while 6.1 is Windows 7 and does not. The object length is refused on both sides of that
    // boundary.
    win32::WindowsVersion version;
    KeyParamType param;
    ByteVector value;
    oru::result_t expected;
  };
  const Case cases[] = {
      {{10, 0, 19045, 0, 0}, KeyParamType::ChainingMode, Word(1), 0},
      {{6, 2, 9200, 0, 0}, KeyParamType::ChainingMode, Word(2), 0},
      {{6, 1, 7601, 1, 0}, KeyParamType::ChainingMode, Word(1), R(0x80000046)},
      {{6, 1, 7601, 1, 0}, KeyParamType::Iv, iv, 0},
      {{6, 1, 7601, 1, 0}, KeyParamType::ObjectLength, Word(1), R(0x80000046)},
      {{10, 0, 19045, 0, 0}, KeyParamType::ObjectLength, Word(1), R(0x80000046)},
  };
  for (const Case& c : cases) {
    // Lives for one case only. The facade and key already exist by now, so the version has to be
    // consulted when the setter runs and not remembered from creation.
    win32::ScopedWindowsVersionOverride version(c.version);
    EXPECT_EQ(facade->SetKeyParam(key, c.param, c.value, 0), c.expected) << c.version.major << "." << c.version.minor;
  }
  // The value set in the Windows 7 case is still there, so the two refusals after it did not
  // disturb it.
  EXPECT_EQ(Hex(Property(key, KeyParamType::Iv)), Hex(iv));
}

TEST_F(SafeCryptoApiProxyTest, HashParameterOutsideTheTablePassesTheEmptyName) {
  UseScriptedCng();
  MakeFacade();
  ProviderHandle sha1 = Open(AlgorithmType::Sha1);
  ByteVector value = Vec(Bytes{9});
  // Unlike GetKeyParam, which answers an unknown value with 0x80000072, this getter lets it go on
  // to the platform, whose refusal comes back as 0x80000042. The caller's bytes are kept.
  EXPECT_EQ(facade->GetProviderHashParam(sha1, static_cast<HashParamType>(3), 0, value), R(0x80000042));
  ASSERT_EQ(cng.Count("BCryptGetProperty"), 1u);
  EXPECT_EQ(cng.Calls("BCryptGetProperty")[0].text, u"");
  EXPECT_EQ(test::Std(value), Bytes{9});
}

TEST_F(SafeCryptoApiProxyTest, RandomBytesReplaceTheOutputOnlyOnSuccess) {
  MakeFacade();
  ProviderHandle rng = Open(AlgorithmType::Rng);
  ByteVector random = Vec(Bytes{1, 2, 3});
  {
    // Makes exactly one platform call fail; the block ends before the calls that must succeed.
    win32::ScopedCallFailure failure("BCryptGenRandom", 0xC0000001, 1);
    EXPECT_EQ(facade->GenerateRandom(rng, 16, 0, random), R(0x80010100));
  }
  EXPECT_EQ(test::Std(random), (Bytes{1, 2, 3}));
  ASSERT_EQ(facade->GenerateRandom(rng, 32, 0, random), 0);
  EXPECT_EQ(random.size(), 32u);
  ByteVector other;
  ASSERT_EQ(facade->GenerateRandom(rng, 32, 0, other), 0);
  EXPECT_NE(Hex(random), Hex(other));
  // Zero bytes is a valid request and leaves an empty output, not the previous 32 bytes.
  ASSERT_EQ(facade->GenerateRandom(rng, 0, 0, random), 0);
  EXPECT_EQ(random.size(), 0u);
  // A live handle of the wrong kind gets the same code as a hash handle that was already
  // destroyed.
  EXPECT_EQ(facade->GenerateRandom(Open(AlgorithmType::Aes), 4, 0, random), R(0x80010101));
}

// --- keys ---

TEST_F(SafeCryptoApiProxyTest, NewPairsAre3072BitsAndExportReimports) {
  UseScriptedCng();
  MakeFacade();
  KeyHandle pair = nullptr;
  ASSERT_EQ(facade->GenerateKeyPair(Open(AlgorithmType::Rsa), asymmetricKeyAlgId::RSA3072, 0, &pair), 0);
  // Put in the fixture's list at once, so that the list has the handle even if a later ASSERT
  // leaves the test early.
  keys.push_back(pair);
  ASSERT_EQ(cng.Count("BCryptGenerateKeyPair"), 1u);
  EXPECT_EQ(cng.Calls("BCryptGenerateKeyPair")[0].size, 3072u);
  ByteVector blob;
  EXPECT_EQ(facade->ExportKeyPair(pair, nullptr, KeyPairBlobType::Public, 0, blob), R(0x80000046))
      << "not usable before it is finalised";
  ASSERT_EQ(facade->FinalizeKeyPair(pair, 0), 0);

  // Only the export calls should be counted below, not those made by generating and finalising the
  // pair.
  cng.ClearCalls();
  ASSERT_EQ(facade->ExportKeyPair(pair, nullptr, KeyPairBlobType::Public, 0, blob), 0);
  const auto exports = cng.Calls("BCryptExportKey");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_FALSE(exports[0].has_buffer) << "the first call gives the size";
  EXPECT_EQ(exports[1].size, blob.size());
  // A 24-byte header, a 3-byte public exponent and a modulus of 3072 / 8 = 384 bytes: 411 in all,
  // with no private part.
  EXPECT_EQ(blob.size(), 24u + 3u + 384u);
  KeyHandle reimported = Import(KeyPairBlobType::Public, blob);
  ByteVector secret = Vec(std::string("a secret of the module"));
  ByteVector cipher;
  // Encrypting with the reimported half and decrypting with the original pair shows that the blob
  // carried the same key.
  ASSERT_EQ(facade->EncryptBlockable(reimported, PaddingType::Oaep, secret, 0, cipher), 0);
  EXPECT_EQ(cipher.size(), 384u);
  ByteVector plain;
  ASSERT_EQ(facade->DecryptBlockable(pair, PaddingType::Oaep, cipher, 0, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(secret));
}

TEST_F(SafeCryptoApiProxyTest, ExistingLegacyPairsImportAndWork) {
  MakeFacade();
  const LegacyPair legacy = MakeLegacyPair();
  KeyHandle encryptor = Import(KeyPairBlobType::Public, legacy.public_blob);
  KeyHandle decryptor = Import(KeyPairBlobType::Private, legacy.private_blob);
  const ByteVector secret = Vec(std::string("kept from an older version"));
  ByteVector cipher;
  ASSERT_EQ(facade->EncryptBlockable(encryptor, PaddingType::Pkcs1, secret, 0, cipher), 0);
  // RSA output is as long as the modulus: 1024 / 8 = 128 bytes, however short the secret is.
  EXPECT_EQ(cipher.size(), 128u);
  ByteVector plain;
  ASSERT_EQ(facade->DecryptBlockable(decryptor, PaddingType::Pkcs1, cipher, 0, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(secret));

  // Through the layer's opaque blob.
  ByteVector opaque;
  ASSERT_EQ(facade->ExportKeyPair(decryptor, nullptr, KeyPairBlobType::Opaque, 0, opaque), 0);
  // The private key makes a round trip through the opaque form and must still open the cipher text
  // made before it.
  KeyHandle reopened = Import(KeyPairBlobType::Opaque, opaque);
  ASSERT_EQ(facade->DecryptBlockable(reopened, PaddingType::Pkcs1, cipher, 0, plain), 0);
  EXPECT_EQ(Hex(plain), Hex(secret));

  // A seed that must survive, showing that a failed import does not write the handle.
  KeyHandle none = reinterpret_cast<KeyHandle>(0x1);
  EXPECT_EQ(
      facade->ImportKeyPairToProvider(Open(AlgorithmType::Rsa), legacy.public_blob, KeyPairBlobType::Private, 0, &none),
      R(0x80000046))
      << "a public blob is no private one";
  EXPECT_EQ(none, reinterpret_cast<KeyHandle>(0x1));
  // A missing place for the handle is refused with 0x80000072, whereas a blob of the wrong type
  // gives 0x80000046.
  EXPECT_EQ(facade->ImportKeyPairToProvider(Open(AlgorithmType::Rsa), legacy.public_blob, KeyPairBlobType::Public, 0,
                                            nullptr),
            R(0x80000072));
}

TEST_F(SafeCryptoApiProxyTest, SymmetricKeysExportAsKeyDataAndWantAWholeKeyObject) {
  MakeFacade();
  ProviderHandle aes = Open(AlgorithmType::Aes);
  const Bytes secret(16, 0x3C);
  KeyHandle key = AesKey(aes, secret);
  ByteVector blob;
  ASSERT_EQ(facade->ExportKey(key, nullptr, KeyExportType::KeyData, 0, blob), 0);
  // A header of three 32-bit fields, 12 bytes, is followed by the 16 key bytes themselves.
  ASSERT_EQ(blob.size(), 12u + 16u);
  // 24 hex digits are those 12 header bytes. The last field, "10000000", is little-endian for 16,
  // the key length.
  EXPECT_EQ(Hex(blob).substr(0, 24), "4b44424d0100000010000000") << "magic, version 1, length";
  EXPECT_EQ(Hex(blob).substr(24), Hex(Vec(secret)));
  ASSERT_EQ(facade->ExportKey(key, nullptr, KeyExportType::Opaque, 0, blob), 0);

  ByteVector object;
  KeyHandle short_key = nullptr;
  // Ten bytes are too few for an AES key object. The buffer is the caller's and is sized first, so
  // here, unlike with GenerateRandom, a failed call does change an output.
  EXPECT_EQ(facade->GenerateSymmetricKeyFromData(aes, Vec(secret), 10, 0, object, &short_key), R(0x80000044));
  EXPECT_EQ(object.size(), 10u) << "resized before the call";
  EXPECT_EQ(short_key, nullptr);
  // AES takes keys of 16, 24 or 32 bytes, so 15 is refused for the key itself and not for the room
  // given to the key object.
  EXPECT_EQ(facade->GenerateSymmetricKeyFromData(aes, Vec(Bytes(15, 1)), 0, 0, object, &short_key), R(0x80000046));
}

}  // namespace
}  // namespace halcor_common::crypto_provider
