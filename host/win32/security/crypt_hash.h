// The CryptoAPI's providers and hashes over OpenSSL's libcrypto: provider
// contexts of the AES provider type, hashes of MD5, SHA-1 and SHA-256, and
// HMAC with a plain-text key. Every call answers a BOOL with the last error
// set as Windows sets it (the NTE_ values are HRESULTs).
//
// Contexts: type 24 (PROV_RSA_AES) with no container, null or one of the two
// names of the enhanced AES provider, and the flags CRYPT_VERIFYCONTEXT or
// CRYPT_NEWKEYSET; another name NTE_KEYSET_NOT_DEF, another type
// NTE_PROV_TYPE_NOT_DEF, a container or other flags NTE_BAD_FLAGS. Handles
// are values of this layer, never reused; an unknown one NTE_BAD_UID (a
// context) or NTE_BAD_HASH (a hash). Hashes and keys stay usable after their
// context is released.
//
// Values follow the two-call protocol: no buffer gives the length (TRUE), a
// short one ERROR_MORE_DATA (234) with the needed length. Reading HP_HASHVAL
// finishes the hash: more data then gives NTE_BAD_HASH_STATE, the value can
// be read again.
//
// HMAC: import a PLAINTEXTKEYBLOB (a key of length 0 gives NTE_BAD_KEY),
// create a CALG_HMAC hash with it, set HP_HMAC_INFO with the inner hash
// (MD5, SHA-1 or SHA-256) before the data.
//
// Threading: every call is thread-safe. Every call can be made to fail on
// demand (call_faults.h) under its Windows name, and is logged (call_log.h)
// under it; CryptAcquireContextW with its flags and provider name,
// CryptCreateHash with its algorithm, the parameter calls with their
// parameter, as 0x and eight hex digits.
#pragma once

#include <cstdint>

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

using HCRYPTPROV = uintptr_t;
using HCRYPTHASH = uintptr_t;
using HCRYPTKEY = uintptr_t;
using ALG_ID = unsigned int;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;
// The layer's one provider of type 1, the machine default for that type.
inline constexpr const char16_t* kFullProviderName = u"ZTR Full Cryptographic Provider";
inline constexpr DWORD CRYPT_MACHINE_DEFAULT = 0x1;
inline constexpr DWORD CRYPT_USER_DEFAULT = 0x2;
inline constexpr const char16_t* MS_ENH_RSA_AES_PROV_W = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr const char16_t* MS_ENH_RSA_AES_PROV_XP_W =
    u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";

inline constexpr DWORD CRYPT_NEWKEYSET = 0x8;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_HMAC = 0x8009;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_RC2 = 0x6602;

inline constexpr DWORD HP_ALGID = 0x1;
inline constexpr DWORD HP_HASHVAL = 0x2;
inline constexpr DWORD HP_HASHSIZE = 0x4;
inline constexpr DWORD HP_HMAC_INFO = 0x5;

inline constexpr BYTE PLAINTEXTKEYBLOB = 0x8;
inline constexpr BYTE CUR_BLOB_VERSION = 2;
inline constexpr DWORD CRYPT_IPSEC_HMAC_KEY = 0x100;

// Last errors (HRESULTs).
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr DWORD kErrorMoreData = 234;

// Followed, in a PLAINTEXTKEYBLOB, by the key length (DWORD) and the key.
struct BLOBHEADER {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};

struct HMAC_INFO {
  ALG_ID HashAlgid;
  BYTE* pbInnerString;  // must be null: the standard pads
  DWORD cbInnerString;
  BYTE* pbOuterString;
  DWORD cbOuterString;
};

// Type 1 also, with a null name or kFullProviderName (another name
// NTE_KEYSET_NOT_DEF); it hashes as type 24 does.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container, const char16_t* provider_name,
                          DWORD provider_type, DWORD flags) noexcept;
// The default provider's name for type 1 or 24 (else NTE_PROV_TYPE_NOT_DEF)
// with its terminator; `size` in bytes, by the two-call protocol. Flags: one
// of the machine and user defaults (else NTE_BAD_FLAGS).
BOOL CryptGetDefaultProviderW(DWORD provider_type, DWORD* reserved, DWORD flags, char16_t* name,
                              DWORD* size) noexcept;
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) noexcept;
// MD5, SHA-1 and SHA-256 without a key; CALG_HMAC with an imported key.
// Another algorithm NTE_BAD_ALGID.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) noexcept;
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) noexcept;
// HP_HASHVAL, HP_HASHSIZE (a DWORD) and HP_ALGID (an ALG_ID); others
// NTE_BAD_TYPE.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD flags) noexcept;
// HP_HMAC_INFO on an HMAC hash before its data.
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) noexcept;
BOOL CryptDestroyHash(HCRYPTHASH hash) noexcept;
// A PLAINTEXTKEYBLOB only (others NTE_BAD_TYPE); its key is kept for HMAC.
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* blob, DWORD size, HCRYPTKEY public_key, DWORD flags,
                    HCRYPTKEY* key) noexcept;
BOOL CryptDestroyKey(HCRYPTKEY key) noexcept;

}  // namespace win32

#pragma GCC visibility pop
