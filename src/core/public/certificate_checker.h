// The certificate checker of the security components (logic
// "CertificateCheckerLogic", class id 0xAF7DC867): the cloud verdict on a
// server's certificate chain, asked of the source that presents the chain,
// and the local machine's trust in a chain; and the cloud service it asks.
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

// Reasons of a verdict (their names are the platform's).
inline constexpr uint32_t kCertificateReasonUnspecified = 0;
inline constexpr uint32_t kCertificateReasonRevoked = 1;
inline constexpr uint32_t kCertificateReasonFake = 2;
inline constexpr uint32_t kCertificateReasonInvalidChain = 3;
inline constexpr uint32_t kCertificateReasonDomainNotMatch = 4;
inline constexpr uint32_t kCertificateReasonInvalidTime = 6;
inline constexpr uint32_t kCertificateReasonInvalidStructure = 7;
// No answer could be had.
inline constexpr uint32_t kCertificateReasonServiceUnavailable = 255;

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

struct ICertificateRawChecker : oru::IObject {
  static constexpr oru::iid_t iid = 0xC17CE00B;

  // 0 when the cloud service can answer, 1 when it cannot.
  virtual oru::result_t IsServiceReady() = 0;  // slot 3
  // The cloud verdict's status (0 trusted, 1 untrusted) on `chain` (the
  // server's certificate first) of the https URL; 0, or the failure's code.
  virtual oru::result_t CheckRawCertificate(const CertificateChainBytes& chain, const char16_t* url,
                                            uint32_t* status) = 0;  // slot 4

 protected:
  ~ICertificateRawChecker() = default;
};

struct ICertificateChainValidator : oru::IObject {
  static constexpr oru::iid_t iid = 0x626BF7DD;

  // 0 when the local machine trusts `chain` for the URL's host, 1 when it
  // does not; `reserved` is not used.
  virtual oru::result_t ValidateCertificateChain(const char16_t* url, const void* reserved,
                                                 const CertificateChainBytes& chain) = 0;  // slot 3

 protected:
  ~ICertificateChainValidator() = default;
};

// The cloud service's answer: a status (0 trusted, 1 untrusted, 2 unknown;
// 2 with code 1 asks for the raw chain) and a code.
struct DnxCertificateAnswer {
  uint32_t status = 2;
  uint32_t code = 0;
};

// The cloud certificate service of the host, asked with one of two service
// classes.
inline constexpr oru::clsid_t kDnxCertificateServiceClassId = 0xE23D42BB;
inline constexpr oru::clsid_t kDnxCertificateService2ClassId = 0x2AA8AF81;

struct IDnxCertificateService : oru::IObject {
  static constexpr oru::iid_t iid = 0xB23EAF3E;

  // `id` is the 20-byte SHA-1 hash of the server's certificate.
  virtual oru::result_t CheckById(const oru::string8_t& host, const oru::string8_t& address, uint16_t port,
                                  const uint8_t* id, DnxCertificateAnswer* answer) = 0;  // slot 3
  virtual oru::result_t CheckByRawData(const oru::string8_t& host, const oru::string8_t& address, uint16_t port,
                                       const CertificateChainBytes& chain,
                                       DnxCertificateAnswer* answer) = 0;  // slot 4
  // 0 while the service can answer.
  virtual oru::result_t GetServiceState() = 0;  // slot 5

 protected:
  ~IDnxCertificateService() = default;
};
