// Certificates and signatures made on the spot for tests and fixtures: a
// fresh P-256 or RSA key per certificate, self-signed or issued by another
// test certificate, and detached CMS signatures over bytes. No key leaves the
// process; nothing here is anyone's real identity. Depends on OpenSSL and
// the standard library only, so fixture generators can use it too.
//
// Throws std::runtime_error when OpenSSL refuses. Thread-safe.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oru::test {

struct NameEntry {
  std::string field;  // "CN", "O", "OU", "C", ...
  std::string value;  // UTF-8
};

enum class KeyType { kP256, kRsa2048 };

struct CertificateSpec {
  std::vector<NameEntry> subject;
  KeyType key = KeyType::kP256;
  std::vector<std::string> dns_names;  // subject alternative names
  // Signed by an unrelated key of the issuer key's type, so that the
  // signature does not verify with the issuer's key.
  bool bad_signature = false;
  int64_t not_before = 0;  // seconds since 1970
  int64_t not_after = 0;
  bool ca = false;            // basic constraints CA, key usage for signing certificates
  bool code_signing = false;  // extended key usage codeSigning, key usage digitalSignature
  bool server_auth = false;   // extended key usage serverAuth
};

struct TestCertificate {
  std::vector<uint8_t> der;
  std::shared_ptr<EVP_PKEY> key;
};

TestCertificate MakeSelfSigned(const CertificateSpec& spec);
TestCertificate Issue(const CertificateSpec& spec, const TestCertificate& issuer);

// A detached CMS signature (DER) of `content` by `signer`, carrying the
// signer's certificate and `chain`.
std::vector<uint8_t> SignDetached(const std::vector<uint8_t>& content, const TestCertificate& signer,
                                  const std::vector<TestCertificate>& chain = {});

// The certificate as PEM text ("-----BEGIN CERTIFICATE-----" ...).
std::string ToPem(const std::vector<uint8_t>& der);

// Seconds since 1970 of a UTC date at midnight.
int64_t UnixTime(int year, int month, int day);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace oru::test
