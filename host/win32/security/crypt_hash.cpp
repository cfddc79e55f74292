/*
 * Implements CryptoAPI-style hashing over OpenSSL: MD5, SHA-1 and SHA-256 digests, and HMACs over
 * them keyed by imported plaintext secrets. A caller acquires a provider, creates a hash, feeds it
 * data and reads the value, which closes it to more data. An HMAC needs two more steps before
 * data: its key is imported before the hash is created, and its inner hash is set afterwards.
 * Handles are numbers looked up in one process-wide set of tables, whose mutex also guards the
 * digest state of the hashes in them. Each public call passes through the logging and
 * fault-injection gate before it checks its arguments.
 */
#include "win32/security/crypt_hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {


struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Doubles as the test for a supported digest: null means the algorithm is refused, and CALG_HMAC
// itself gives null.
const EVP_MD* DigestOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD5:
      return EVP_md5();
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_SHA_256:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

// The default branch is SHA-256 because CryptSetHashParam admits an inner hash only if DigestOf
// knows it. A digest added to DigestOf must be added here too, or an HMAC over it would silently
// be computed with SHA-256.
const char* DigestName(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD5:
      return "MD5";
    case CALG_SHA1:
      return "SHA1";
    default:
      return "SHA256";
  }
}

// A plain hash uses `md` alone; an HMAC uses `mac` and `mac_ctx`. A null `mac_ctx` on an HMAC
// means its inner hash is not set yet, and the calls below test exactly that to refuse data or
// reads.
struct Hash {
  ALG_ID algorithm = 0;       // CALG_HMAC for an HMAC
  ALG_ID inner = 0;           // an HMAC's hash, 0 until set
  std::vector<BYTE> key;      // an HMAC's key, cleared when the hash goes
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md;
  std::unique_ptr<EVP_MAC, MacFree> mac;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac_ctx;
  bool finished = false;
  // The result is kept once computed, so the value can be read repeatedly although the OpenSSL
  // context can be finalised only once.
  std::vector<BYTE> value;

  // The wipe runs in the destructor body, before the vector releases its memory. OPENSSL_cleanse
  // is used since a plain memset just before a free may be optimised away.
  ~Hash() { OPENSSL_cleanse(key.data(), key.size()); }
};

struct Key {
  std::vector<BYTE> secret;
  ~Key() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

struct Tables {
  std::mutex mutex;
  // One counter numbers providers, hashes and keys alike, so a value is never live in two maps and
  // a hash handle passed as a key is simply not found. Starting above zero keeps 0 free to mean no
  // handle.
  uintptr_t next = 0x1000;
  // Only the presence of an entry counts; the bool is always true.
  std::map<HCRYPTPROV, bool> providers;
  std::map<HCRYPTHASH, std::shared_ptr<Hash>> hashes;
  std::map<HCRYPTKEY, std::shared_ptr<Key>> keys;
};

Tables& TheTables() {
  static Tables* tables = new Tables;  // calls may run while statics are destroyed
  return *tables;
}

// Lets a caller set the last error and return failure in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

// Eight digits with zero padding, so 0x8004 becomes "0x00008004"; with the terminator that takes
// 11 of the 16 bytes.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Logged, then failed when a test injected a failure.
bool Refused(const char* call, std::string_view details = {}) {
  if (IsCallLogActive()) {
    std::string entry(call);
    if (!details.empty()) {
      entry.push_back(' ');
      entry.append(details);
    }
    LogCall(entry);
  }
  // Callers return kFalse at once when this is true and set no error of their own.
  return FailOnDemand(call);
}

// The shared pointer keeps the hash alive after the lock is dropped, so a concurrent
// CryptDestroyHash cannot free it under the caller. Callers must take the mutex again before
// touching its state.
std::shared_ptr<Hash> FindHash(HCRYPTHASH handle) {
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto found = t.hashes.find(handle);
  return found == t.hashes.end() ? nullptr : found->second;
}

// Starts the digest of a plain hash, or of an HMAC once its inner hash is known.
bool Start(Hash& hash) {
  if (hash.algorithm != CALG_HMAC) {
    hash.md.reset(EVP_MD_CTX_new());
    return hash.md != nullptr && EVP_DigestInit_ex(hash.md.get(), DigestOf(hash.algorithm), nullptr) == 1;
  }
  hash.mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (hash.mac == nullptr) return false;
  hash.mac_ctx.reset(EVP_MAC_CTX_new(hash.mac.get()));
  if (hash.mac_ctx == nullptr) return false;
  // The digest is passed by name as a parameter; the length 0 makes OpenSSL measure the string
  // itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(hash.inner)), 0),
      OSSL_PARAM_construct_end()};
  // The key is never empty here, because CryptImportKey refuses a zero length; EVP_MAC_init would
  // read a null key pointer as no key given.
  return EVP_MAC_init(hash.mac_ctx.get(), hash.key.data(), hash.key.size(), params) == 1;
}

