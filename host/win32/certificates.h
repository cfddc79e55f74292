// Certificates as the Windows CryptoAPI hands them out: a DER-encoded X.509
// certificate decoded into a context whose record holds the validity period
// as file times and the issuer and subject names as DER blobs; the validity
// checked against the layer's clock; names written as text. Decoded with
// OpenSSL.
//
// Threading: every call is thread-safe; a context may be read from any thread
// until it is freed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/crypt_hash.h"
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

// --- System stores ---
//
// The system stores of each location as a table the layer keeps: by default
// "Root" and "CA" at the local machine, nothing elsewhere; a test sets
// another table per location. A store is opened by its name at its location.

using HCERTSTORE = void*;

inline constexpr uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;

// Locations (the location bits of a store's flags).
inline constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY = 0x70000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY = 0x80000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE = 0x90000;
inline constexpr DWORD CERT_SYSTEM_STORE_RELOCATE_FLAG = 0x80000000;

inline constexpr DWORD CERT_STORE_SET_LOCALIZED_NAME_FLAG = 0x2;
inline constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
inline constexpr DWORD CERT_STORE_LOCALIZED_NAME_PROP_ID = 0x1000;

inline constexpr DWORD kCryptErrorNotFound = 0x80092004;

struct CERT_SYSTEM_STORE_INFO {
  DWORD cbSize;
};

// Called once per store with its name (a zero-terminated 16-bit text), its
// flags (the location, and the relocate flag for a relocated store), the
// store information and the caller's argument; false stops the enumeration.
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* system_store, DWORD flags, CERT_SYSTEM_STORE_INFO* info,
                                            void* reserved, void* arg);

// The stores of the location in `flags`, in table order. False with the
// callback's last error when the callback stopped it; 87 for a location
// parameter (relocation is not supported) or a null callback.
BOOL CertEnumSystemStore(DWORD flags, void* location_para, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback) noexcept;

// A system store (CERT_STORE_PROV_SYSTEM_W, `para` its 16-bit name) of the
// location in `flags`; error 2 for a store the location does not have.
// Other providers: null with error 87.
HCERTSTORE CertOpenStore(uintptr_t provider, DWORD encoding, HCRYPTPROV crypt_prov, DWORD flags,
                         const void* para) noexcept;
// CERT_STORE_LOCALIZED_NAME_PROP_ID: the store's display name as 16-bit
// text with its zero, when the store was opened with
// CERT_STORE_SET_LOCALIZED_NAME_FLAG and has one; else 0x80092004. The
// two-call protocol: no buffer gives the size in bytes, a short one 234.
BOOL CertGetStoreProperty(HCERTSTORE store, DWORD property, void* data, DWORD* size) noexcept;
// True also for null; 87 for a handle that is no open store.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags) noexcept;

struct SystemStoreEntry {
  std::u16string name;
  DWORD flags;  // given to the callback; its location bits place the store
  std::optional<std::u16string> localized_name;
};

// Replaces the table of `location` (its bits of CERT_SYSTEM_STORE_LOCATION_MASK).
void SetSystemStores(DWORD location, std::vector<SystemStoreEntry> stores);
// Back to the default tables.
void ResetSystemStores();

}  // namespace win32

#pragma GCC visibility pop
