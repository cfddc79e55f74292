// The text form of the settings password's hash: the SHA-256 of the
// upper-case MD5 text of the password followed by the salt, written as
// upper-case hexadecimal; and the upgrade of a stored MD5 text to the same
// form without the password. Texts are hashed as their UTF-16LE code units.
// The scheme is unstretched because the stored hashes have this form.
//
// Failures are the exceptions of the CryptoAPI hasher (crypto_api_hasher.h).
// Threading: no state; any thread.
#pragma once

#include <memory>

#include "platform_utils/crypto_api_hasher.h"
#include "runtime/basic_string.h"

namespace halcor_common::hash {

class IHasher {
 public:
  virtual ~IHasher() = default;
  virtual oru::string16_t CalculateHash(const oru::string16_t& text, const oru::string16_t& salt) const = 0;
};

class IHashUpgrader {
 public:
  virtual ~IHashUpgrader() = default;
  virtual oru::string16_t UpgradeHash(const oru::string16_t& legacy_hash, const oru::string16_t& salt) const = 0;
};

class Hasher final : public IHasher, public IHashUpgrader {
 public:
  // oru::CheckResultFailedException 0x8000006B "crypto api hasher not
  // initialized" when its CryptoAPI hasher cannot be made.
  Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  oru::string16_t CalculateHash(const oru::string16_t& text, const oru::string16_t& salt) const override;
  oru::string16_t UpgradeHash(const oru::string16_t& legacy_hash, const oru::string16_t& salt) const override;

 private:
  std::unique_ptr<CryptoApiHasher> m_crypto;
};

std::unique_ptr<Hasher> CreateHasher();

}  // namespace halcor_common::hash
