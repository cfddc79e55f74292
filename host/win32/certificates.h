// Certificates as the Windows CryptoAPI hands them out: a DER-encoded X.509
// certificate decoded into a context whose record holds the validity period
// as file times and the issuer and subject names as DER blobs; the validity
// checked against the layer's clock; names written as text. Decoded with
// OpenSSL.
//
// Threading: every call is thread-safe; a context may be read from any thread
// until it is freed.
#pragma once

#include "win32/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

inline constexpr DWORD X509_ASN_ENCODING = 0x1;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Last errors of the certificate calls (HRESULT values, as Windows sets them).
inline constexpr DWORD kCryptErrorAsn1BadTag = 0x8009310B;
inline constexpr DWORD kErrorInvalidArg = 0x80070057;

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;

struct CERT_INFO {
  DWORD dwVersion;  // 0 for v1, 2 for v3
  CRYPT_DATA_BLOB SerialNumber;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
};

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HANDLE hCertStore;  // always null: contexts here belong to no store
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// A context over a copy of the DER bytes; `encoding` must include
// X509_ASN_ENCODING (else error 0x80070057). Bytes that are no certificate,
// or that carry anything after it, give null with 0x8009310B.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD size) noexcept;
// True also for null; false with error 87 for a pointer that is no live
// context of this layer.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) noexcept;

// -1 when `time` (null: now, from the clock) is before NotBefore, 1 when it is
// after NotAfter, else 0.
LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) noexcept;

inline constexpr DWORD CERT_X500_NAME_STR = 3;

// A DER name as text, most specific attribute first, separated by ", "
// ("CN=Code Signing, O=MorvaneLab, C=DE"); ",", "+", "\"", "\\", "<", ">",
// ";" and leading "#" or blanks in a value are escaped with "\" (RFC 2253),
// so that a value can never pass for another attribute. Only
// CERT_X500_NAME_STR is supported (else 0 with error 87). Answers the
// characters needed or written, the terminator included; a null `text` or
// `size` 0 only measures; a short buffer gets the text cut and terminated.
// 0 with 0x8009310B for a blob that is no name.
DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD type, char16_t* text, DWORD size) noexcept;

}  // namespace win32

#pragma GCC visibility pop
