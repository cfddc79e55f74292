// The certificate checker of the security components: the cloud verdict on a
// server's certificate chain, asked of the source that presents the chain.
// Declared once, in slot order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// What a check is about.
struct CertificateCheckTarget {
  oru::string8_t host;  // UTF-8
  uint32_t port = 0;    // the cloud service receives its low 16 bits
  oru::string8_t address;  // the server's IP address; may be empty
};

// A target with the SHA-1 hash of the server's certificate.
struct CertificateCheckInfo {
  CertificateCheckTarget target;
  uint8_t id[20] = {};
  oru::string8_t extra;
};

inline constexpr uint32_t kCertificateTrusted = 0;
inline constexpr uint32_t kCertificateUntrusted = 1;

struct CertificateVerdict {
  uint32_t status = kCertificateTrusted;  // 0 trusted, 1 untrusted
  uint32_t reason = 0;
  uint8_t definitive = 0;  // 1: a known answer the caller takes as final
};

struct CertificateCheckResult {
  CertificateCheckInfo info;
  CertificateVerdict verdict;
};

// Encoded certificates, the server's own first.
using CertificateChainBytes = oru::types::vector_t<oru::types::vector_t<uint8_t>>;

// The source of a check.
struct ICertificateDataProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x1C25F465;

  virtual oru::result_t GetTarget(CertificateCheckTarget* target) = 0;  // slot 3
  virtual oru::result_t GetChain(CertificateChainBytes* chain) = 0;     // slot 4
  // The 20-byte SHA-1 hash of the server's certificate.
  virtual oru::result_t GetId(uint8_t* id) = 0;  // slot 5

 protected:
  ~ICertificateDataProvider() = default;
};

struct ICertificateChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0x75C600BD;

  // Both answer 0, or the code of a failure caught inside; the two differ in
  // the cloud service class they ask.
  virtual oru::result_t CheckCertificate(ICertificateDataProvider* provider,
                                         CertificateCheckResult* result) = 0;  // slot 3
  virtual oru::result_t CheckCertificate2(ICertificateDataProvider* provider,
                                          CertificateCheckResult* result) = 0;  // slot 4

 protected:
  ~ICertificateChecker() = default;
};
