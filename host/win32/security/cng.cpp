/*
 * Implements a set of BCrypt calls on top of OpenSSL. An entry point first asks Injected for a
 * forced failure, then turns its handle into a shared object through one process-wide table,
 * checks arguments and works on that object under the object's own mutex. Providers carry the
 * algorithm and, for AES, the chaining mode that new keys copy; keys and hashes hold the OpenSSL
 * state. An RSA key made by generation must be finalised before it can encrypt, export or be
 * duplicated, and a hash takes no more data once finished. Key material, plaintext and exported
 * blobs pass through buffers that are cleared on release.
 */
#include "win32/security/cng.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "win32/security/secure_memory.h"
#include "win32/system/call_faults.h"

namespace win32 {
namespace {

// Fixed for the life of a provider, key or hash, so code may read an object's algorithm without
// taking its mutex.
enum class Algorithm { kRsa, kAes, kSha1, kSha256, kRng };
// The numeric values are written into opaque AES blobs by KeyBlob, so renumbering them changes the
// meaning of blobs already exported.
enum class ChainingMode : ULONG { kCbc = 1, kEcb = 2 };

constexpr ULONG kAesBlock = 16;
constexpr ULONG kHashBlock = 64;
// BCryptGenerateKeyPair applies both bounds to the requested size, and RsaFromBlob applies them to
// the bit length an imported blob states.
constexpr ULONG kMinRsaBits = 512;
constexpr ULONG kMaxRsaBits = 16384;

// The layer's own key blob: this header, then for AES the chaining mode (a
// word), the chaining value and the secret; for RSA the RSAPUBLICBLOB or
// RSAPRIVATEBLOB of the key.
constexpr ULONG kOpaqueMagic = 0x4B515A4F;
// Import compares this for equality, so raising it makes blobs exported earlier fail with
// STATUS_INVALID_PARAMETER.
constexpr ULONG kOpaqueVersion = 1;
// Tells import whether the payload holds the primes. BCryptImportKeyPair takes only the two RSA
// kinds and refuses kOpaqueAes.
enum OpaqueKind : ULONG { kOpaqueAes = 1, kOpaqueRsaPublic = 2, kOpaqueRsaPrivate = 3 };
// Copied to and from blobs as raw bytes: four ULONGs, 16 bytes, no padding between them. data_size
// counts only what follows the header, and import requires it to match the rest of the input
// exactly.
struct OpaqueHeader {
  ULONG magic;
  ULONG version;
  ULONG kind;
  ULONG data_size;
};

// Object sizes reported through BCRYPT_OBJECT_LENGTH and demanded by CheckObjectBuffer. They are
// atomic because SetCngObjectLength may change one while other threads read it; the initialisers
// are also the defaults ResetCngObjectLengths returns to.
struct ObjectLengths {
  std::atomic<ULONG> aes{654};
  std::atomic<ULONG> sha1{278};
  std::atomic<ULONG> sha256{310};
};

ObjectLengths& Lengths() {
  static ObjectLengths* lengths = new ObjectLengths;  // calls may run while statics are destroyed
  return *lengths;
}

// Bytes that held or hold secrets: cleared before their memory goes. Sized
// once, so no copy is left behind by growth.
class SecretBytes {
 public:
  // An empty buffer serves as an output slot: callers declare one, pass its address and have a
  // filled buffer moved in.
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : m_bytes(n) {}
  SecretBytes(const BYTE* p, size_t n) : m_bytes(p, p + n) {}
  // A copy is a second allocation with the same secret, and each one clears its own bytes.
  // BCryptDuplicateKey relies on this to give the new key a secret that outlives the old one.
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // Clears the bytes held so far before taking over the other buffer; a plain vector move would
  // release them with their contents intact.
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Wipe();
      m_bytes = std::move(other.m_bytes);
      other.m_bytes.clear();
    }
    return *this;
  }
  ~SecretBytes() { Wipe(); }

  BYTE* data() noexcept { return m_bytes.data(); }
  const BYTE* data() const noexcept { return m_bytes.data(); }
  size_t size() const noexcept { return m_bytes.size(); }
  // Keeps the first n bytes; the rest is cleared first.
  void Shrink(size_t n) noexcept {
    if (n >= m_bytes.size()) return;
    SecureZeroMemory(m_bytes.data() + n, m_bytes.size() - n);
    m_bytes.resize(n);
  }

 private:
  // SecureZeroMemory is used because an ordinary memset just before the memory is released may be
  // optimised away. The clearing has to come before clear(), after which size() is zero and
  // nothing would be overwritten.
  void Wipe() noexcept {
    SecureZeroMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }

  std::vector<BYTE> m_bytes;
};

// Common base of everything a handle can name. The virtual destructor lets the table own objects
// of any kind and makes the dynamic casts in Find and Remove possible. The mutex guards the fields
// that can change after the object is in the table.
struct CngObject {
  virtual ~CngObject() = default;
  std::mutex mutex;
};

// Keys copy the mode when they are generated, so a later change here reaches new keys only.
struct ProviderObject final : CngObject {
  explicit ProviderObject(Algorithm a) : algorithm(a) {}
  const Algorithm algorithm;
  ChainingMode mode = ChainingMode::kCbc;  // AES; under mutex
};

// One type for AES and RSA keys; algorithm says which group of fields is in use. AES keys have a
// secret of 16, 24 or 32 bytes and a chaining value that starts as zeros. RSA keys own one
// reference to rsa, which duplicates may share.
struct KeyObject final : CngObject {
  explicit KeyObject(Algorithm a) : algorithm(a) {}
  // EVP_PKEY_free accepts null, which covers AES keys and RSA keys never finalised. chain is a
  // plain array and must be cleared here, while secret clears itself.
  ~KeyObject() override {
    EVP_PKEY_free(rsa);
    SecureZeroMemory(chain, sizeof chain);
  }
  const Algorithm algorithm;
  // AES
  SecretBytes secret;
  // Guarded by the mutex, as chain is: both can be set through BCryptSetProperty while another
  // thread encrypts with the key.
  ChainingMode mode = ChainingMode::kCbc;
  // The running CBC value. It is used and advanced only by calls that pass no IV of their own.
  BYTE chain[kAesBlock] = {};
  // RSA: null until finalised (pending_bits then says how long it will be).
  EVP_PKEY* rsa = nullptr;
  // Set by BCryptGenerateKeyPair and left at zero for imported and duplicated keys, which have rsa
  // from the start.
  ULONG pending_bits = 0;
  // True after finalising or importing a private blob. It decides whether decryption and private
  // export are allowed.
  bool has_private = false;
};

// Owns its digest context. finished goes from false to true once and is not reset, so a further
// message needs a new hash object.
struct HashObject final : CngObject {
  explicit HashObject(Algorithm a) : algorithm(a) {}
  ~HashObject() override { EVP_MD_CTX_free(context); }
  const Algorithm algorithm;
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
};

