// How the key providers make keys without knowing the algorithm: a creation
// strategy hands out a handle-generation strategy (which makes or imports
// the facade key) and a key factory (which wraps the handle in a key
// object). One object of each algorithm implements all three. Private to the
// security subsystem.
#pragma once

#include "runtime/iobject.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

struct ISymmetricKeyFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x482A1E37;

  // Wraps `key`, taking over `key_object`; the key is destroyed when no key
  // object can take it.
  virtual oru::result_t CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding,
                                        ByteVector& key_object, ISymmetricKey** out) = 0;  // slot 3

 protected:
  ~ISymmetricKeyFactory() = default;
};

struct ISymmetricKeyHandleGenerationStrategy : oru::IObject {
  static constexpr oru::iid_t iid = 0xBEFEAF0D;

  virtual oru::result_t GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider, ByteVector& key_object,
                                          KeyHandle* key) = 0;  // slot 3

 protected:
  ~ISymmetricKeyHandleGenerationStrategy() = default;
};

struct ISymmetricKeyCreationStrategy : oru::IObject {
  static constexpr oru::iid_t iid = 0x8D55BD6A;

  virtual oru::result_t GetKeyHandleGenerationStrategy(ISymmetricKeyHandleGenerationStrategy** out) = 0;  // slot 3
  virtual oru::result_t GetCryptoKeyFactory(ISymmetricKeyFactory** out) = 0;                              // slot 4

 protected:
  ~ISymmetricKeyCreationStrategy() = default;
};

struct IAsymmetricKeyFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x4FD5A489;

  virtual oru::result_t CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding,
                                        IAsymmetricKey** out) = 0;  // slot 3

 protected:
  ~IAsymmetricKeyFactory() = default;
};

struct IAsymmetricKeyHandleGenerationStrategy : oru::IObject {
  static constexpr oru::iid_t iid = 0x08BF4E4D;

  virtual oru::result_t GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider, KeyHandle* key) = 0;  // slot 3
  virtual oru::result_t ImportKeyPairData(ISafeCryptoAPI& api, ProviderHandle provider, const ByteVector& data,
                                          KeyPairBlobType representation, KeyHandle* key) = 0;  // slot 4

 protected:
  ~IAsymmetricKeyHandleGenerationStrategy() = default;
};

struct IAsymmetricKeyCreationStrategy : oru::IObject {
  static constexpr oru::iid_t iid = 0x0440CAAD;

  virtual oru::result_t GetKeyHandleGenerationStrategy(IAsymmetricKeyHandleGenerationStrategy** out) = 0;  // slot 3
  virtual oru::result_t GetCryptoKeyFactory(IAsymmetricKeyFactory** out) = 0;                               // slot 4

 protected:
  ~IAsymmetricKeyCreationStrategy() = default;
};

}  // namespace halcor_common::crypto_provider
