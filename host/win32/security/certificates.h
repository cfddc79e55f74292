// Certificates as the Windows CryptoAPI hands them out: a DER-encoded X.509
// certificate decoded into a context whose record holds the validity period
// as file times, the issuer and subject names as DER blobs and the key's
// algorithm; the validity checked against the layer's clock; names written
// as text; memory stores and the system stores of each location; the local
// machine's chain engine over OpenSSL's
// verification with the SSL policy; signature checks and hashes. Decoded with
// OpenSSL. Records are sized by sizeof of these declarations.
//
// Threading: every call is thread-safe; a context may be read from any thread
// until it is freed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/security/crypt_hash.h"
#include "win32/system/types.h"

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

struct CRYPT_ALGORITHM_IDENTIFIER {
  char* pszObjId;  // dotted text, "1.2.840.10045.2.1" for an elliptic-curve key
  CRYPT_DATA_BLOB Parameters;
};

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

struct CERT_INFO {
  DWORD dwVersion;  // 0 for v1, 2 for v3
  CRYPT_DATA_BLOB SerialNumber;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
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

// --- Stores ---

using HCERTSTORE = void*;

inline constexpr uintptr_t CERT_STORE_PROV_MEMORY = 2;
inline constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x2000;
inline constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

// Memory stores (CERT_STORE_PROV_MEMORY with CERT_STORE_CREATE_NEW_FLAG) and
// system stores (CERT_STORE_PROV_SYSTEM_W, below); anything else gives null
// with error 87.
HCERTSTORE CertOpenStore(uintptr_t provider, DWORD encoding, HCRYPTPROV crypt_prov, DWORD flags,
                         const void* para) noexcept;
// Decodes the bytes as CertCreateCertificateContext does (its errors) and
// adds them, also when the store already holds them; `added` (may be null)
// receives a context of the caller's own to free.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added) noexcept;
// Frees the store and the contexts it holds; true also for null; 87 for a
// handle that is no open store.
BOOL CertCloseStore(HCERTSTORE store, DWORD flags) noexcept;

// --- System stores ---
//
// The system stores of each location as a table the layer keeps: by default
// "Root" and "CA" at the local machine, nothing elsewhere; a test sets
// another table per location. A store is opened by its name at its location.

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

// CertOpenStore of CERT_STORE_PROV_SYSTEM_W opens a system store, `para`
// its 16-bit name, of the location in `flags`; error 2 for a store the
// location does not have.

// CERT_STORE_LOCALIZED_NAME_PROP_ID: the store's display name as 16-bit
// text with its zero, when the store was opened with
// CERT_STORE_SET_LOCALIZED_NAME_FLAG and has one; else 0x80092004. The
// two-call protocol: no buffer gives the size in bytes, a short one 234.
BOOL CertGetStoreProperty(HCERTSTORE store, DWORD property, void* data, DWORD* size) noexcept;

struct SystemStoreEntry {
  std::u16string name;
  DWORD flags;  // given to the callback; its location bits place the store
  std::optional<std::u16string> localized_name;
};

// Replaces the table of `location` (its bits of CERT_SYSTEM_STORE_LOCATION_MASK).
void SetSystemStores(DWORD location, std::vector<SystemStoreEntry> stores);
// Back to the default tables.
void ResetSystemStores();

// --- Chains ---

struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};

inline constexpr DWORD CERT_TRUST_NO_ERROR = 0;
inline constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
inline constexpr DWORD CERT_TRUST_IS_REVOKED = 0x4;
inline constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
inline constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
inline constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
inline constexpr DWORD CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
inline constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x100;
inline constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
inline constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
inline constexpr DWORD CERT_TRUST_IS_OFFLINE_REVOCATION = 0x1000000;

struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
};

struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  CERT_CHAIN_ELEMENT** rgpElement;  // the end-entity first
};

struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  CERT_SIMPLE_CHAIN** rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  const char* const* rgpszUsageIdentifier;
};

inline constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
inline constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
};

using HCERTCHAINENGINE = uintptr_t;
inline constexpr HCERTCHAINENGINE HCCE_CURRENT_USER = 0;
inline constexpr HCERTCHAINENGINE HCCE_LOCAL_MACHINE = 1;

inline constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_END_CERT = 0x10000000;
inline constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN = 0x20000000;
inline constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT = 0x40000000;
inline constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY = 0x80000000;