// Maps handle values to objects. The mutex covers only lookups and changes of the map, not work on
// an object. BCryptDuplicateKey calls Insert while holding a key's mutex, so code holding this
// mutex must not wait for an object's mutex, or the two could deadlock.
struct HandleTable {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<CngObject>> objects;
  uintptr_t next = 0x43470000;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // calls may run while statics are destroyed
  return *table;
}

// Handles are counter values, not addresses: the first is 0x43470010, the next 0x43470020. A
// closed handle is thus not handed out again by the next insertion, and a stale one finds nothing.
// If emplace throws, the object is released and only a gap in the numbers remains.
void* Insert(std::shared_ptr<CngObject> object) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  table.next += 0x10;
  table.objects.emplace(table.next, std::move(object));
  return reinterpret_cast<void*>(table.next);
}

// Gives null both for an unknown handle and for one that names another kind of object, so callers
// report STATUS_INVALID_HANDLE for either. The returned shared pointer keeps the object alive even
// if another thread closes the handle meanwhile.
template <class T>
std::shared_ptr<T> Find(void* handle) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return std::dynamic_pointer_cast<T>(it->second);
}

// Removes the handle when it is a T; the object goes with its last user.
template <class T>
bool Remove(void* handle) {
  // Declared before the lock so that it is destroyed after it: when this is the last reference,
  // the object's destructor runs with the table already unlocked.
  std::shared_ptr<CngObject> removed;
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  // A handle of the wrong kind stays in the table untouched, so closing a key with
  // BCryptDestroyHash fails and the key remains usable.
  if (it == table.objects.end() || dynamic_cast<T*>(it->second.get()) == nullptr) return false;
  removed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

// Lets a caller of the entry points be tested against failures: when TakeCallFailure reports one
// for this call name, its code becomes the returned status. Each BCrypt call asks before looking
// at its arguments, so the forced status wins over any argument error and nothing is changed.
bool Injected(const char* call, NTSTATUS* status) {
  DWORD error = 0;
  if (!TakeCallFailure(call, &error)) return false;
  *status = static_cast<NTSTATUS>(error);
  return true;
}

// Exact, case-sensitive comparison. A null text equals nothing, which lets callers pass optional
// names straight through.
bool Equal(const char16_t* text, std::u16string_view expected) {
  return text != nullptr && std::u16string_view(text) == expected;
}

// False for null and for unknown names, leaving *algorithm unset, so callers must test the result
// before using it.
bool AlgorithmOf(const char16_t* id, Algorithm* algorithm) {
  static constexpr std::pair<std::u16string_view, Algorithm> kAlgorithms[] = {{u"RSA", Algorithm::kRsa},
                                                                              {u"AES", Algorithm::kAes},
                                                                              {u"SHA1", Algorithm::kSha1},
                                                                              {u"SHA256", Algorithm::kSha256},
                                                                              {u"RNG", Algorithm::kRng}};
  for (const auto& [name, value] : kAlgorithms) {
    if (Equal(id, name)) {
      *algorithm = value;
      return true;
    }
  }
  return false;
}

// The inverse of AlgorithmOf, used for the algorithm name property of providers, keys and hashes.
const char16_t* NameOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kRsa:
      return BCRYPT_RSA_ALGORITHM;
    case Algorithm::kAes:
      return BCRYPT_AES_ALGORITHM;
    case Algorithm::kSha1:
      return BCRYPT_SHA1_ALGORITHM;
    case Algorithm::kSha256:
      return BCRYPT_SHA256_ALGORITHM;
    case Algorithm::kRng:
      return BCRYPT_RNG_ALGORITHM;
  }
  return u"";
}

bool IsHash(Algorithm a) { return a == Algorithm::kSha1 || a == Algorithm::kSha256; }

// Zero means there is no object length to report; RSA and RNG objects do not offer the property.
ULONG ObjectLengthOf(Algorithm a) {
  switch (a) {
    case Algorithm::kAes:
      return Lengths().aes.load();
    case Algorithm::kSha1:
      return Lengths().sha1.load();
    case Algorithm::kSha256:
      return Lengths().sha256.load();
    default:
      return 0;
  }
}

// Meaningful for the two hash algorithms only: whatever is not SHA-1 gets 32. Callers check IsHash
// first or hold a HashObject, which is created only after that check.
ULONG DigestLengthOf(Algorithm a) { return a == Algorithm::kSha1 ? 20 : 32; }

const EVP_MD* DigestOf(Algorithm a) { return a == Algorithm::kSha1 ? EVP_sha1() : EVP_sha256(); }

