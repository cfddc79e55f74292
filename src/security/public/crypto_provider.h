// The typed cryptography component (class id 0x680161A1): long-lived,
// cached providers of AES-CBC keys, RSA key pairs, SHA-1 and SHA-256 hashes
// and secure random bytes, all working through the crypto facade
// (safe_crypto_api.h). The host's locator answers ICryptoProviderFactory for
// class id 0 from one shared object.
//
// Every operation returns a result code and never throws. Objects are
// reference-counted; a key or hash belongs to its caller and keeps what it
// needs alive. Output vectors keep what they had when an operation fails.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "security/public/safe_crypto_api.h"

namespace halcor_common::crypto_provider {

inline constexpr oru::clsid_t kCryptoProviderFactoryClassId = 0x680161A1;

// The algorithm ids of the factory's operations.
inline constexpr uint32_t kAesCbc = 0;          // symmetric keys
inline constexpr uint32_t kRsa = 0;             // asymmetric keys
inline constexpr uint32_t kHashSha1 = 0;        // hashes
inline constexpr uint32_t kHashSha256 = 1;
inline constexpr uint32_t kSecureRandom = 0;    // random bytes

struct ICryptoHash : oru::IObject {
  static constexpr oru::iid_t iid = 0x3F7968F8;

  virtual oru::result_t Update(const ByteVector& data) = 0;  // slot 3
  // The digest (20 bytes for SHA-1, 32 for SHA-256); the hash then takes no
  // more data.
  virtual oru::result_t Finish(ByteVector& digest) = 0;  // slot 4

 protected:
  ~ICryptoHash() = default;
};

struct ICryptoHashProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x54D49E5D;

  // A fresh hash computation.
  virtual oru::result_t CreateCryptoHash(ICryptoHash** hash) = 0;  // slot 3

 protected:
  ~ICryptoHashProvider() = default;
};

struct IRandomProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xF47371AA;

  virtual oru::result_t GenerateRandom(uint32_t size, ByteVector& random) = 0;  // slot 3

 protected:
  ~IRandomProvider() = default;
};

// An AES-CBC key whose key material and IVs never leave the process. Each
// encryption draws a fresh IV and answers the IV followed by the
// ciphertext; decryption takes the first block as the IV.
struct ISymmetricKey : oru::IObject {
  static constexpr oru::iid_t iid = 0xABBDE3A9;

  virtual oru::result_t Encrypt(const ByteVector& data, ByteVector& result) = 0;  // slot 3
  virtual oru::result_t Decrypt(const ByteVector& data, ByteVector& result) = 0;  // slot 4
  // Always 0x80000043: a symmetric key is never exported.
  virtual oru::result_t Export(KeyPairBlobType representation, ByteVector& blob) = 0;  // slot 5

 protected:
  ~ISymmetricKey() = default;
};

// An RSA key pair (or public key): data in blocks, with the key's padding.
struct IAsymmetricKey : oru::IObject {
  static constexpr oru::iid_t iid = 0x8EA3310B;

  virtual oru::result_t Encrypt(const ByteVector& data, ByteVector& result) = 0;        // slot 3
  virtual oru::result_t Decrypt(const ByteVector& data, ByteVector& result) = 0;        // slot 4
  virtual oru::result_t Export(KeyPairBlobType representation, ByteVector& blob) = 0;  // slot 5

 protected:
  ~IAsymmetricKey() = default;
};

struct ISymmetricCryptoKeyProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x02610AEF;

  // A new key of fresh random material with the padding given.
  virtual oru::result_t CreateKey(PaddingType padding, ISymmetricKey** key) = 0;  // slot 3

 protected:
  ~ISymmetricCryptoKeyProvider() = default;
};

struct IAsymmetricCryptoKeyProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x0F3D2A72;

  // A new RSA pair of the facade's length.
  virtual oru::result_t GenerateKey(PaddingType padding, IAsymmetricKey** key) = 0;  // slot 3
  // The key of a blob of the representation given, passed on unchanged.
  virtual oru::result_t ImportKey(const ByteVector& data, PaddingType padding, KeyPairBlobType representation,
                                  IAsymmetricKey** key) = 0;  // slot 4

 protected:
  ~IAsymmetricCryptoKeyProvider() = default;
};

// Each operation takes an algorithm id of its kind and answers a new
// reference to the provider cached for it, made on the first request:
// 0x80000046 for a null out pointer, 0x80000072 for an id the kind does not
// accept (nothing cached), the facade's code when it fails.
struct ICryptoProviderFactory : oru::IObject {
  static constexpr oru::iid_t iid = 0x734E9259;

  virtual oru::result_t CreateSymmetricKeysCryptoKeyProvider(uint32_t algorithm,
                                                             ISymmetricCryptoKeyProvider** provider) = 0;  // slot 3
  virtual oru::result_t CreateAsymmetricKeysCryptoKeyProvider(uint32_t algorithm,
                                                              IAsymmetricCryptoKeyProvider** provider) = 0;  // slot 4
  virtual oru::result_t CreateCryptoHashProvider(uint32_t algorithm, ICryptoHashProvider** provider) = 0;  // slot 5
  virtual oru::result_t CreateSecureRandomProvider(uint32_t algorithm, IRandomProvider** provider) = 0;  // slot 6

 protected:
  ~ICryptoProviderFactory() = default;
};

}  // namespace halcor_common::crypto_provider
