#include "win32/security/certificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "win32/security/certificates_internal.h"
#include "win32/security/identity_internal.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;

struct Holder {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  std::vector<BYTE> encoded;
  std::vector<BYTE> serial;
  std::vector<BYTE> issuer;
  std::vector<BYTE> subject;
  std::string key_algorithm;
  std::vector<BYTE> public_key;
};

struct Store {
  std::vector<PCCERT_CONTEXT> certificates;  // owned
};

struct Contexts {
  std::mutex mutex;
  std::map<const CERT_CONTEXT*, std::unique_ptr<Holder>> live;
  std::map<HCERTSTORE, std::unique_ptr<Store>> stores;
};

Contexts& TheContexts() {
  static Contexts* contexts = new Contexts;
  return *contexts;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

bool ToFileTime(const ASN1_TIME* time, FILETIME* out) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  const int64_t seconds = static_cast<int64_t>(timegm(&tm)) + kUnixEpochSeconds;
  *out = Uint64ToFileTime(seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 10'000'000ull);
  return true;
}

template <class T, int (*Encode)(const T*, unsigned char**)>
bool EncodeInto(const T* value, std::vector<BYTE>* out) {
  const int length = Encode(value, nullptr);
  if (length <= 0) return false;
  out->resize(static_cast<size_t>(length));
  unsigned char* p = out->data();
  return Encode(value, &p) == length;
}

int EncodeName(const X509_NAME* name, unsigned char** out) { return i2d_X509_NAME(name, out); }

CRYPT_DATA_BLOB Blob(std::vector<BYTE>& bytes) { return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()}; }

bool ReadPublicKey(X509* cert, Holder* holder) {
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* bytes = nullptr;
  int length = 0;
  if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, &bytes, &length, nullptr, key) != 1) return false;
  char oid[128];
  const int written = OBJ_obj2txt(oid, sizeof(oid), algorithm, 1);
  if (written <= 0 || written >= static_cast<int>(sizeof(oid))) return false;
  holder->key_algorithm.assign(oid, static_cast<size_t>(written));
  if (bytes != nullptr && length > 0) holder->public_key.assign(bytes, bytes + length);
  return true;
}

std::unique_ptr<X509, X509Free> DecodeContext(PCCERT_CONTEXT context) {
  const unsigned char* p = context->pbCertEncoded;
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
}

bool IsLiveLocked(Contexts& c, PCCERT_CONTEXT context) { return c.live.count(context) != 0; }

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD size) noexcept {
  if (FailOnDemand("CertCreateCertificateContext")) return nullptr;
  if ((encoding & X509_ASN_ENCODING) == 0) {
    SetLastError(kErrorInvalidArg);
    return nullptr;
  }
  if (encoded == nullptr || size == 0 || size > 0x7FFFFFFF) {
    SetLastError(kCryptErrorAsn1BadTag);
    return nullptr;
  }
  try {
    const unsigned char* p = encoded;
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (cert == nullptr || p != encoded + size) {
      SetLastError(kCryptErrorAsn1BadTag);
      return nullptr;
    }
    auto holder = std::make_unique<Holder>();
    holder->encoded.assign(encoded, encoded + size);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    if (serial != nullptr) holder->serial.assign(serial->data, serial->data + serial->length);
    if (!EncodeInto<X509_NAME, &EncodeName>(X509_get_issuer_name(cert.get()), &holder->issuer) ||
        !EncodeInto<X509_NAME, &EncodeName>(X509_get_subject_name(cert.get()), &holder->subject) ||
        !ToFileTime(X509_get0_notBefore(cert.get()), &holder->info.NotBefore) ||
        !ToFileTime(X509_get0_notAfter(cert.get()), &holder->info.NotAfter) || !ReadPublicKey(cert.get(), holder.get())) {
      SetLastError(kCryptErrorAsn1BadTag);
      return nullptr;
    }
    holder->info.dwVersion = static_cast<DWORD>(X509_get_version(cert.get()));
    holder->info.SerialNumber = Blob(holder->serial);
    holder->info.Issuer = Blob(holder->issuer);
    holder->info.Subject = Blob(holder->subject);
    holder->info.SubjectPublicKeyInfo.Algorithm.pszObjId = holder->key_algorithm.data();
    holder->info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(holder->public_key.size()),
                                                   holder->public_key.data(), 0};
    holder->context.dwCertEncodingType = encoding;
    holder->context.pbCertEncoded = holder->encoded.data();
    holder->context.cbCertEncoded = size;
    holder->context.pCertInfo = &holder->info;
    const CERT_CONTEXT* context = &holder->context;
    Contexts& c = TheContexts();
    std::lock_guard lock(c.mutex);
    c.live.emplace(context, std::move(holder));
    return context;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) noexcept {
  if (context == nullptr) return kTrue;
  std::unique_ptr<Holder> freed;
  Contexts& c = TheContexts();
  std::lock_guard lock(c.mutex);
  auto found = c.live.find(context);
  if (found == c.live.end()) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  freed = std::move(found->second);
  c.live.erase(found);
  return kTrue;
}