// A key or hash object buffer: none at all, or at least the object length.
NTSTATUS CheckObjectBuffer(const BYTE* buffer, ULONG size, Algorithm a) {
  // The buffer is only checked, since the state lives in the handle table. With the default AES
  // length of 654, null with 0 passes, null with 654 is an invalid parameter, and a real buffer of
  // 653 bytes is too small.
  if (buffer == nullptr && size == 0) return STATUS_SUCCESS;
  if (buffer == nullptr) return STATUS_INVALID_PARAMETER;
  return size < ObjectLengthOf(a) ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// --- property values ---

using Bytes = std::vector<BYTE>;

// Four bytes in the machine's own byte order, as a caller reading a ULONG property expects.
Bytes Word(ULONG value) {
  Bytes b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

// The terminating zero is part of the value: the name AES becomes four units, 8 bytes.
Bytes Text(const char16_t* text) {
  const size_t units = std::char_traits<char16_t>::length(text) + 1;
  Bytes b(units * sizeof(char16_t));
  std::memcpy(b.data(), text, b.size());
  return b;
}

const char16_t* ModeText(ChainingMode mode) {
  return mode == ChainingMode::kEcb ? BCRYPT_CHAIN_MODE_ECB : BCRYPT_CHAIN_MODE_CBC;
}

// The mode a UTF-16 value with its zero names, else false.
bool ModeOf(const BYTE* value, ULONG size, ChainingMode* mode) {
  // The size is in bytes and must count whole UTF-16 units including at least the zero.
  if (value == nullptr || size < 2 || size % 2 != 0) return false;
  std::u16string text(size / 2, u'\0');
  // Copied rather than cast, because a byte pointer from the caller need not be aligned for
  // char16_t.
  std::memcpy(text.data(), value, size);
  if (text.back() != u'\0') return false;
  // Only one zero is removed. A value padded with two zeros keeps one in the text, so its length
  // differs and it matches no mode.
  text.pop_back();
  if (text == BCRYPT_CHAIN_MODE_CBC) {
    *mode = ChainingMode::kCbc;
  } else if (text == BCRYPT_CHAIN_MODE_ECB) {
    *mode = ChainingMode::kEcb;
  } else {
    return false;
  }
  return true;
}

// Bytes of the modulus. Before finalising, the requested size stands in: 2048 pending bits give
// 256. The caller holds the key's mutex, since finalising sets rsa.
ULONG RsaBlockLength(const KeyObject& key) {
  if (key.rsa == nullptr) return key.pending_bits / 8;
  return static_cast<ULONG>(EVP_PKEY_get_size(key.rsa));
}

// Builds the whole value first; Answer then deals with the caller's buffer. Only mode needs the
// lock, the rest comes from the constant algorithm or the atomic lengths. A property that exists
// for another algorithm is refused just like an unknown one.
NTSTATUS ProviderProperty(ProviderObject& p, std::u16string_view name, Bytes* value) {
  if (name == BCRYPT_ALGORITHM_NAME) {
    *value = Text(NameOf(p.algorithm));
  } else if (p.algorithm == Algorithm::kAes && name == BCRYPT_BLOCK_LENGTH) {
    *value = Word(kAesBlock);
  } else if (p.algorithm == Algorithm::kAes && name == BCRYPT_CHAINING_MODE) {
    std::lock_guard lock(p.mutex);
    *value = Text(ModeText(p.mode));
  } else if ((p.algorithm == Algorithm::kAes || IsHash(p.algorithm)) && name == BCRYPT_OBJECT_LENGTH) {
    *value = Word(ObjectLengthOf(p.algorithm));
  } else if (IsHash(p.algorithm) && name == BCRYPT_HASH_LENGTH) {
    *value = Word(DigestLengthOf(p.algorithm));
  } else if (IsHash(p.algorithm) && name == BCRYPT_HASH_BLOCK_LENGTH) {
    *value = Word(kHashBlock);
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  return STATUS_SUCCESS;
}

NTSTATUS KeyProperty(KeyObject& k, std::u16string_view name, Bytes* value) {
  // Held for the whole function because the mode, chaining value and rsa can all change while the
  // key is in use.
  std::lock_guard lock(k.mutex);
  if (name == BCRYPT_ALGORITHM_NAME) {
    *value = Text(NameOf(k.algorithm));
  } else if (name == BCRYPT_BLOCK_LENGTH) {
    *value = Word(k.algorithm == Algorithm::kAes ? kAesBlock : RsaBlockLength(k));
  } else if (k.algorithm == Algorithm::kAes && name == BCRYPT_OBJECT_LENGTH) {
    *value = Word(ObjectLengthOf(k.algorithm));
  } else if (k.algorithm == Algorithm::kAes && name == BCRYPT_CHAINING_MODE) {
    *value = Text(ModeText(k.mode));
  } else if (k.algorithm == Algorithm::kAes && name == BCRYPT_INITIALIZATION_VECTOR) {
    // This is the current chaining value, not necessarily the one last set: after a CBC call
    // without an IV of at least one block it is normally the last ciphertext block.
    value->assign(k.chain, k.chain + kAesBlock);
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  return STATUS_SUCCESS;
}

// Takes no lock because it reads only the constant algorithm and the atomic lengths, so it also
// works on a finished hash.
NTSTATUS HashProperty(HashObject& h, std::u16string_view name, Bytes* value) {
  if (name == BCRYPT_ALGORITHM_NAME) {
    *value = Text(NameOf(h.algorithm));
  } else if (name == BCRYPT_OBJECT_LENGTH) {
    *value = Word(ObjectLengthOf(h.algorithm));
  } else if (name == BCRYPT_HASH_LENGTH) {
    *value = Word(DigestLengthOf(h.algorithm));
  } else if (name == BCRYPT_HASH_BLOCK_LENGTH) {
    *value = Word(kHashBlock);
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  return STATUS_SUCCESS;
}

// The two-call protocol's answer.
NTSTATUS Answer(const BYTE* value, size_t length, BYTE* output, ULONG output_size, ULONG* result) {
  *result = static_cast<ULONG>(length);
  // The length has been stored by now, so both a query with null output and a call with a short
  // buffer learn the size needed. For an 8-byte value, a 6-byte buffer gets
  // STATUS_BUFFER_TOO_SMALL, a result of 8 and no bytes written.
  if (output == nullptr) return STATUS_SUCCESS;
  if (output_size < length) return STATUS_BUFFER_TOO_SMALL;
  if (length != 0) std::memcpy(output, value, length);
  return STATUS_SUCCESS;
}

// --- RSA ---

struct BnFree {
  // BN_clear_free overwrites the number before releasing it. Private exponents and primes go
  // through this type, so a plain BN_free would leave them in the heap.
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// One deleter for several OpenSSL types; the overload chosen by pointer type calls the matching
// free function. A new type used with Owned needs its own overload here.
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

// OpenSSL allocates the number, and the returned pointer owns it. Null means the key does not have
// that part, for example a prime asked of a public key.
Bn GetBn(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
  return Bn(bn);
}

// Writes the number without leading zeros and moves *at past it. There is no bounds check: the
// caller must have sized the buffer from BN_num_bytes of the same numbers.
void AppendBigEndian(SecretBytes& out, size_t* at, const BIGNUM* bn) {
  const int n = BN_num_bytes(bn);
  BN_bn2bin(bn, out.data() + *at);
  *at += static_cast<size_t>(n);
}

// The key in CNG's RSA blob layout; false when the key lacks a part.
bool RsaBlob(EVP_PKEY* key, bool with_private, SecretBytes* blob) {
  const Bn n = GetBn(key, OSSL_PKEY_PARAM_RSA_N);
  const Bn e = GetBn(key, OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return false;
  Bn p;
  Bn q;
  // Only the primes are fetched, because the blob carries no private exponent; RsaFromBlob works
  // it out again from p, q and e.
  if (with_private) {
    p = GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    q = GetBn(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (!p || !q) return false;
  }
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = with_private ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = static_cast<ULONG>(BN_num_bits(n.get()));
  header.cbPublicExp = static_cast<ULONG>(BN_num_bytes(e.get()));
  header.cbModulus = static_cast<ULONG>(BN_num_bytes(n.get()));
  header.cbPrime1 = with_private ? static_cast<ULONG>(BN_num_bytes(p.get())) : 0;
  header.cbPrime2 = with_private ? static_cast<ULONG>(BN_num_bytes(q.get())) : 0;
  // The exact size is allocated once. A 2048-bit key with exponent 65537 and two 1024-bit primes
  // takes 24 + 3 + 256 + 128 + 128 = 539 bytes.
  SecretBytes out(sizeof header + header.cbPublicExp + header.cbModulus + header.cbPrime1 + header.cbPrime2);
  std::memcpy(out.data(), &header, sizeof header);
  size_t at = sizeof header;
  // The order is fixed by the blob layout: exponent, modulus, then the two primes. RsaFromBlob
  // walks the parts in the same order.
  AppendBigEndian(out, &at, e.get());
  AppendBigEndian(out, &at, n.get());
  if (with_private) {
    AppendBigEndian(out, &at, p.get());
    AppendBigEndian(out, &at, q.get());
  }
  *blob = std::move(out);
  return true;
}

Bn ReadBigEndian(const BYTE* data, ULONG size) { return Bn(BN_bin2bn(data, static_cast<int>(size), nullptr)); }

// A key from a CNG RSA blob; null for a blob that is not one of a sound key.
EVP_PKEY* RsaFromBlob(const BYTE* blob, ULONG size, bool want_private) {
  BCRYPT_RSAKEY_BLOB header;
  if (blob == nullptr || size < sizeof header) return nullptr;
  // Copied out because the blob need not be aligned for the header type.
  std::memcpy(&header, blob, sizeof header);
  if (header.Magic != (want_private ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC)) return nullptr;
  // Added in 64 bits, since four 32-bit lengths can wrap and make a bogus header seem to fit.
  // Prime lengths in a public blob are not counted.
  const uint64_t parts = uint64_t{header.cbPublicExp} + header.cbModulus +
                         (want_private ? uint64_t{header.cbPrime1} + header.cbPrime2 : 0);
  // The parts must fill the blob exactly; one byte too many or too few is refused. After this
  // check the reads below stay inside the blob.
  if (header.cbPublicExp == 0 || header.cbModulus == 0 || sizeof header + parts != size) return nullptr;
  if (header.BitLength < kMinRsaBits || header.BitLength > kMaxRsaBits ||
      uint64_t{header.cbModulus} * 8 < header.BitLength) {
    return nullptr;
  }
  const BYTE* at = blob + sizeof header;
  const Bn e = ReadBigEndian(at, header.cbPublicExp);
  at += header.cbPublicExp;
  const Bn n = ReadBigEndian(at, header.cbModulus);
  at += header.cbModulus;
  // The modulus may have fewer bits than the header states but not more. The exponent has to be
  // odd, as an even one has no inverse modulo the even p - 1, and an exponent of 1 would leave
  // messages unchanged.
  if (!e || !n || static_cast<ULONG>(BN_num_bits(n.get())) > header.BitLength || !BN_is_odd(e.get()) ||
      BN_is_one(e.get())) {
    return nullptr;
  }
  Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  // Declared outside the block on purpose: the builder keeps pointers to the numbers pushed into
  // it, so they must live until OSSL_PARAM_BLD_to_param has run.
  Bn p, q, d, dp, dq, qinv;
  if (want_private) {
    if (header.cbPrime1 == 0 || header.cbPrime2 == 0) return nullptr;
    p = ReadBigEndian(at, header.cbPrime1);
    at += header.cbPrime1;
    q = ReadBigEndian(at, header.cbPrime2);
    Owned<BN_CTX> ctx(BN_CTX_new());
    // A small example of the steps below: p = 11, q = 5, e = 3 give phi = 40, gcd = 2 and lambda =
    // 20, so d = 7 because 21 mod 20 is 1. Then dp = 7 mod 10 = 7 and dq = 7 mod 4 = 3.
    Bn product(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()), gcd(BN_new()), lambda(BN_new());
    d.reset(BN_new());
    dp.reset(BN_new());
    dq.reset(BN_new());
    // One test covers every allocation and both primes, so the arithmetic that follows can use the
    // pointers unchecked.
    if (!p || !q || !ctx || !product || !p1 || !q1 || !phi || !gcd || !lambda || !d || !dp || !dq) return nullptr;
    // A factor of 1 would make p - 1 or q - 1 zero, and the modular steps would divide by zero.
    if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0) return nullptr;
    // Ties the primes to the modulus: without this a blob could combine one key's modulus with
    // another's primes.
    if (BN_mul(product.get(), p.get(), q.get(), ctx.get()) != 1 || BN_cmp(product.get(), n.get()) != 0) return nullptr;
    // d = e^-1 mod lcm(p - 1, q - 1), and the CRT values.
    if (BN_sub(p1.get(), p.get(), BN_value_one()) != 1 || BN_sub(q1.get(), q.get(), BN_value_one()) != 1 ||
        BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
        BN_div(lambda.get(), nullptr, phi.get(), gcd.get(), ctx.get()) != 1 ||
        BN_mod_inverse(d.get(), e.get(), lambda.get(), ctx.get()) == nullptr ||
        BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) != 1 || BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) != 1) {
      return nullptr;
    }
    // The coefficient is the inverse of q modulo p; with p = 11 and q = 5 it is 9, as 45 mod 11 is
    // 1. There is none when p and q share a factor, as when they are equal, and the blob is
    // refused.
    qinv.reset(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.get()));
    if (!qinv) return nullptr;
    if (OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) != 1) {
      return nullptr;
    }
  }
  // Copies the pushed numbers into one parameter array for EVP_PKEY_fromdata, which builds the key
  // from it.
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, want_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  // The caller owns the key; BCryptImportKeyPair hands it to a KeyObject, whose destructor frees
  // it.
  return key;
}

// Sets the padding of an RSA operation from the flags and the OAEP information.
NTSTATUS SetRsaPadding(EVP_PKEY_CTX* ctx, ULONG flags, const void* padding_info) {
  // The 0 returned here and below is STATUS_SUCCESS. The flags must equal exactly one padding
  // value; a combination falls through to the invalid parameter return.
  if (flags == BCRYPT_PAD_NONE) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 ? 0 : STATUS_UNSUCCESSFUL;
  if (flags == BCRYPT_PAD_PKCS1) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 ? 0 : STATUS_UNSUCCESSFUL;
  }
  if (flags != BCRYPT_PAD_OAEP || padding_info == nullptr) return STATUS_INVALID_PARAMETER;
  const auto* info = static_cast<const BCRYPT_OAEP_PADDING_INFO*>(padding_info);
  const EVP_MD* md = nullptr;
  // The digest must be named; a null or other name is not supported rather than replaced by a
  // default.
  if (Equal(info->pszAlgId, BCRYPT_SHA1_ALGORITHM)) {
    md = EVP_sha1();
  } else if (Equal(info->pszAlgId, BCRYPT_SHA256_ALGORITHM)) {
    md = EVP_sha256();
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  if (info->pbLabel == nullptr && info->cbLabel != 0) return STATUS_INVALID_PARAMETER;
  // The padding mode has to come first, because OpenSSL accepts the OAEP digest only once OAEP is
  // selected. The same digest serves for the label and for MGF1.
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 || EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) != 1) {
    return STATUS_UNSUCCESSFUL;
  }
  if (info->cbLabel != 0) {
    // OpenSSL takes ownership of the label it is given and frees it later, so it gets a copy
    // instead of the caller's memory. Only when the call fails does the copy still belong to this
    // function.
    void* label = OPENSSL_memdup(info->pbLabel, info->cbLabel);
    if (label == nullptr) return STATUS_NO_MEMORY;
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(info->cbLabel)) != 1) {
      OPENSSL_free(label);
      return STATUS_UNSUCCESSFUL;
    }
  }
  return STATUS_SUCCESS;
}