// Builds one simple chain from `certificate` up to a root the engine trusts
// (see SetChainEngineRoots), taking intermediates from `additional` (may be
// null). `time` null is the clock's time. Every element's status is filled:
// validity at that time, signatures, constraints, the requested usages (AND:
// every identifier; OR: one of them) of every element carrying an extended
// key usage, and, when any revocation flag is set, the revocation status
// scripted for the element (SetRevocationStatus; cache-only reads the cached
// one). A chain that ends below a trusted root ends at the last certificate
// found, marked untrusted. False with error 87 for a bad argument or engine.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, const FILETIME* time,
                             HCERTSTORE additional, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                             PCCERT_CHAIN_CONTEXT* chain) noexcept;
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) noexcept;

// --- Chain policy ---

inline constexpr uintptr_t CERT_CHAIN_POLICY_SSL = 4;
inline constexpr DWORD AUTHTYPE_CLIENT = 1;
inline constexpr DWORD AUTHTYPE_SERVER = 2;

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwAuthType;
  DWORD fdwChecks;
  const char16_t* pwszServerName;
};

struct CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
};

struct CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
};

inline constexpr DWORD CERT_E_EXPIRED = 0x800B0101;
inline constexpr DWORD CERT_E_CRITICAL = 0x800B0105;
inline constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr DWORD CERT_E_CN_NO_MATCH = 0x800B010F;
inline constexpr DWORD CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr DWORD CRYPT_E_REVOKED = 0x80092010;
inline constexpr DWORD CRYPT_E_NO_REVOCATION_CHECK = 0x80092012;
inline constexpr DWORD CRYPT_E_REVOCATION_OFFLINE = 0x80092013;
inline constexpr DWORD TRUST_E_CERT_SIGNATURE = 0x80096004;
inline constexpr DWORD TRUST_E_BASIC_CONSTRAINTS = 0x80096019;

// The SSL policy only: TRUE with the chain's first fault in the status (0
// when none), looked at in this order: an untrusted root or partial chain,
// signatures, constraints and extensions, validity, usage, revocation
// (revoked, then offline, then unknown), then the server name of the SSL
// parameters (X509_check_host; a null name is not checked, an empty one
// never matches). The indexes name the faulty element, -1 for none. False
// with error 87 for another policy or a bad argument.
BOOL CertVerifyCertificateChainPolicy(uintptr_t policy, PCCERT_CHAIN_CONTEXT chain,
                                      const CERT_CHAIN_POLICY_PARA* para, CERT_CHAIN_POLICY_STATUS* status) noexcept;

// --- Signatures and hashes ---

inline constexpr DWORD CRYPT_VERIFYCERTSIGN_SUBJECT_CERT = 2;
inline constexpr DWORD CRYPT_VERIFYCERTSIGN_ISSUER_CERT = 2;
inline constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;

// Whether the issuer's key verifies the subject's signature; false with
// NTE_BAD_SIGNATURE when it does not. Only certificate contexts for both.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV crypt_prov, DWORD encoding, DWORD subject_type, void* subject,
                                       DWORD issuer_type, void* issuer, DWORD flags, void* extra) noexcept;
// The SHA-1 digest (20 bytes) of the encoded bytes. A null `hash` only
// measures; a short one fails with error 234 (more data); another algorithm
// with NTE_BAD_ALGID.
BOOL CryptHashCertificate(HCRYPTPROV crypt_prov, ALG_ID algorithm, DWORD flags, const BYTE* encoded, DWORD size,
                          BYTE* hash, DWORD* hash_size) noexcept;

// --- The engine's configuration ---

// The roots the chain engine trusts: OpenSSL's default trust store of the
// host unless a list was set. Empty `roots` trusts nothing.
void SetChainEngineRoots(const std::vector<std::vector<BYTE>>& roots) noexcept;
void UseHostTrustStoreForChains() noexcept;

enum class RevocationStatus { kGood, kRevoked, kOffline };
// What a revocation check of the certificate with these bytes finds online
// and from the cache; unscripted certificates are good.
void SetRevocationStatus(const std::vector<BYTE>& encoded, RevocationStatus online, RevocationStatus cached) noexcept;
void ClearRevocationStatuses() noexcept;

// With false, a signature that does not verify is not marked in the chain:
// the flaw the module's own elliptic-curve check guards against. True by
// default.
void SetChainSignatureCheck(bool verify) noexcept;

}  // namespace win32

#pragma GCC visibility pop