bool Finish(Hash& hash) {
  // Makes repeated reads return the stored value instead of finalising the context again.
  if (hash.finished) return true;
  if (hash.algorithm != CALG_HMAC) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.md.get(), digest, &length) != 1) return false;
    hash.value.assign(digest, digest + length);
  } else {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_final(hash.mac_ctx.get(), digest, &length, sizeof digest) != 1) return false;
    hash.value.assign(digest, digest + length);
  }
  hash.finished = true;
  return true;
}

// The two-call protocol over `value`.
BOOL GiveValue(const BYTE* value, DWORD length, BYTE* data, DWORD* size) {
  if (data == nullptr) {
    *size = length;
    return kTrue;
  }
  // With a 32-byte value and *size 20, nothing is copied, *size becomes 32 and the call fails with
  // kErrorMoreData, so the caller can retry with the right buffer.
  if (*size < length) {
    *size = length;
    return Fail(kErrorMoreData);
  }
  std::memcpy(data, value, length);
  *size = length;
  return kTrue;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container, const char16_t* provider_name,
                          DWORD provider_type, DWORD flags) noexcept {
  std::string details = Hex(flags);
  if (IsCallLogActive()) {
    details.push_back(' ');
    if (provider_name == nullptr) {
      details.append("(null)");
    } else {
      for (const char16_t* c = provider_name; *c != u'\0'; ++c) {
        // The log entry is a narrow string, so each UTF-16 unit outside ASCII is shown as a
        // question mark.
        details.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
      }
    }
  }
  if (Refused("CryptAcquireContextW", details)) return kFalse;
  if (provider == nullptr) return Fail(kErrorInvalidParameter);
  if (provider_type != PROV_RSA_AES && provider_type != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
  // A null name accepts the default for the type; a given name must belong to that type. The type
  // is not stored with the handle, so later calls treat both kinds of provider alike.
  if (provider_type == PROV_RSA_AES && provider_name != nullptr &&
      std::u16string_view(provider_name) != MS_ENH_RSA_AES_PROV_W &&
      std::u16string_view(provider_name) != MS_ENH_RSA_AES_PROV_XP_W)
    return Fail(NTE_KEYSET_NOT_DEF);
  if (provider_type == PROV_RSA_FULL && provider_name != nullptr &&
      std::u16string_view(provider_name) != kFullProviderName)
    return Fail(NTE_KEYSET_NOT_DEF);
  // Named containers are refused, and the flags must equal one of the two values exactly; zero or
  // a combination fails.
  if (container != nullptr || (flags != CRYPT_VERIFYCONTEXT && flags != CRYPT_NEWKEYSET)) return Fail(NTE_BAD_FLAGS);
  try {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const HCRYPTPROV handle = t.next++;
    t.providers.emplace(handle, true);
    *provider = handle;
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL CryptGetDefaultProviderW(DWORD provider_type, DWORD* reserved, DWORD flags, char16_t* name,
                              DWORD* size) noexcept {
  if (Refused("CryptGetDefaultProviderW", Hex(provider_type))) return kFalse;
  if (reserved != nullptr || size == nullptr) return Fail(kErrorInvalidParameter);
  if (flags != CRYPT_MACHINE_DEFAULT && flags != CRYPT_USER_DEFAULT) return Fail(NTE_BAD_FLAGS);
  const char16_t* value = provider_type == PROV_RSA_FULL  ? kFullProviderName
                          : provider_type == PROV_RSA_AES ? MS_ENH_RSA_AES_PROV_W
                                                          : nullptr;
  if (value == nullptr) return Fail(NTE_PROV_TYPE_NOT_DEF);
  // The size is in bytes and includes the terminator: a name of 3 characters needs (3 + 1) * 2 =
  // 8.
  const DWORD needed = static_cast<DWORD>((std::u16string_view(value).size() + 1) * sizeof(char16_t));
  if (name == nullptr) {
    *size = needed;
    return kTrue;
  }
  if (*size < needed) {
    *size = needed;
    return Fail(kErrorMoreData);
  }
  std::memcpy(name, value, needed);
  *size = needed;
  return kTrue;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) noexcept {
  if (Refused("CryptReleaseContext")) return kFalse;
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  // Only the provider's own entry goes; hashes and keys made from it stay in their tables and
  // remain usable. A second release of the same handle fails with NTE_BAD_UID.
  if (t.providers.erase(provider) == 0) return Fail(NTE_BAD_UID);
  return kTrue;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) noexcept {
  if (Refused("CryptCreateHash", Hex(algorithm))) return kFalse;
  if (hash == nullptr) return Fail(kErrorInvalidParameter);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  try {
    auto made = std::make_shared<Hash>();
    made->algorithm = algorithm;
    {
      Tables& t = TheTables();
      std::lock_guard lock(t.mutex);
      if (t.providers.count(provider) == 0) return Fail(NTE_BAD_UID);
      if (algorithm == CALG_HMAC) {
        const auto found = t.keys.find(key);
        if (found == t.keys.end()) return Fail(NTE_BAD_KEY);
        // The secret is copied, so the key handle may be destroyed while the HMAC is still in use.
        made->key = found->second->secret;
      } else if (DigestOf(algorithm) == nullptr) {
        return Fail(NTE_BAD_ALGID);
      } else if (key != 0) {
        return Fail(NTE_BAD_KEY);
      }
    }
    // An HMAC cannot start yet because its inner hash is unknown; CryptSetHashParam starts it. No
    // lock is needed here, as no other thread can reach the hash before it enters the table.
    if (algorithm != CALG_HMAC && !Start(*made)) return Fail(kErrorNotEnoughMemory);
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const HCRYPTHASH handle = t.next++;
    t.hashes.emplace(handle, std::move(made));
    *hash = handle;
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) noexcept {
  if (Refused("CryptHashData")) return kFalse;
  const std::shared_ptr<Hash> h = FindHash(hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  // A null pointer with size 0 is accepted as an empty update.
  if (data == nullptr && size != 0) return Fail(kErrorInvalidParameter);
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);  // calls on one hash are serialised
  // Refuses data after the value has been read, and data for an HMAC whose inner hash has not been
  // set.
  if (h->finished || (h->algorithm == CALG_HMAC && h->mac_ctx == nullptr)) return Fail(NTE_BAD_HASH_STATE);
  const int ok = h->algorithm == CALG_HMAC ? EVP_MAC_update(h->mac_ctx.get(), data, size)
                                           : EVP_DigestUpdate(h->md.get(), data, size);
  return ok == 1 ? kTrue : Fail(NTE_BAD_DATA);
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* size, DWORD flags) noexcept {
  if (Refused("CryptGetHashParam", Hex(param))) return kFalse;
  const std::shared_ptr<Hash> h = FindHash(hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  if (size == nullptr) return Fail(kErrorInvalidParameter);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  // Answered before the state check, so it works even on an HMAC without an inner hash, and gives
  // CALG_HMAC rather than the inner algorithm.
  if (param == HP_ALGID) return GiveValue(reinterpret_cast<const BYTE*>(&h->algorithm), sizeof(ALG_ID), data, size);
  const ALG_ID digest = h->algorithm == CALG_HMAC ? h->inner : h->algorithm;
  // Must precede the size queries: until the inner hash is set, DigestOf would give null for it.
  if (h->algorithm == CALG_HMAC && h->mac_ctx == nullptr) return Fail(NTE_BAD_HASH_STATE);
  if (param == HP_HASHSIZE) {
    const DWORD length = static_cast<DWORD>(EVP_MD_get_size(DigestOf(digest)));
    return GiveValue(reinterpret_cast<const BYTE*>(&length), sizeof length, data, size);
  }
  if (param != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  // Asking for the length alone does not finish the hash, so more data can still be added
  // afterwards.
  if (data == nullptr) {
    *size = static_cast<DWORD>(EVP_MD_get_size(DigestOf(digest)));
    return kTrue;
  }
  try {
    // Finishing comes before the buffer size is checked. A short buffer therefore also ends the
    // hash, but the stored value is there for the retry.
    if (!Finish(*h)) return Fail(NTE_BAD_DATA);
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
  return GiveValue(h->value.data(), static_cast<DWORD>(h->value.size()), data, size);
}

BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) noexcept {
  if (Refused("CryptSetHashParam", Hex(param))) return kFalse;
  const std::shared_ptr<Hash> h = FindHash(hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (param != HP_HMAC_INFO) return Fail(NTE_BAD_TYPE);
  if (data == nullptr) return Fail(kErrorInvalidParameter);
  HMAC_INFO info;
  std::memcpy(&info, data, sizeof info);
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  // The inner hash can be set successfully only once; a live context means the HMAC has started
  // and may already hold data.
  if (h->algorithm != CALG_HMAC || h->mac_ctx != nullptr) return Fail(NTE_BAD_HASH_STATE);
  if (DigestOf(info.HashAlgid) == nullptr) return Fail(NTE_BAD_ALGID);
  // Only the standard HMAC padding is supported, so custom inner or outer strings are refused.
  if (info.cbInnerString != 0 || info.cbOuterString != 0) return Fail(NTE_BAD_DATA);
  // Stored first because Start reads the digest from here.
  h->inner = info.HashAlgid;
  try {
    if (!Start(*h)) {
      // Start can fail with the context already allocated. Clearing it returns the HMAC to its
      // unset state, so later calls do not take it for a started one and the parameter can be set
      // again.
      h->mac_ctx.reset();
      return Fail(NTE_BAD_KEY);
    }
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
  return kTrue;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) noexcept {
  if (Refused("CryptDestroyHash")) return kFalse;
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // reference, the key wipe and the OpenSSL frees run outside the mutex.
  std::shared_ptr<Hash> gone;
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto found = t.hashes.find(hash);
  if (found == t.hashes.end()) return Fail(NTE_BAD_HASH);
  gone = std::move(found->second);
  t.hashes.erase(found);
  return kTrue;
}

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* blob, DWORD size, HCRYPTKEY public_key, DWORD flags,
                    HCRYPTKEY* key) noexcept {
  if (Refused("CryptImportKey")) return kFalse;
  if (key == nullptr || blob == nullptr) return Fail(kErrorInvalidParameter);
  if (public_key != 0) return Fail(NTE_BAD_KEY);
  if ((flags & ~CRYPT_IPSEC_HMAC_KEY) != 0) return Fail(NTE_BAD_FLAGS);
  // Guarantees room for the header and the length word, which also keeps the subtraction in the
  // later length check from wrapping below zero.
  if (size < sizeof(BLOBHEADER) + sizeof(DWORD)) return Fail(NTE_BAD_DATA);
  BLOBHEADER header;
  std::memcpy(&header, blob, sizeof header);
  if (header.bType != PLAINTEXTKEYBLOB) return Fail(NTE_BAD_TYPE);
  DWORD length;
  // Copied out rather than read through a cast pointer, since the caller's blob may not be aligned
  // for a DWORD.
  std::memcpy(&length, blob + sizeof header, sizeof length);
  if (length == 0) return Fail(NTE_BAD_KEY);
  // With 20 bytes after the length word, a length of 20 passes and 21 fails with NTE_BAD_DATA. A
  // smaller length passes too, and the bytes beyond it are ignored.
  if (length > size - sizeof header - sizeof length) return Fail(NTE_BAD_DATA);
  try {
    auto made = std::make_shared<Key>();
    const BYTE* secret = blob + sizeof header + sizeof length;
    made->secret.assign(secret, secret + length);
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    if (t.providers.count(provider) == 0) return Fail(NTE_BAD_UID);
    const HCRYPTKEY handle = t.next++;
    t.keys.emplace(handle, std::move(made));
    *key = handle;
    return kTrue;
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL CryptDestroyKey(HCRYPTKEY key) noexcept {
  if (Refused("CryptDestroyKey")) return kFalse;
  // As in CryptDestroyHash, the declaration order puts the wipe of the secret after the unlock.
  // HMACs created from this key hold their own copy and are unaffected.
  std::shared_ptr<Key> gone;
  Tables& t = TheTables();
  std::lock_guard lock(t.mutex);
  const auto found = t.keys.find(key);
  if (found == t.keys.end()) return Fail(NTE_BAD_KEY);
  gone = std::move(found->second);
  t.keys.erase(found);
  return kTrue;
}

}  // namespace win32