// Expects the key's mutex to be held. Encryption can tell its output size beforehand, as
// ciphertext is as long as the modulus; decryption has to run in full before the plaintext length
// is known, even for a length query.
NTSTATUS RsaCrypt(KeyObject& key, bool encrypt, const BYTE* input, ULONG input_size, void* padding_info, BYTE* output,
                  ULONG output_size, ULONG* result, ULONG flags) {
  if (key.rsa == nullptr || (!encrypt && !key.has_private)) return STATUS_INVALID_PARAMETER;
  if (input == nullptr && input_size != 0) return STATUS_INVALID_PARAMETER;
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.rsa));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.rsa, nullptr));
  if (!ctx) return STATUS_NO_MEMORY;
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) return STATUS_UNSUCCESSFUL;
  // Done before the length query is answered, so bad flags or OAEP information are reported even
  // when no output buffer is given.
  if (const NTSTATUS st = SetRsaPadding(ctx.get(), flags, padding_info); st != STATUS_SUCCESS) return st;
  if (encrypt) {
    // Answered without encrypting anything; a 2048-bit key gives 256 whatever the input length.
    if (output == nullptr) {
      *result = static_cast<ULONG>(modulus);
      return STATUS_SUCCESS;
    }
    if (output_size < modulus) {
      *result = static_cast<ULONG>(modulus);
      return STATUS_BUFFER_TOO_SMALL;
    }
  }
  // No padding takes a number shorter than the modulus, as CNG does.
  const BYTE* in = input;
  size_t in_size = input_size;
  SecretBytes widened;
  if (flags == BCRYPT_PAD_NONE && input_size < modulus) {
    widened = SecretBytes(modulus);
    // The buffer starts as zeros and the input goes to its end, which keeps the big-endian value
    // the same. For a 256-byte modulus and 10 bytes of input, 246 zeros come first.
    if (input_size != 0) std::memcpy(widened.data() + (modulus - input_size), input, input_size);
    in = widened.data();
    in_size = modulus;
  }
  // A private buffer of full modulus size: OpenSSL may need that much room even for a short
  // plaintext, the caller's output is touched only on success, and the content is cleared on
  // return.
  SecretBytes out(modulus);
  // Goes in as the room available and comes back as the number of bytes produced.
  size_t length = out.size();
  const int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in, in_size)
                         : EVP_PKEY_decrypt(ctx.get(), out.data(), &length, in, in_size);
  if (ok != 1) return STATUS_INVALID_PARAMETER;
  return Answer(out.data(), length, output, output_size, result);
}

