/*
 * Turns caller bytes into self-describing encrypted blobs and back, with a key that is derived for
 * each call and not stored. Both directions take the same path: check the arguments, settle the
 * scope, fetch the user's SID if the scope needs it, load the machine key, derive the blob key,
 * run AES-GCM. Protecting draws the nonce and writes the header, while unprotecting reads both
 * back from the blob, so the header must hold what the derivation needs besides the SID, the
 * entropy and the machine key. The only state shared between calls is the key folder's path,
 * guarded by a mutex, and the key file inside it. Output fields are set last, after encryption or
 * tag verification has succeeded.
 */
#include "win32/security/dpapi.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "win32/processes/handles.h"
#include "win32/security/acl.h"
#include "win32/security/secure_memory.h"
#include "win32/security/sid.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr DWORD kAccessDenied = 5;
// What OpenThreadToken reports when the thread is not impersonating; ThreadUserSid takes it as the
// cue to use the process token.
constexpr DWORD kNoToken = 1008;

constexpr size_t kMachineKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr uint32_t kBlobVersion = 1;
// These values are stored in blobs and fed into the key derivation, so renumbering them would make
// existing blobs undecryptable.
enum Scope : uint32_t { kUserScope = 0, kMachineScope = 1 };

// The blob's header, also the authenticated data of its ciphertext.
struct BlobHeader {
  uint32_t version;
  uint32_t scope;
  uint8_t nonce[kNonceSize];
};
// The struct is copied into blobs and authenticated as raw bytes, so it must have no padding: 4 +
// 4 + 12 = 20.
static_assert(sizeof(BlobHeader) == 20);

// Part of the derivation input, terminator included; changing it changes the derived keys, and
// older blobs would then fail their tag check.
constexpr char kKdfLabel[] = "ztr data protection v1";

// A fixed-size secret on the stack, cleared when it goes.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};
  ~Secret() { SecureZeroMemory(bytes.data(), N); }
  uint8_t* data() { return bytes.data(); }
};

struct KeyFolder {
  std::mutex mutex;
  std::string folder;
};

KeyFolder& Folder() {
  static KeyFolder* state = new KeyFolder;  // calls may run while statics are destroyed
  return *state;
}

// Sets the last error and returns kFalse, so a failing path can end in a single return statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

// --- the machine key file ---

// The key from an open file that only the service's user can read or write.
DWORD ReadKeyFile(int fd, uint8_t* key) {
  struct stat st {};
  // The checks run on the open descriptor, not on the path, so they describe the very file that is
  // read below even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size != static_cast<off_t>(kMachineKeySize)) {
    return kAccessDenied;
  }
  size_t done = 0;
  while (done < kMachineKeySize) {
    const ssize_t n = read(fd, key + done, kMachineKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after the size check; a
    // partial key is never accepted.
    if (n <= 0) return kAccessDenied;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Loops because write may take fewer bytes than asked or be interrupted by a signal.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes the new directory entry durable; without it a crash could lose the key's name although its
// bytes were synced. It is best effort: failures are ignored, since the key file is already
// usable.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Makes the key file, complete or not at all: written and synced under a
// private name, then linked to its name, which fails when it exists (another
// process made it first, which is no error). 0 or 5.
DWORD CreateKeyFile(const std::string& folder, const std::string& path) {
  // The temporary file sits in the key folder itself because a hard link cannot cross file
  // systems. mkostemp replaces the X characters in place, so temp then holds the real name.
  std::string temp = folder + "/.dpapi.key.XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return kAccessDenied;
  Secret<kMachineKeySize> key;
  // The order matters: the mode is restricted before key bytes go in, and the sync comes last so
  // that the link below never publishes unsynced contents.
  const bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && RAND_priv_bytes(key.data(), kMachineKeySize) == 1 &&
                       WriteAll(fd, key.data(), kMachineKeySize) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  // errno is read only when link itself has just failed. With EEXIST the key generated here is
  // dropped, and LoadMachineKey reads the one already in place.
  const bool linked = written && closed && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Removes only the private name; after a successful link the file lives on under its final name.
  unlink(temp.c_str());
  if (!linked) return kAccessDenied;
  SyncFolder(folder);
  return 0;
}

// Reads the key from the file even when this call has just created it, so processes racing on
// first use end up with the same key. Normally the first attempt finds no file and creates it, and
// the second opens it.
DWORD LoadMachineKey(uint8_t* key) {
  std::string folder;
  {
    // The path is copied under the lock so that the file work runs without holding it.
    KeyFolder& state = Folder();
    std::lock_guard lock(state.mutex);
    folder = state.folder;
  }
  if (folder.empty()) return kAccessDenied;
  const std::string path = folder + "/" + kDpapiKeyFileName;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link; that error is
    // not ENOENT, so the call ends with error 5 and creates nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const DWORD rc = ReadKeyFile(fd, key);
      close(fd);
      return rc;
    }
    if (errno != ENOENT) return kAccessDenied;
    if (const DWORD rc = CreateKeyFile(folder, path); rc != 0) return rc;
  }
  return kAccessDenied;
}