LONG CertVerifyTimeValidity(const FILETIME* time, const CERT_INFO* info) noexcept {
  if (info == nullptr) return 0;
  FILETIME now{};
  if (time != nullptr) {
    now = *time;
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  const uint64_t t = FileTimeToUint64(now);
  if (t < FileTimeToUint64(info->NotBefore)) return -1;
  if (t > FileTimeToUint64(info->NotAfter)) return 1;
  return 0;
}

DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD type, char16_t* text, DWORD size) noexcept {
  if (FailOnDemand("CertNameToStrW")) return 0;
  if (type != CERT_X500_NAME_STR || (encoding & X509_ASN_ENCODING) == 0 || name == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  try {
    const unsigned char* p = name->pbData;
    std::unique_ptr<X509_NAME, NameFree> decoded(
        name->pbData != nullptr ? d2i_X509_NAME(nullptr, &p, static_cast<long>(name->cbData)) : nullptr);
    if (decoded == nullptr) {
      SetLastError(kCryptErrorAsn1BadTag);
      return 0;
    }
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (out == nullptr) {
      SetLastError(kErrorNotEnoughMemory);
      return 0;
    }
    // RFC 2253 escaping, UTF-8 kept as it is, most specific attribute first.
    constexpr unsigned long kFlags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC |
                                     XN_FLAG_DN_REV | XN_FLAG_FN_SN | XN_FLAG_DUMP_UNKNOWN_FIELDS;
    if (X509_NAME_print_ex(out.get(), decoded.get(), 0, kFlags) < 0) {
      SetLastError(kCryptErrorAsn1BadTag);
      return 0;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    const std::u16string wide = detail::Utf8ToUtf16(std::string_view(data, length > 0 ? static_cast<size_t>(length) : 0));
    const DWORD needed = static_cast<DWORD>(wide.size()) + 1;
    if (text == nullptr || size == 0) return needed;
    const DWORD copied = std::min<DWORD>(needed - 1, size - 1);
    std::copy(wide.begin(), wide.begin() + copied, text);
    text[copied] = u'\0';
    return copied + 1;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
}

// ---- system stores ----

namespace {

struct OpenSystemStore {
  std::optional<std::u16string> localized_name;  // set when asked for at the opening
};

struct SystemStores {
  std::mutex mutex;
  std::map<DWORD, std::vector<SystemStoreEntry>> tables;
  std::map<HCERTSTORE, std::unique_ptr<OpenSystemStore>> open;
};

std::map<DWORD, std::vector<SystemStoreEntry>> DefaultSystemStores() {
  return {{CERT_SYSTEM_STORE_LOCAL_MACHINE,
           {{u"Root", CERT_SYSTEM_STORE_LOCAL_MACHINE, u"Trusted Root Certification Authorities"},
            {u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE, u"Intermediate Certification Authorities"}}}};
}

SystemStores& TheSystemStores() {
  static SystemStores* stores = [] {
    auto* made = new SystemStores;
    made->tables = DefaultSystemStores();
    return made;
  }();
  return *stores;
}

std::vector<SystemStoreEntry> StoresAt(DWORD location) {
  SystemStores& s = TheSystemStores();
  std::lock_guard lock(s.mutex);
  const auto found = s.tables.find(location & CERT_SYSTEM_STORE_LOCATION_MASK);
  return found == s.tables.end() ? std::vector<SystemStoreEntry>() : found->second;
}

// A handle of the system store `para` at the location in `flags`.
HCERTSTORE OpenSystemStoreHandle(DWORD flags, const void* para) noexcept {
  if (para == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  try {
    const std::u16string_view name(static_cast<const char16_t*>(para));
    for (const SystemStoreEntry& store : StoresAt(flags)) {
      if (store.name != name) continue;
      auto opened = std::make_unique<OpenSystemStore>();
      if ((flags & CERT_STORE_SET_LOCALIZED_NAME_FLAG) != 0) opened->localized_name = store.localized_name;
      HCERTSTORE handle = opened.get();
      SystemStores& s = TheSystemStores();
      std::lock_guard lock(s.mutex);
      s.open.emplace(handle, std::move(opened));
      return handle;
    }
    SetLastError(2);  // ERROR_FILE_NOT_FOUND
    return nullptr;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

// True when `store` was an open system store, now closed.
bool CloseSystemStoreHandle(HCERTSTORE store) noexcept {
  std::unique_ptr<OpenSystemStore> gone;
  SystemStores& s = TheSystemStores();
  std::lock_guard lock(s.mutex);
  const auto found = s.open.find(store);
  if (found == s.open.end()) return false;
  gone = std::move(found->second);
  s.open.erase(found);
  return true;
}

}  // namespace

BOOL CertEnumSystemStore(DWORD flags, void* location_para, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback) noexcept {
  if (FailOnDemand("CertEnumSystemStore")) return kFalse;
  if (location_para != nullptr || callback == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  std::vector<SystemStoreEntry> stores;
  try {
    stores = StoresAt(flags);
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  for (const SystemStoreEntry& store : stores) {
    CERT_SYSTEM_STORE_INFO info{sizeof(CERT_SYSTEM_STORE_INFO)};
    if (!callback(store.name.c_str(), store.flags, &info, nullptr, arg)) return kFalse;
  }
  return kTrue;
}

BOOL CertGetStoreProperty(HCERTSTORE store, DWORD property, void* data, DWORD* size) noexcept {
  if (FailOnDemand("CertGetStoreProperty")) return kFalse;
  if (size == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  SystemStores& s = TheSystemStores();
  std::lock_guard lock(s.mutex);
  const auto found = s.open.find(store);
  if (found == s.open.end()) {
    SetLastError(kErrorInvalidParameter);
    return kFalse;
  }
  const std::optional<std::u16string>& text = found->second->localized_name;
  if (property != CERT_STORE_LOCALIZED_NAME_PROP_ID || !text.has_value()) {
    SetLastError(kCryptErrorNotFound);
    return kFalse;
  }
  const DWORD needed = static_cast<DWORD>((text->size() + 1) * sizeof(char16_t));
  if (data == nullptr) {
    *size = needed;
    return kTrue;
  }
  if (*size < needed) {
    *size = needed;
    SetLastError(kErrorMoreData);
    return kFalse;
  }
  std::memcpy(data, text->c_str(), needed);
  *size = needed;
  return kTrue;
}

void SetSystemStores(DWORD location, std::vector<SystemStoreEntry> stores) {
  SystemStores& s = TheSystemStores();
  std::lock_guard lock(s.mutex);
  s.tables[location & CERT_SYSTEM_STORE_LOCATION_MASK] = std::move(stores);
}

void ResetSystemStores() {
  SystemStores& s = TheSystemStores();
  std::lock_guard lock(s.mutex);
  s.tables = DefaultSystemStores();
}

HCERTSTORE CertOpenStore(uintptr_t provider, DWORD encoding, HCRYPTPROV crypt_prov, DWORD flags,
                         const void* para) noexcept {
  if (FailOnDemand("CertOpenStore")) return nullptr;
  LogCall("CertOpenStore");
  if (provider == CERT_STORE_PROV_SYSTEM_W) return OpenSystemStoreHandle(flags, para);
  if (provider != CERT_STORE_PROV_MEMORY || (flags & CERT_STORE_CREATE_NEW_FLAG) == 0) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  try {
    auto store = std::make_unique<Store>();
    HCERTSTORE handle = store.get();
    Contexts& c = TheContexts();
    std::lock_guard lock(c.mutex);
    c.stores.emplace(handle, std::move(store));
    return handle;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added) noexcept {
  if (added != nullptr) *added = nullptr;
  if (FailOnDemand("CertAddEncodedCertificateToStore")) return kFalse;
  {
    Contexts& c = TheContexts();
    std::lock_guard lock(c.mutex);
    if (c.stores.count(store) == 0) {
      SetLastError(kErrorInvalidParameter);
      return kFalse;
    }
  }
  PCCERT_CONTEXT kept = CertCreateCertificateContext(encoding, encoded, size);
  if (kept == nullptr) return kFalse;
  PCCERT_CONTEXT copy = nullptr;
  if (added != nullptr) {
    copy = CertCreateCertificateContext(encoding, encoded, size);
    if (copy == nullptr) {
      CertFreeCertificateContext(kept);
      return kFalse;
    }
  }
  Contexts& c = TheContexts();
  std::unique_lock lock(c.mutex);
  auto found = c.stores.find(store);
  try {
    if (found == c.stores.end()) throw std::invalid_argument("store");
    found->second->certificates.push_back(kept);
  } catch (...) {
    const bool closed = found == c.stores.end();
    lock.unlock();
    CertFreeCertificateContext(kept);
    CertFreeCertificateContext(copy);
    SetLastError(closed ? kErrorInvalidParameter : kErrorNotEnoughMemory);
    return kFalse;
  }
  if (added != nullptr) *added = copy;
  return kTrue;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) noexcept {
  if (store == nullptr) return kTrue;
  if (CloseSystemStoreHandle(store)) return kTrue;
  std::unique_ptr<Store> closed;
  {
    Contexts& c = TheContexts();
    std::lock_guard lock(c.mutex);
    auto found = c.stores.find(store);
    if (found == c.stores.end()) {
      SetLastError(kErrorInvalidParameter);
      return kFalse;
    }
    closed = std::move(found->second);
    c.stores.erase(found);
  }
  for (PCCERT_CONTEXT context : closed->certificates) CertFreeCertificateContext(context);
  return kTrue;
}

BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV crypt_prov, DWORD encoding, DWORD subject_type, void* subject,
                                       DWORD issuer_type, void* issuer, DWORD flags, void* extra) noexcept {
  if (FailOnDemand("CryptVerifyCertificateSignatureEx")) return kFalse;
  LogCall("CryptVerifyCertificateSignatureEx");
  if (subject_type != CRYPT_VERIFYCERTSIGN_SUBJECT_CERT || issuer_type != CRYPT_VERIFYCERTSIGN_ISSUER_CERT ||
      subject == nullptr || issuer == nullptr || (encoding & X509_ASN_ENCODING) == 0) {
    SetLastError(kErrorInvalidArg);
    return kFalse;
  }
  try {
    auto subject_cert = DecodeContext(static_cast<PCCERT_CONTEXT>(subject));
    auto issuer_cert = DecodeContext(static_cast<PCCERT_CONTEXT>(issuer));
    EVP_PKEY* key = issuer_cert != nullptr ? X509_get0_pubkey(issuer_cert.get()) : nullptr;
    if (subject_cert == nullptr || key == nullptr) {
      SetLastError(kCryptErrorAsn1BadTag);
      return kFalse;
    }
    if (X509_verify(subject_cert.get(), key) != 1) {
      SetLastError(NTE_BAD_SIGNATURE);
      return kFalse;
    }
    return kTrue;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
}

BOOL CryptHashCertificate(HCRYPTPROV crypt_prov, ALG_ID algorithm, DWORD flags, const BYTE* encoded, DWORD size,
                          BYTE* hash, DWORD* hash_size) noexcept {
  constexpr DWORD kSha1Size = 20;
  constexpr DWORD kErrorMoreData = 234;
  if (FailOnDemand("CryptHashCertificate")) return kFalse;
  LogCall("CryptHashCertificate");
  if (hash_size == nullptr || (encoded == nullptr && size != 0)) {
    SetLastError(kErrorInvalidArg);
    return kFalse;
  }
  if (algorithm != CALG_SHA1) {
    SetLastError(NTE_BAD_ALGID);
    return kFalse;
  }
  if (hash == nullptr) {
    *hash_size = kSha1Size;
    return kTrue;
  }
  if (*hash_size < kSha1Size) {
    *hash_size = kSha1Size;
    SetLastError(kErrorMoreData);
    return kFalse;
  }
  unsigned int written = 0;
  static const BYTE kNothing = 0;
  if (EVP_Digest(encoded != nullptr ? encoded : &kNothing, size, hash, &written, EVP_sha1(), nullptr) != 1 ||
      written != kSha1Size) {
    SetLastError(kErrorNotEnoughMemory);
    return kFalse;
  }
  *hash_size = kSha1Size;
  return kTrue;
}

namespace detail {

std::vector<std::vector<BYTE>> StoreCertificates(HCERTSTORE store) {
  std::vector<std::vector<BYTE>> result;
  if (store == nullptr) return result;
  Contexts& c = TheContexts();
  std::lock_guard lock(c.mutex);
  auto found = c.stores.find(store);
  if (found == c.stores.end()) throw std::invalid_argument("not a store");
  for (PCCERT_CONTEXT context : found->second->certificates) {
    result.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
  }
  return result;
}

bool IsLiveCertificateContext(PCCERT_CONTEXT context) {
  Contexts& c = TheContexts();
  std::lock_guard lock(c.mutex);
  return IsLiveLocked(c, context);
}

}  // namespace detail

}  // namespace win32