// --- AES ---

const EVP_CIPHER* AesCipher(size_t key_bytes, ChainingMode mode) {
  const bool ecb = mode == ChainingMode::kEcb;
  // Keys are created with 16, 24 or 32 bytes only, so the default case stands for 32.
  switch (key_bytes) {
    case 16:
      return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24:
      return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    default:
      return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  }
}

// Expects the key's mutex to be held, since a CBC call without an IV reads and then replaces the
// key's chaining value. All output goes to a private buffer first, so a failed call leaves both
// the caller's output and the chaining value as they were.
NTSTATUS AesCrypt(KeyObject& key, bool encrypt, const BYTE* input, ULONG input_size, BYTE* iv, ULONG iv_size,
                  BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  if ((flags & ~BCRYPT_BLOCK_PADDING) != 0 || (input == nullptr && input_size != 0)) return STATUS_INVALID_PARAMETER;
  const bool padding = (flags & BCRYPT_BLOCK_PADDING) != 0;
  const bool cbc = key.mode == ChainingMode::kCbc;
  // The IV size matters only when CBC uses it; ECB ignores the IV altogether.
  if (cbc && iv != nullptr && iv_size != kAesBlock) return STATUS_INVALID_PARAMETER;
  if (encrypt) {
    if (!padding && input_size % kAesBlock != 0) return STATUS_INVALID_BUFFER_SIZE;
    // Padding adds at least one byte, so full blocks grow by another block: 0 bytes need 16, 15
    // need 16 and 16 need 32. Without padding the size stays the same.
    const ULONG needed = padding ? (input_size / kAesBlock + 1) * kAesBlock : input_size;
    if (output == nullptr || output_size < needed) {
      *result = needed;
      return output == nullptr ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
    }
  } else if (input_size % kAesBlock != 0 || (padding && input_size == 0)) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  // Points at the value to start from and later to update: the caller's IV when one is given, in
  // which case the key's own value stays unchanged, otherwise the key's. ECB has neither.
  BYTE* chain = cbc ? (iv != nullptr ? iv : key.chain) : nullptr;
  // One block more than the input covers a full block of padding: 16 bytes of input can become 32.
  SecretBytes out(size_t{input_size} + kAesBlock);
  int written = 0;
  int last = 0;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // OpenSSL copies the starting value into its context, so the memory behind chain changes only in
  // the final step below.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), AesCipher(key.secret.size(), key.mode), nullptr, key.secret.data(), chain,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    return STATUS_UNSUCCESSFUL;
  }
  if (input_size != 0 && EVP_CipherUpdate(ctx.get(), out.data(), &written, input, static_cast<int>(input_size)) != 1) {
    return STATUS_INVALID_PARAMETER;
  }
  // When decrypting with padding, this is where the padding bytes are checked and removed, so
  // malformed padding ends here.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) return STATUS_INVALID_PARAMETER;
  const size_t length = static_cast<size_t>(written) + static_cast<size_t>(last);
  // Only decryption gets here, since encryption checked its buffer against needed above. The
  // plaintext length is exact: 32 bytes of ciphertext holding 20 bytes of text report 20.
  if (output == nullptr || output_size < length) {
    // A length query leaves the chaining value as it was.
    *result = static_cast<ULONG>(length);
    return output == nullptr ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
  }
  // The chaining value goes on from the last ciphertext block; read it before
  // the output may overwrite the input.
  BYTE next[kAesBlock];
  const bool chained = cbc && length >= kAesBlock && input_size >= kAesBlock;
  // Encryption finds the last ciphertext block at the end of its result, decryption at the end of
  // its input.
  if (chained) std::memcpy(next, encrypt ? out.data() + length - kAesBlock : input + input_size - kAesBlock, kAesBlock);
  std::memcpy(output, out.data(), length);
  *result = static_cast<ULONG>(length);
  // Feeding a long message in several unpadded calls therefore gives the same bytes as one call,
  // as long as the calls share the IV buffer or all leave it out.
  if (chained) std::memcpy(chain, next, kAesBlock);
  return STATUS_SUCCESS;
}