// --- scope and keys ---

// The SID of the calling thread's user: its impersonation token, else the
// process's.
DWORD ThreadUserSid(std::vector<uint8_t>* sid) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, kTrue, &token)) {
    const DWORD error = GetLastError();
    // Only a missing impersonation token falls back to the process. Another error is returned, as
    // the blob would otherwise be bound to the wrong user.
    if (error != kNoToken) return error;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  }
  // Holds the TOKEN_USER and the SID its pointer refers to, hence the room for the largest SID and
  // the alignment for the pointer.
  alignas(8) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD needed = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  // Saved before CloseHandle, which may change the last error.
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(token);
  if (!ok) return error;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  const auto* bytes = static_cast<const uint8_t*>(user);
  sid->assign(bytes, bytes + GetLengthSid(user));
  return 0;
}

// HKDF-SHA-256 of the machine key, salted with the nonce, for the scope, the
// SID and the entropy (hashed, so any length fits).
bool DeriveKey(const uint8_t* machine_key, const BlobHeader& header, const std::vector<uint8_t>& sid,
               const DATA_BLOB* entropy, uint8_t* out) {
  Secret<32> entropy_digest;
  const uint8_t* entropy_bytes = entropy != nullptr ? entropy->pbData : nullptr;
  const size_t entropy_size = entropy != nullptr ? entropy->cbData : 0;
  unsigned int digest_size = 0;
  // Absent entropy and entropy of size 0 both hash zero bytes, so they give the same key and are
  // interchangeable between protect and unprotect.
  if (EVP_Digest(entropy_size != 0 ? entropy_bytes : reinterpret_cast<const uint8_t*>(""), entropy_size,
                 entropy_digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  // The layout is label, scope, SID length, SID, entropy digest. For machine scope the SID is
  // empty: 23 + 4 + 4 + 0 + 32 = 63 bytes. The length before the SID keeps the variable part
  // unambiguous. The integers go in as they lie in memory, so the order and widths here are part
  // of the blob format.
  std::vector<uint8_t> info(kKdfLabel, kKdfLabel + sizeof kKdfLabel);
  const uint32_t sid_size = static_cast<uint32_t>(sid.size());
  info.insert(info.end(), reinterpret_cast<const uint8_t*>(&header.scope),
              reinterpret_cast<const uint8_t*>(&header.scope) + sizeof header.scope);
  info.insert(info.end(), reinterpret_cast<const uint8_t*>(&sid_size),
              reinterpret_cast<const uint8_t*>(&sid_size) + sizeof sid_size);
  info.insert(info.end(), sid.begin(), sid.end());
  info.insert(info.end(), entropy_digest.bytes.begin(), entropy_digest.bytes.end());

  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // is harmless.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(machine_key), kMachineKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(header.nonce), kNonceSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Writes 32 bytes, the AES-256 key size, so `out` must have room for them.
  const bool ok = EVP_KDF_derive(ctx, out, 32, params) == 1;
  EVP_KDF_CTX_free(ctx);
  SecureZeroMemory(info.data(), info.size());
  return ok;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-256-GCM over `size` bytes into `out`, the header as authenticated data.
// Encryption writes the tag, decryption checks it.
bool Gcm(bool encrypt, const uint8_t* key, const BlobHeader& header, const uint8_t* in, size_t size, uint8_t* out,
         uint8_t* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The cipher is chosen first, then the nonce length, then key and nonce together, because the
  // length must be known before the nonce is read. The size limit exists because EVP_CipherUpdate
  // takes an int. The update with a null output feeds the header as authenticated data only.
  if (!ctx || size > 0x7FFFFFFF ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, header.nonce, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(&header), sizeof header) != 1) {
    return false;
  }
  if (size != 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1) return false;
  // The expected tag must be in place before the final call, which does the comparison. Until then
  // `out` holds unverified plaintext, so callers wipe and discard it when this function fails.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &n) != 1) return false;
  // The tag exists only after the final call, so encryption fetches it here.
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

// A null blob passes because entropy is optional; the callers reject a null data_in themselves. A
// null pointer is allowed only with size 0.
bool ValidBlob(const DATA_BLOB* blob) { return blob == nullptr || blob->cbData == 0 || blob->pbData != nullptr; }

// Dereferences `data`, so it must run after the argument checks; rejected calls are therefore not
// logged.
void LogBlobCall(const char* call, const DATA_BLOB* data, const DATA_BLOB* entropy, DWORD flags) {
  if (!IsCallLogActive()) return;
  char entry[128];
  std::snprintf(entry, sizeof entry, "%s data=%u entropy=%u flags=0x%x", call, data->cbData,
                entropy != nullptr ? entropy->cbData : 0u, flags);
  LogCall(entry);
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* data_in, const char16_t*, DATA_BLOB* entropy, void* reserved,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* data_out) noexcept {
  if (FailOnDemand("CryptProtectData")) return kFalse;
  constexpr DWORD kKnown = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_AUDIT;
  // The size limit leaves room for header and tag, 36 bytes, so the whole blob stays within
  // 0x7FFFFFFF and fits both the DWORD length and Gcm's int.
  if (data_in == nullptr || data_out == nullptr || reserved != nullptr || (flags & ~kKnown) != 0 ||
      !ValidBlob(data_in) || !ValidBlob(entropy) || data_in->cbData > 0x7FFFFFFF - sizeof(BlobHeader) - kTagSize) {
    return Fail(kErrorInvalidParameter);
  }
  LogBlobCall("CryptProtectData", data_in, entropy, flags);
  // The vectors and strings used below can throw, and an exception leaving a noexcept function
  // would end the process.
  try {
    BlobHeader header{};
    header.version = kBlobVersion;
    header.scope = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0 ? kMachineScope : kUserScope;
    std::vector<uint8_t> sid;
    if (header.scope == kUserScope) {
      if (const DWORD error = ThreadUserSid(&sid); error != 0) return Fail(error);
    }
    Secret<kMachineKeySize> machine_key;
    if (const DWORD error = LoadMachineKey(machine_key.data()); error != 0) return Fail(error);
    Secret<32> key;
    // The nonce must be drawn before the derivation, which uses it as salt; a fresh nonce also
    // gives each blob its own key.
    if (RAND_bytes(header.nonce, kNonceSize) != 1 || !DeriveKey(machine_key.data(), header, sid, entropy, key.data())) {
      return Fail(kAccessDenied);
    }
    // Header, ciphertext, tag: 100 bytes of data make 20 + 100 + 16 = 136.
    const size_t size = sizeof header + data_in->cbData + kTagSize;
    auto* out = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, size));
    if (out == nullptr) return Fail(kErrorNotEnoughMemory);
    std::memcpy(out, &header, sizeof header);
    if (!Gcm(true, key.data(), header, data_in->pbData, data_in->cbData, out + sizeof header,
             out + sizeof header + data_in->cbData)) {
      SecureZeroMemory(out, size);
      LocalFree(out);
      return Fail(kAccessDenied);
    }
    data_out->cbData = static_cast<DWORD>(size);
    data_out->pbData = out;
    return kTrue;
  } catch (const std::bad_alloc&) {
    return Fail(kErrorNotEnoughMemory);
  }
}

BOOL CryptUnprotectData(DATA_BLOB* data_in, char16_t** description, DATA_BLOB* entropy, void* reserved,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* data_out) noexcept {
  if (FailOnDemand("CryptUnprotectData")) return kFalse;
  constexpr DWORD kKnown =
      CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_AUDIT | CRYPTPROTECT_VERIFY_PROTECTION;
  if (data_in == nullptr || data_out == nullptr || reserved != nullptr || (flags & ~kKnown) != 0 ||
      !ValidBlob(data_in) || !ValidBlob(entropy)) {
    return Fail(kErrorInvalidParameter);
  }
  LogBlobCall("CryptUnprotectData", data_in, entropy, flags);
  try {
    BlobHeader header;
    // Guards the header copy and the subtraction below: 36 bytes is a valid blob of empty data, 35
    // would wrap around.
    if (data_in->cbData < sizeof header + kTagSize) return Fail(kErrorInvalidData);
    std::memcpy(&header, data_in->pbData, sizeof header);
    // The header is not yet authenticated here. A changed scope or nonce that gets past this check
    // alters both the derived key and the authenticated data, so the tag check rejects it.
    if (header.version != kBlobVersion || (header.scope != kUserScope && header.scope != kMachineScope)) {
      return Fail(kErrorInvalidData);
    }
    std::vector<uint8_t> sid;
    // The blob's own scope decides, not the caller's CRYPTPROTECT_LOCAL_MACHINE flag, which is
    // accepted and logged but otherwise has no effect here.
    if (header.scope == kUserScope) {
      if (const DWORD error = ThreadUserSid(&sid); error != 0) return Fail(error);
    }
    Secret<kMachineKeySize> machine_key;
    if (const DWORD error = LoadMachineKey(machine_key.data()); error != 0) return Fail(error);
    Secret<32> key;
    if (!DeriveKey(machine_key.data(), header, sid, entropy, key.data())) return Fail(kAccessDenied);
    // The reverse of the sum in CryptProtectData: a blob of 136 bytes holds 100 bytes of data.
    const size_t size = data_in->cbData - sizeof header - kTagSize;
    uint8_t tag[kTagSize];
    std::memcpy(tag, data_in->pbData + sizeof header + size, kTagSize);
    auto* out = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, size));
    if (out == nullptr) return Fail(kErrorNotEnoughMemory);
    if (!Gcm(false, key.data(), header, data_in->pbData + sizeof header, size, out, tag)) {
      SecureZeroMemory(out, size);
      LocalFree(out);
      return Fail(kErrorInvalidData);
    }
    if (description != nullptr) {
      *description = static_cast<char16_t*>(LocalAlloc(LMEM_ZEROINIT, sizeof(char16_t)));
      // The plaintext is already decrypted at this point, so it is wiped before the call fails.
      if (*description == nullptr) {
        SecureZeroMemory(out, size);
        LocalFree(out);
        return Fail(kErrorNotEnoughMemory);
      }
    }
    data_out->cbData = static_cast<DWORD>(size);
    data_out->pbData = out;
    return kTrue;
  } catch (const std::bad_alloc&) {
    return Fail(kErrorNotEnoughMemory);
  }
}

// Takes effect with the next key load, as the path is looked up on each call; a load already under
// way keeps the copy it took.
void SetDpapiKeyFolder(std::string folder) {
  KeyFolder& state = Folder();
  std::lock_guard lock(state.mutex);
  state.folder = std::move(folder);
}

std::string GetDpapiKeyFolder() {
  KeyFolder& state = Folder();
  std::lock_guard lock(state.mutex);
  return state.folder;
}

// The previous folder is read in the initialiser, before the body replaces it. The setting is
// process-wide, so other threads see it too, and overlapping instances must end in reverse order
// for the original folder to return.
ScopedDpapiKeyFolder::ScopedDpapiKeyFolder(std::string folder) : m_previous(GetDpapiKeyFolder()) {
  SetDpapiKeyFolder(std::move(folder));
}

ScopedDpapiKeyFolder::~ScopedDpapiKeyFolder() { SetDpapiKeyFolder(std::move(m_previous)); }

}  // namespace win32
