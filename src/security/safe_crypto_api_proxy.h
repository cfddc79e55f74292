// The crypto facade (ISafeCryptoAPI, class 0xBDA671CD): the one place that
// calls the platform's cryptography, through the CNG and data-protection
// seams (native_api_wrappers.h).
//
// Threading: any thread may call. Arguments are checked first, without the
// lock; everything else (wrappers, conversions, platform calls, the chunk
// loops) runs under the object's re-entrant lock, so the platform calls of one
// object never overlap. Separate objects share no lock. No exception leaves
// an operation: each ends in the runtime's catch-all, which traces at level
// 300 under the operation's context and returns the result code. Plaintext
// copies the facade makes are cleared before their memory goes; nothing the
// facade traces holds data, keys or entropy.
#pragma once

#include <functional>
#include <mutex>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/native_api_wrappers.h"
#include "security/public/safe_crypto_api.h"

namespace halcor_common::crypto_provider {

class SafeCryptoAPIProxyImpl final : public oru::LocatorObjectImpl<ISafeCryptoAPI> {
 public:
  // Takes the locator's tracer and allocator (oru::GetInterfaceException
  // without them); the wrappers are made on first use.
  explicit SafeCryptoAPIProxyImpl(oru::IServiceLocator* locator);

  oru::result_t GenerateSymmetricKeyFromData(ProviderHandle provider, const ByteVector& key_material,
                                             uint32_t key_object_length, uint32_t flags, ByteVector& key_object,
                                             KeyHandle* key) override;
  oru::result_t GenerateKeyPair(ProviderHandle provider, asymmetricKeyAlgId algorithm, uint32_t flags,
                                KeyHandle* key) override;
  oru::result_t FinalizeKeyPair(KeyHandle key, uint32_t flags) override;
  oru::result_t DestroyKey(KeyHandle key) override;
  oru::result_t ImportKeyPairToProvider(ProviderHandle provider, const ByteVector& blob, KeyPairBlobType blob_type,
                                        uint32_t flags, KeyHandle* key) override;
  oru::result_t ExportKey(KeyHandle key, KeyHandle protection_key, KeyExportType export_type, uint32_t flags,
                          ByteVector& blob) override;
  oru::result_t ExportKeyPair(KeyHandle key, KeyHandle protection_key, KeyPairBlobType blob_type, uint32_t flags,
                              ByteVector& blob) override;
  oru::result_t CreateHash(ProviderHandle provider, uint32_t hash_object_length, uint32_t flags,
                           ByteVector& hash_object, HashHandle* hash) override;
  oru::result_t GetProviderHashParam(ProviderHandle provider, HashParamType param, uint32_t flags,
                                     ByteVector& value) override;
  oru::result_t GetHashValue(HashHandle hash, uint32_t digest_size, ByteVector& digest) override;
  oru::result_t GetKeyParam(void* handle, KeyParamType param, ByteVector& value, uint32_t flags) override;
  oru::result_t SetProviderParam(ProviderHandle provider, KeyParamType param, const ByteVector& value,
                                 uint32_t flags) override;
  oru::result_t SetKeyParam(KeyHandle key, KeyParamType param, const ByteVector& value, uint32_t flags) override;
  oru::result_t HashData(HashHandle hash, const ByteVector& data, uint32_t flags) override;
  oru::result_t DestroyHash(HashHandle hash) override;
  oru::result_t EncryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                 ByteVector& result) override;
  oru::result_t DecryptBlockable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                 ByteVector& result) override;
  oru::result_t EncryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                  ByteVector& result) override;
  oru::result_t DecryptStreamable(KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                                  ByteVector& result) override;
  oru::result_t GenerateRandom(ProviderHandle provider, uint32_t size, uint32_t flags, ByteVector& random) override;
  oru::result_t OpenAlgorithmProvider(AlgorithmType algorithm, const char16_t* implementation, uint32_t flags,
                                      ProviderHandle* provider) override;
  oru::result_t CloseAlgorithmProvider(ProviderHandle provider) override;
  oru::result_t ProtectData(const ByteVector& data, const ByteVector& entropy, uint32_t flags,
                            ByteVector& protected_data) override;
  oru::result_t UnprotectData(const ByteVector& protected_data, const ByteVector& entropy, uint32_t flags,
                              ByteVector& data) override;

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  using ICNG = native_api_wrappers::ICNG;
  using IDPAPI = native_api_wrappers::IDPAPI;

  ~SafeCryptoAPIProxyImpl() override;

  // The wrappers, made on first use and kept; call with the lock held.
  ICNG* GetCng();
  IDPAPI* GetDpapi();

  // The failed-check trace of a refused argument, and 0x80000046.
  oru::result_t Refuse(const char* expression, const char* file, int32_t line) noexcept;

  // Runs body() (which takes the lock itself) and returns what it returns;
  // whatever it throws becomes a result code traced under `context`.
  template <class Body>
  oru::result_t Guarded(const char* context, Body&& body) noexcept {
    try {
      return body();
    } catch (...) {
      return oru::ManageException(tracer(), context);
    }
  }

  // With the lock held: the two-call property read, the result of which
  // keeps the length the first call gave.
  void ReadProperty(void* handle, const char16_t* property, uint32_t flags, ByteVector& value);
  // A property that must be a 4-byte length.
  uint32_t ReadLength(void* handle, const char16_t* property);
  void GetKeyParamImpl(void* handle, KeyParamType param, ByteVector& value, uint32_t flags);
  // The two-call export.
  void ExportBlob(KeyHandle key, KeyHandle protection_key, const char16_t* blob_type, uint32_t flags, ByteVector& blob);
  // The streamable pair's body: `key` duplicated, the copy used once.
  void ProcessStreamable(bool encrypt, KeyHandle key, PaddingType padding, const ByteVector& data, uint32_t flags,
                         ByteVector& result);
  // The data-protection pair's body with one platform call per chunk.
  void ProcessProtection(bool protect, const ByteVector& data, const ByteVector& entropy, uint32_t flags,
                         ByteVector& out);

  std::recursive_mutex m_lock;
  oru::objptr_t<ICNG> m_cng;
  oru::objptr_t<IDPAPI> m_dpapi;
};

// The class-table creator of 0xBDA671CD: a generic factory; 0, or 0x80000041
// without memory for it.
oru::result_t CreateSafeCryptoApiFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out);

namespace detail {

// Test seams: what the accessors make on first use instead of the platform
// wrappers; an empty function (the default) makes those.
using CngMaker = std::function<oru::objptr_t<native_api_wrappers::ICNG>()>;
using DpapiMaker = std::function<oru::objptr_t<native_api_wrappers::IDPAPI>()>;
void SetCngMakerForTesting(CngMaker maker);
void SetDpapiMakerForTesting(DpapiMaker maker);

}  // namespace detail
}  // namespace halcor_common::crypto_provider