NTSTATUS Crypt(bool encrypt, BCRYPT_KEY_HANDLE handle, const BYTE* input, ULONG input_size, void* padding_info,
               BYTE* iv, ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) {
  // Holds the object for the whole operation. It is declared before the lock, so the mutex is
  // released before the key can be destroyed if its handle was closed meanwhile.
  const auto key = Find<KeyObject>(handle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (result == nullptr) return STATUS_INVALID_PARAMETER;
  // Calls on one key run one after another, which keeps the CBC chaining value consistent; calls
  // on different keys do not wait for each other.
  std::lock_guard lock(key->mutex);
  try {
    if (key->algorithm == Algorithm::kAes) {
      return AesCrypt(*key, encrypt, input, input_size, iv, iv_size, output, output_size, result, flags);
    }
    return RsaCrypt(*key, encrypt, input, input_size, padding_info, output, output_size, result, flags);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
}

// --- key blobs ---

// The key's blob of `type` into *blob.
NTSTATUS KeyBlob(KeyObject& key, const char16_t* type, SecretBytes* blob) {
  // A blob type that belongs to the other algorithm gives STATUS_NOT_SUPPORTED, a null or unknown
  // one STATUS_INVALID_PARAMETER; the RSA branch keeps the same split. The caller holds the key's
  // mutex.
  if (key.algorithm == Algorithm::kAes) {
    if (Equal(type, BCRYPT_KEY_DATA_BLOB)) {
      const BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1,
                                               static_cast<ULONG>(key.secret.size())};
      *blob = SecretBytes(sizeof header + key.secret.size());
      std::memcpy(blob->data(), &header, sizeof header);
      std::memcpy(blob->data() + sizeof header, key.secret.data(), key.secret.size());
      return STATUS_SUCCESS;
    }
    if (Equal(type, BCRYPT_OPAQUE_KEY_BLOB)) {
      // For a 32-byte key this is 4 + 16 + 32 = 52, and the whole blob takes 68 bytes with its
      // header.
      const ULONG data_size = static_cast<ULONG>(sizeof(ULONG) + kAesBlock + key.secret.size());
      const OpaqueHeader header{kOpaqueMagic, kOpaqueVersion, kOpaqueAes, data_size};
      *blob = SecretBytes(sizeof header + data_size);
      BYTE* at = blob->data();
      std::memcpy(at, &header, sizeof header);
      at += sizeof header;
      const ULONG mode = static_cast<ULONG>(key.mode);
      std::memcpy(at, &mode, sizeof mode);
      // The chaining value goes along with the secret, so the blob records where a CBC sequence
      // stood at export.
      std::memcpy(at + sizeof mode, key.chain, kAesBlock);
      std::memcpy(at + sizeof mode + kAesBlock, key.secret.data(), key.secret.size());
      return STATUS_SUCCESS;
    }
    return Equal(type, BCRYPT_RSAPUBLIC_BLOB) || Equal(type, BCRYPT_RSAPRIVATE_BLOB) ? STATUS_NOT_SUPPORTED
                                                                                     : STATUS_INVALID_PARAMETER;
  }
  // A generated key that has not been finalised has nothing to export.
  if (key.rsa == nullptr) return STATUS_INVALID_PARAMETER;
  const bool opaque = Equal(type, BCRYPT_OPAQUE_KEY_BLOB);
  bool with_private;
  if (Equal(type, BCRYPT_RSAPUBLIC_BLOB)) {
    with_private = false;
  } else if (Equal(type, BCRYPT_RSAPRIVATE_BLOB)) {
    if (!key.has_private) return STATUS_INVALID_PARAMETER;
    with_private = true;
  } else if (opaque) {
    // An opaque export does not fail for a public key: it holds as much as the key has, and the
    // header's kind records which.
    with_private = key.has_private;
  } else {
    return Equal(type, BCRYPT_KEY_DATA_BLOB) ? STATUS_NOT_SUPPORTED : STATUS_INVALID_PARAMETER;
  }
  SecretBytes rsa;
  if (!RsaBlob(key.rsa, with_private, &rsa)) return STATUS_UNSUCCESSFUL;
  if (!opaque) {
    *blob = std::move(rsa);
    return STATUS_SUCCESS;
  }
  const OpaqueHeader header{kOpaqueMagic, kOpaqueVersion, with_private ? kOpaqueRsaPrivate : kOpaqueRsaPublic,
                            static_cast<ULONG>(rsa.size())};
  *blob = SecretBytes(sizeof header + rsa.size());
  std::memcpy(blob->data(), &header, sizeof header);
  std::memcpy(blob->data() + sizeof header, rsa.data(), rsa.size());
  return STATUS_SUCCESS;
}

}  // namespace

