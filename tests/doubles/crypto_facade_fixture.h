// A crypto facade made through its class factory with a locator that holds a
// counting allocator and a memory tracer, for the facade's tests, optionally
// over the scripted CNG double: byte
// helpers, providers closed and keys destroyed at the end, the platform
// layer's injections, version and object lengths put back, and the module
// object count and the allocator's blocks checked.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/scripted_cng.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "runtime/static_init_strings.h"
#include "security/public/safe_crypto_api.h"
#include "security/safe_crypto_api_proxy.h"
#include "win32/security/cng.h"
#include "win32/system/call_faults.h"
#include "win32/system/version.h"

namespace halcor_common::crypto_provider::test {

using Bytes = std::vector<uint8_t>;

inline constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

inline ByteVector Vec(const Bytes& bytes) {
  ByteVector v;
  v.append(bytes.begin(), bytes.end());
  return v;
}

inline ByteVector Vec(const std::string& text) { return Vec(Bytes(text.begin(), text.end())); }

inline Bytes Std(const ByteVector& v) { return Bytes(v.begin(), v.end()); }

inline std::string Hex(const ByteVector& v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : v) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

inline ByteVector Word(uint32_t value) {
  ByteVector v;
  v.resize(4);
  std::memcpy(v.data(), &value, 4);
  return v;
}

inline uint32_t WordOf(const ByteVector& v) {
  uint32_t value = 0;
  if (v.size() == 4) std::memcpy(&value, v.data(), 4);
  return value;
}

class CryptoFacadeFixture : public ::testing::Test {
 protected:
  CryptoFacadeFixture() : m_objects_before(oru::GetModuleObjectCount()) {
    win32::ClearCallFailures();
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
  }
  ~CryptoFacadeFixture() override {
    if (facade) {
      for (KeyHandle key : keys) facade->DestroyKey(key);
      for (ProviderHandle provider : providers) facade->CloseAlgorithmProvider(provider);
    }
    facade.reset();
    scripted.reset();
    win32::ClearCallFailures();
    win32::ResetSystemVersion();
    win32::ResetCngObjectLengths();
    EXPECT_EQ(oru::GetModuleObjectCount(), m_objects_before) << "every object and wrapper went";
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
  }

  // A new facade through the class-table creator's factory; its result.
  oru::result_t Make(oru::IServiceLocator* from, oru::objptr_t<ISafeCryptoAPI>* out) {
    oru::IObjectFactory* factory = nullptr;
    const oru::result_t rc = CreateSafeCryptoApiFactory(from, &factory);
    if (rc < 0) return rc;
    const oru::result_t made = factory->CreateInstance(from, ISafeCryptoAPI::iid, out->put_void());
    factory->Release();
    return made;
  }

  void MakeFacade() { ASSERT_EQ(Make(&locator, &facade), 0); }

  // Facades made afterwards reach the platform through `cng`.
  void UseScriptedCng() { scripted.emplace(cng); }

  ProviderHandle Open(AlgorithmType algorithm) {
    ProviderHandle provider = nullptr;
    EXPECT_EQ(facade->OpenAlgorithmProvider(algorithm, oru::kCryptoPrimitiveProviderName.c_str(), 0, &provider), 0);
    if (provider != nullptr) providers.push_back(provider);
    return provider;
  }

  // An AES key of `secret` in the provider's mode.
  KeyHandle AesKey(ProviderHandle provider, const Bytes& secret) {
    KeyHandle key = nullptr;
    ByteVector object;
    const uint32_t length = WordOf(Property(provider, KeyParamType::ObjectLength));
    EXPECT_EQ(facade->GenerateSymmetricKeyFromData(provider, Vec(secret), length, 0, object, &key), 0);
    key_objects.push_back(std::move(object));
    if (key != nullptr) keys.push_back(key);
    return key;
  }

  KeyHandle Import(KeyPairBlobType type, const ByteVector& blob) {
    KeyHandle key = nullptr;
    EXPECT_EQ(facade->ImportKeyPairToProvider(Open(AlgorithmType::Rsa), blob, type, 0, &key), 0);
    if (key != nullptr) keys.push_back(key);
    return key;
  }

  ByteVector Property(void* handle, KeyParamType param) {
    ByteVector value;
    EXPECT_EQ(facade->GetKeyParam(handle, param, value, 0), 0);
    return value;
  }

  // The texts of the lines traced at `level`.
  std::vector<std::string> Lines(uint32_t level) const {
    std::vector<std::string> lines;
    for (const auto& line : tracer.Lines()) {
      if (line.level == level) lines.push_back(line.text);
    }
    return lines;
  }

  // True when some line traced at `level` holds `text`.
  bool Traced(uint32_t level, const std::string& text) const {
    for (const std::string& line : Lines(level)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::FakeServiceLocator locator;
  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  // Before the facade, which holds it, so it outlives the facade.
  ScriptedCng cng;
  std::optional<ScopedScriptedCng> scripted;
  oru::objptr_t<ISafeCryptoAPI> facade;
  std::vector<ProviderHandle> providers;
  std::vector<KeyHandle> keys;
  std::vector<ByteVector> key_objects;

 private:
  int32_t m_objects_before;
};

}  // namespace halcor_common::crypto_provider::test