// --- providers and properties ---

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, const char16_t* algorithm_id,
                                     const char16_t* implementation, ULONG flags) noexcept {
  // Left unset by Injected unless that returns true, so it must not be read otherwise.
  NTSTATUS st;
  if (Injected("BCryptOpenAlgorithmProvider", &st)) return st;
  if (algorithm == nullptr || algorithm_id == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  Algorithm a;
  if (!AlgorithmOf(algorithm_id, &a)) return STATUS_NOT_FOUND;
  // Null picks the only implementation there is; naming it explicitly works too.
  if (implementation != nullptr && !Equal(implementation, MS_PRIMITIVE_PROVIDER)) return STATUS_NOT_FOUND;
  try {
    *algorithm = Insert(std::make_shared<ProviderObject>(a));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptCloseAlgorithmProvider", &st)) return st;
  if (flags != 0) return STATUS_INVALID_PARAMETER;
  // Keys and hashes made from the provider go on working, as they copied what they needed and hold
  // no reference to it.
  return Remove<ProviderObject>(algorithm) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, const char16_t* property, BYTE* output, ULONG output_size,
                           ULONG* result, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptGetProperty", &st)) return st;
  if (property == nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
  try {
    Bytes value;
    const std::u16string_view name(property);
    // The kinds are tried in turn, and a handle matches at most one because the three classes are
    // separate final types.
    if (const auto p = Find<ProviderObject>(object)) {
      st = ProviderProperty(*p, name, &value);
    } else if (const auto k = Find<KeyObject>(object)) {
      st = KeyProperty(*k, name, &value);
    } else if (const auto h = Find<HashObject>(object)) {
      st = HashProperty(*h, name, &value);
    } else {
      return STATUS_INVALID_HANDLE;
    }
    // An unsupported property returns before Answer, so *result keeps its old value.
    if (st != STATUS_SUCCESS) return st;
    return Answer(value.data(), value.size(), output, output_size, result);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
}

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, const char16_t* property, const BYTE* input, ULONG input_size,
                           ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptSetProperty", &st)) return st;
  if (property == nullptr) return STATUS_INVALID_PARAMETER;
  try {
    const std::u16string_view name(property);
    if (const auto p = Find<ProviderObject>(object)) {
      // The chaining mode of an AES provider is the only provider property that can be set.
      if (p->algorithm != Algorithm::kAes || name != BCRYPT_CHAINING_MODE) return STATUS_NOT_SUPPORTED;
      ChainingMode mode;
      if (!ModeOf(input, input_size, &mode)) return STATUS_INVALID_PARAMETER;
      // Taken only after the value has been parsed, so an invalid mode changes nothing.
      std::lock_guard lock(p->mutex);
      p->mode = mode;
      return STATUS_SUCCESS;
    }
    const auto k = Find<KeyObject>(object);
    // A hash handle is a valid object without settable properties, so it is told apart from a
    // handle that names nothing.
    if (!k) return Find<HashObject>(object) ? STATUS_NOT_SUPPORTED : STATUS_INVALID_HANDLE;
    if (k->algorithm != Algorithm::kAes) return STATUS_NOT_SUPPORTED;
    std::lock_guard lock(k->mutex);
    if (name == BCRYPT_CHAINING_MODE) {
      ChainingMode mode;
      if (!ModeOf(input, input_size, &mode)) return STATUS_INVALID_PARAMETER;
      // The chaining value is kept when the mode changes, so switching to ECB and back resumes CBC
      // where it was.
      k->mode = mode;
      return STATUS_SUCCESS;
    }
    if (name == BCRYPT_INITIALIZATION_VECTOR) {
      if (input == nullptr || input_size != kAesBlock) return STATUS_INVALID_PARAMETER;
      // Starts a new CBC sequence for calls that pass no IV of their own.
      std::memcpy(k->chain, input, kAesBlock);
      return STATUS_SUCCESS;
    }
    return STATUS_NOT_SUPPORTED;
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
}

// --- keys ---

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, BYTE* key_object,
                                    ULONG key_object_size, const BYTE* secret, ULONG secret_size,
                                    ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptGenerateSymmetricKey", &st)) return st;
  const auto provider = Find<ProviderObject>(algorithm);
  if (!provider) return STATUS_INVALID_HANDLE;
  if (provider->algorithm != Algorithm::kAes) return STATUS_NOT_SUPPORTED;
  if (key == nullptr || flags != 0 || secret == nullptr ||
      (secret_size != 16 && secret_size != 24 && secret_size != 32)) {
    return STATUS_INVALID_PARAMETER;
  }
  // key_object is checked for size but never written to or kept.
  if (const NTSTATUS object_st = CheckObjectBuffer(key_object, key_object_size, Algorithm::kAes); object_st != 0) {
    return object_st;
  }
  try {
    auto made = std::make_shared<KeyObject>(Algorithm::kAes);
    // The key has its own copy, so the caller may clear or reuse its buffer as soon as the call
    // returns.
    made->secret = SecretBytes(secret, secret_size);
    {
      // A short scope: the provider is locked only while its mode is read, not while the table is
      // changed.
      std::lock_guard lock(provider->mutex);
      made->mode = provider->mode;
    }
    *key = Insert(std::move(made));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptGenerateKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, ULONG bits, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptGenerateKeyPair", &st)) return st;
  const auto provider = Find<ProviderObject>(algorithm);
  if (!provider) return STATUS_INVALID_HANDLE;
  if (provider->algorithm != Algorithm::kRsa) return STATUS_NOT_SUPPORTED;
  // Sizes go in steps of 64 bits from 512 to 16384: 1024 passes, while 1000 leaves a remainder of
  // 40 and is refused.
  if (key == nullptr || flags != 0 || bits < kMinRsaBits || bits > kMaxRsaBits || bits % 64 != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  try {
    auto made = std::make_shared<KeyObject>(Algorithm::kRsa);
    // Only the size is recorded. The slow generation happens in BCryptFinalizeKeyPair, and until
    // then the key can report properties but not encrypt or be exported.
    made->pending_bits = bits;
    *key = Insert(std::move(made));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE handle, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptFinalizeKeyPair", &st)) return st;
  const auto key = Find<KeyObject>(handle);
  if (!key) return STATUS_INVALID_HANDLE;
  std::lock_guard lock(key->mutex);
  // A non-null rsa means the key is finalised or imported already; a second call is refused, so
  // the pair can't be replaced under a handle in use.
  if (flags != 0 || key->algorithm != Algorithm::kRsa || key->rsa != nullptr) return STATUS_INVALID_PARAMETER;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  // Runs with the key locked, so other calls on this key wait until the pair exists. On failure
  // rsa stays null, and the caller may finalise again.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(key->pending_bits)) != 1 ||
      EVP_PKEY_generate(ctx.get(), &made) != 1) {
    return STATUS_UNSUCCESSFUL;
  }
  key->rsa = made;
  key->has_private = true;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptImportKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE import_key, const char16_t* blob_type,
                             BCRYPT_KEY_HANDLE* key, const BYTE* input, ULONG input_size, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptImportKeyPair", &st)) return st;
  const auto provider = Find<ProviderObject>(algorithm);
  if (!provider) return STATUS_INVALID_HANDLE;
  if (provider->algorithm != Algorithm::kRsa || import_key != nullptr) return STATUS_NOT_SUPPORTED;
  if (key == nullptr || flags != 0 || input == nullptr) return STATUS_INVALID_PARAMETER;
  const BYTE* blob = input;
  ULONG blob_size = input_size;
  bool want_private;
  if (Equal(blob_type, BCRYPT_RSAPUBLIC_BLOB)) {
    want_private = false;
  } else if (Equal(blob_type, BCRYPT_RSAPRIVATE_BLOB)) {
    want_private = true;
  } else if (Equal(blob_type, BCRYPT_OPAQUE_KEY_BLOB)) {
    OpaqueHeader header;
    // Has to come before the size comparison below, where a shorter input would make the unsigned
    // subtraction wrap.
    if (input_size < sizeof header) return STATUS_INVALID_PARAMETER;
    std::memcpy(&header, input, sizeof header);
    if (header.magic != kOpaqueMagic || header.version != kOpaqueVersion ||
        (header.kind != kOpaqueRsaPublic && header.kind != kOpaqueRsaPrivate) ||
        header.data_size != input_size - sizeof header) {
      return STATUS_INVALID_PARAMETER;
    }
    want_private = header.kind == kOpaqueRsaPrivate;
    // Behind the opaque header lies an ordinary RSA blob, so from here on both forms take the same
    // path.
    blob = input + sizeof header;
    blob_size = header.data_size;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  try {
    // RsaFromBlob checks the blob's own magic as well, so an opaque header that claims a private
    // key around a public blob is refused.
    EVP_PKEY* imported = RsaFromBlob(blob, blob_size, want_private);
    if (imported == nullptr) return STATUS_INVALID_PARAMETER;
    auto made = std::make_shared<KeyObject>(Algorithm::kRsa);
    made->rsa = imported;
    made->has_private = want_private;
    *key = Insert(std::move(made));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDuplicateKey(BCRYPT_KEY_HANDLE handle, BCRYPT_KEY_HANDLE* copy, BYTE* key_object, ULONG key_object_size,
                            ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptDuplicateKey", &st)) return st;
  const auto key = Find<KeyObject>(handle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (copy == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  // RSA keys take no object buffer, so the buffer arguments are looked at only for AES.
  if (key->algorithm == Algorithm::kAes) {
    if (const NTSTATUS object_st = CheckObjectBuffer(key_object, key_object_size, Algorithm::kAes); object_st != 0) {
      return object_st;
    }
  }
  try {
    auto made = std::make_shared<KeyObject>(key->algorithm);
    // Only the source needs locking: nobody else can reach the new key before Insert puts it in
    // the table.
    std::lock_guard lock(key->mutex);
    if (key->algorithm == Algorithm::kAes) {
      made->secret = SecretBytes(key->secret);
      made->mode = key->mode;
      // The copy starts at the same point of the CBC sequence, but from then on the two chaining
      // values advance separately.
      std::memcpy(made->chain, key->chain, kAesBlock);
    } else {
      if (key->rsa == nullptr) return STATUS_INVALID_PARAMETER;
      // The duplicate shares the OpenSSL key and needs its own reference, because both destructors
      // free one. It is taken before made->rsa is set, so a failure here leaves the duplicate with
      // nothing to free.
      if (EVP_PKEY_up_ref(key->rsa) != 1) return STATUS_UNSUCCESSFUL;
      made->rsa = key->rsa;
      made->has_private = key->has_private;
    }
    *copy = Insert(std::move(made));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key) noexcept {
  NTSTATUS st;
  if (Injected("BCryptDestroyKey", &st)) return st;
  // Only the handle goes at once. A call already running on another thread keeps the key alive,
  // and the secret is cleared when that call ends.
  return Remove<KeyObject>(key) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                       ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptEncrypt", &st)) return st;
  return Crypt(true, key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, const BYTE* input, ULONG input_size, void* padding_info, BYTE* iv,
                       ULONG iv_size, BYTE* output, ULONG output_size, ULONG* result, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptDecrypt", &st)) return st;
  return Crypt(false, key, input, input_size, padding_info, iv, iv_size, output, output_size, result, flags);
}

NTSTATUS BCryptExportKey(BCRYPT_KEY_HANDLE handle, BCRYPT_KEY_HANDLE export_key, const char16_t* blob_type,
                         BYTE* output, ULONG output_size, ULONG* result, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptExportKey", &st)) return st;
  const auto key = Find<KeyObject>(handle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (export_key != nullptr) return STATUS_NOT_SUPPORTED;
  if (result == nullptr || flags != 0 || blob_type == nullptr) return STATUS_INVALID_PARAMETER;
  try {
    // Keeps the mode, chaining value and secret of an opaque blob from one moment, even if another
    // thread is encrypting.
    std::lock_guard lock(key->mutex);
    SecretBytes blob;
    // The blob is built in full even for a length query; its buffer is cleared when the function
    // returns.
    if (const NTSTATUS blob_st = KeyBlob(*key, blob_type, &blob); blob_st != STATUS_SUCCESS) return blob_st;
    return Answer(blob.data(), blob.size(), output, output_size, result);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
}

// --- hashes and random bytes ---

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, BYTE* hash_object,
                          ULONG hash_object_size, const BYTE* secret, ULONG secret_size, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptCreateHash", &st)) return st;
  const auto provider = Find<ProviderObject>(algorithm);
  if (!provider) return STATUS_INVALID_HANDLE;
  if (!IsHash(provider->algorithm)) return STATUS_NOT_SUPPORTED;
  // Keyed hashing is not offered, so a secret of any kind is refused.
  if (hash == nullptr || flags != 0 || secret != nullptr || secret_size != 0) return STATUS_INVALID_PARAMETER;
  if (const NTSTATUS object_st = CheckObjectBuffer(hash_object, hash_object_size, provider->algorithm);
      object_st != 0) {
    return object_st;
  }
  try {
    auto made = std::make_shared<HashObject>(provider->algorithm);
    // Stored in the object straight away, so its destructor frees the context on the early returns
    // below.
    made->context = EVP_MD_CTX_new();
    if (made->context == nullptr) return STATUS_NO_MEMORY;
    if (EVP_DigestInit_ex(made->context, DigestOf(made->algorithm), nullptr) != 1) return STATUS_UNSUCCESSFUL;
    *hash = Insert(std::move(made));
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE handle, const BYTE* input, ULONG input_size, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptHashData", &st)) return st;
  const auto hash = Find<HashObject>(handle);
  if (!hash) return STATUS_INVALID_HANDLE;
  if (flags != 0 || (input == nullptr && input_size != 0)) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(hash->mutex);
  // After BCryptFinishHash the digest context is closed and can't take more input.
  if (hash->finished) return STATUS_INVALID_PARAMETER;
  // Empty input succeeds without reaching OpenSSL and leaves the digest unchanged.
  if (input_size != 0 && EVP_DigestUpdate(hash->context, input, input_size) != 1) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE handle, BYTE* output, ULONG output_size, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptFinishHash", &st)) return st;
  const auto hash = Find<HashObject>(handle);
  if (!hash) return STATUS_INVALID_HANDLE;
  // The size must match exactly, 20 bytes for SHA-1 and 32 for SHA-256; a larger buffer is refused
  // too. This is tested before finished is set, so the caller can try again with the right size.
  if (flags != 0 || output == nullptr || output_size != DigestLengthOf(hash->algorithm)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::lock_guard lock(hash->mutex);
  if (hash->finished) return STATUS_INVALID_PARAMETER;
  // Set before the final step, so the hash counts as finished even if OpenSSL reports a failure.
  hash->finished = true;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(hash->context, output, &length) == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) noexcept {
  NTSTATUS st;
  if (Injected("BCryptDestroyHash", &st)) return st;
  // Works at any stage, whether or not the hash was finished.
  return Remove<HashObject>(hash) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, BYTE* buffer, ULONG buffer_size, ULONG flags) noexcept {
  NTSTATUS st;
  if (Injected("BCryptGenRandom", &st)) return st;
  // With this flag the system source is used and no provider may be named; without it the handle
  // must be an open RNG provider. A null handle without the flag is therefore an invalid handle.
  if (flags == BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
    if (algorithm != nullptr) return STATUS_INVALID_PARAMETER;
  } else {
    const auto provider = Find<ProviderObject>(algorithm);
    if (!provider || provider->algorithm != Algorithm::kRng) return STATUS_INVALID_HANDLE;
    if (flags != 0) return STATUS_INVALID_PARAMETER;
  }
  if (buffer == nullptr && buffer_size != 0) return STATUS_INVALID_PARAMETER;
  for (ULONG done = 0; done < buffer_size;) {
    // RAND_bytes takes its count as an int, so a large request is split into parts of at most 2^30
    // bytes: 0x50000000 becomes 0x40000000 and then 0x10000000. If a later part fails, the earlier
    // ones stay filled.
    const ULONG part = std::min<ULONG>(buffer_size - done, 0x40000000);
    if (RAND_bytes(buffer + done, static_cast<int>(part)) != 1) return STATUS_UNSUCCESSFUL;
    done += part;
  }
  return STATUS_SUCCESS;
}

// Takes effect at once for the reported property and for later buffer checks; existing keys and
// hashes are unaffected because they don't use the caller's buffer. Unknown names, RSA and RNG are
// ignored.
void SetCngObjectLength(const char16_t* algorithm_id, ULONG bytes) noexcept {
  Algorithm a;
  if (!AlgorithmOf(algorithm_id, &a)) return;
  switch (a) {
    case Algorithm::kAes:
      Lengths().aes.store(bytes);
      break;
    case Algorithm::kSha1:
      Lengths().sha1.store(bytes);
      break;
    case Algorithm::kSha256:
      Lengths().sha256.store(bytes);
      break;
    default:
      break;
  }
}

void ResetCngObjectLengths() noexcept {
  // A fresh object supplies the initial values, so the default numbers stand in one place only.
  // The three stores are separate, and a reader in between may see a mix of old and new lengths.
  const ObjectLengths defaults;
  Lengths().aes.store(defaults.aes.load());
  Lengths().sha1.store(defaults.sha1.load());
  Lengths().sha256.store(defaults.sha256.load());
}

}  // namespace win32
