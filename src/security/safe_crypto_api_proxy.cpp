#include "security/safe_crypto_api_proxy.h"

#include <cstring>
#include <string_view>

#include "runtime/boundary.h"
#include "runtime/no_destroy.h"
#include "runtime/object_factory.h"
#include "runtime/trace_stream.h"
#include "security/chunks.h"
#include "security/cng_texts.h"
#include "security/cng_wrapper.h"
#include "security/crypto_failures.h"
#include "security/dpapi_wrapper.h"
#include "win32/system/version.h"

namespace halcor_common::crypto_provider {
namespace {

using failures::ThrowIfFailed;

constexpr const char* kSource = "security/safe_crypto_api_proxy.cpp";
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);

struct Makers {
  std::mutex mutex;
  detail::CngMaker cng;
  detail::DpapiMaker dpapi;
};

Makers& TestMakers() {
  static oru::NoDestroy<Makers> makers;  // facades may outlive the statics of a test program
  return makers.get();
}

void Check(bool condition, uint32_t line) { oru::Check(condition, kSource, line); }

uint32_t ReadWord(const ByteVector& value, uint32_t line) {
  Check(value.size() == sizeof(uint32_t), line);
  uint32_t word;
  std::memcpy(&word, value.data(), sizeof word);
  return word;
}

void WriteWord(uint32_t word, ByteVector& value) {
  value.clear();
  value.resize(sizeof word);
  std::memcpy(value.data(), &word, sizeof word);
}

// A property text as read: UTF-16 ending in its zero character.
std::u16string_view TextOf(const ByteVector& value, uint32_t line) {
  Check(!value.empty() && value.size() % 2 == 0, line);
  const size_t units = value.size() / 2;
  const auto* text = reinterpret_cast<const char16_t*>(value.data());
  Check(text[units - 1] == u'\0', line);
  return std::u16string_view(text, units - 1);
}

// The UTF-16 bytes of `text` with its zero character.
ByteVector TextBytes(const char16_t* text) {
  const size_t units = std::char_traits<char16_t>::length(text) + 1;
  ByteVector bytes;
  bytes.resize(static_cast<uint32_t>(units * sizeof(char16_t)));
  std::memcpy(bytes.data(), text, bytes.size());
  return bytes;
}

// 6.2 (Windows 8), service pack 0, or later.
bool IsWindows8OrLater() {
  win32::OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  win32::ULONGLONG mask = 0;
  mask = win32::VerSetConditionMask(mask, win32::VER_MAJORVERSION, win32::VER_GREATER_EQUAL);
  mask = win32::VerSetConditionMask(mask, win32::VER_MINORVERSION, win32::VER_GREATER_EQUAL);
  mask = win32::VerSetConditionMask(mask, win32::VER_SERVICEPACKMAJOR, win32::VER_GREATER_EQUAL);
  return win32::VerifyVersionInfoW(&version,
                                   win32::VER_MAJORVERSION | win32::VER_MINORVERSION | win32::VER_SERVICEPACKMAJOR,
                                   mask) != win32::kFalse;
}

bool IsProviderKeyParamForbiddenToSet(KeyParamType param) {
  return param == KeyParamType::Iv || param == KeyParamType::ObjectLength;
}

bool IsKeyParamForbiddenToSet(KeyParamType param) {
  if (param == KeyParamType::ObjectLength) return true;
  return param != KeyParamType::Iv && !IsWindows8OrLater();
}

// Shared by both setters, with the facade's lock held; traces its own
// failures under its own context.
oru::result_t SetKeyParamImpl(oru::ITracer* tracer, native_api_wrappers::ICNG* cng, void* handle, KeyParamType param,
                              const ByteVector& value, uint32_t flags) noexcept {
  try {
    if (param == KeyParamType::ChainingMode && ReadWord(value, __LINE__) == 0) return 0;
    const char16_t* property = cng_texts::KeyParamText(param);
    ByteVector converted;
    const ByteVector* bytes = &value;
    if (param == KeyParamType::AlgorithmName) {
      converted = TextBytes(cng_texts::AlgorithmText(static_cast<AlgorithmType>(ReadWord(value, __LINE__))));
      bytes = &converted;
    } else if (param == KeyParamType::ChainingMode) {
      const char16_t* mode = cng_texts::ChainingModeText(static_cast<ChainingModeType>(ReadWord(value, __LINE__)));
      Check(*mode != u'\0', __LINE__);
      converted = TextBytes(mode);
      bytes = &converted;
    }
    ThrowIfFailed(cng->BCryptSetProperty(handle, property, bytes->data(), bytes->size(), flags),
                  "cng->BCryptSetProperty(handle, paramName, paramValue.data(), paramValue.size(), flags)", kSource,
                  __LINE__);
    return 0;
  } catch (...) {
    return oru::ManageException(tracer, ZTR_CRYPTO_CONTEXT("SetKeyParamImpl"));
  }
}

}  // namespace

SafeCryptoAPIProxyImpl::SafeCryptoAPIProxyImpl(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

SafeCryptoAPIProxyImpl::~SafeCryptoAPIProxyImpl() {
  m_dpapi.reset();
  m_cng.reset();
}

native_api_wrappers::ICNG* SafeCryptoAPIProxyImpl::GetCng() {
  if (!m_cng) {
    detail::CngMaker maker;
    {
      std::lock_guard lock(TestMakers().mutex);
      maker = TestMakers().cng;
    }
    m_cng = maker ? maker() : oru::objptr_t<ICNG>(new detail::CngWrapper());
    Check(m_cng.get() != nullptr, __LINE__);
  }
  return m_cng.get();
}

native_api_wrappers::IDPAPI* SafeCryptoAPIProxyImpl::GetDpapi() {
  if (!m_dpapi) {
    detail::DpapiMaker maker;
    {
      std::lock_guard lock(TestMakers().mutex);
      maker = TestMakers().dpapi;
    }
    m_dpapi = maker ? maker() : oru::objptr_t<IDPAPI>(new detail::DpapiWrapper());
    Check(m_dpapi.get() != nullptr, __LINE__);
  }
  return m_dpapi.get();
}

oru::result_t SafeCryptoAPIProxyImpl::Refuse(const char* expression, const char* file, int32_t line) noexcept {
  const oru::detail::CheckLocation location{file, line, expression, "bool"};
  ORU_TRACE(tracer(), 300, << location << "result = false");
  return kInvalidArgument;
}

void SafeCryptoAPIProxyImpl::ReadProperty(void* handle, const char16_t* property, uint32_t flags, ByteVector& value) {
  ICNG* cng = GetCng();
  win32::ULONG length = 0;
  ThrowIfFailed(cng->BCryptGetProperty(handle, property, nullptr, 0, &length, flags),
                "GetCng()->BCryptGetProperty(handle, paramName, nullptr, 0, &size, flags)", kSource, __LINE__);
  value.resize(length);
  ThrowIfFailed(cng->BCryptGetProperty(handle, property, value.data(), length, &length, flags),
                "GetCng()->BCryptGetProperty(handle, paramName, value.data(), size, &size, flags)", kSource, __LINE__);
}

uint32_t SafeCryptoAPIProxyImpl::ReadLength(void* handle, const char16_t* property) {
  ByteVector value;
  ReadProperty(handle, property, 0, value);
  return ReadWord(value, __LINE__);
}

void SafeCryptoAPIProxyImpl::GetKeyParamImpl(void* handle, KeyParamType param, ByteVector& value, uint32_t flags) {
  const char16_t* property = cng_texts::KeyParamText(param);
  ReadProperty(handle, property, flags, value);
  if (param == KeyParamType::AlgorithmName) {
    WriteWord(static_cast<uint32_t>(cng_texts::AlgorithmFromText(TextOf(value, __LINE__))), value);
  } else if (param == KeyParamType::ChainingMode) {
    WriteWord(static_cast<uint32_t>(cng_texts::ChainingModeFromText(TextOf(value, __LINE__))), value);
  }
}

void SafeCryptoAPIProxyImpl::ExportBlob(KeyHandle key, KeyHandle protection_key, const char16_t* blob_type,
                                        uint32_t flags, ByteVector& blob) {
  ICNG* cng = GetCng();
  win32::ULONG length = 0;
  ThrowIfFailed(cng->BCryptExportKey(key, protection_key, blob_type, nullptr, 0, &length, flags),
                "GetCng()->BCryptExportKey(key, protectionKey, blobType, nullptr, 0, &blobSize, flags)", kSource,
                __LINE__);
  blob.resize(length);
  ThrowIfFailed(cng->BCryptExportKey(key, protection_key, blob_type, blob.data(), blob.size(), &length, flags),
                "GetCng()->BCryptExportKey(key, protectionKey, blobType, blob.data(), blob.size(), &blobSize, flags)",
                kSource, __LINE__);
}

// --- providers ---

oru::result_t SafeCryptoAPIProxyImpl::OpenAlgorithmProvider(AlgorithmType algorithm, const char16_t* implementation,
                                                            uint32_t flags, ProviderHandle* provider) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::OpenAlgorithmProvider"), [&] {
    const char16_t* algorithm_id = cng_texts::AlgorithmText(algorithm);
    Lock lock(m_lock);
    Check(provider != nullptr, __LINE__);
    ProviderHandle opened = nullptr;
    ThrowIfFailed(GetCng()->BCryptOpenAlgorithmProvider(&opened, algorithm_id, implementation, flags),
                  "GetCng()->BCryptOpenAlgorithmProvider(&handle, algId, implementation, flags)", kSource, __LINE__);
    *provider = opened;
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::CloseAlgorithmProvider(ProviderHandle provider) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::CloseAlgorithmProvider"), [&] {
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptCloseAlgorithmProvider(provider, 0),
                  "GetCng()->BCryptCloseAlgorithmProvider(provider, 0)", kSource, __LINE__);
    return 0;
  });
}

// --- keys ---

oru::result_t SafeCryptoAPIProxyImpl::GenerateSymmetricKeyFromData(ProviderHandle provider,
                                                                   const ByteVector& key_material,
                                                                   uint32_t key_object_length, uint32_t flags,
                                                                   ByteVector& key_object, KeyHandle* key) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GenerateSymmetricKeyFromData"), [&] {
    key_object.resize(key_object_length);
    Lock lock(m_lock);
    Check(key != nullptr, __LINE__);
    KeyHandle made = nullptr;
    ThrowIfFailed(GetCng()->BCryptGenerateSymmetricKey(provider, &made, key_object.data(), key_object.size(),
                                                       key_material.data(), key_material.size(), flags),
                  "GetCng()->BCryptGenerateSymmetricKey(provider, &key, keyObject.data(), keyObject.size(), "
                  "keyMaterial.data(), keyMaterial.size(), flags)",
                  kSource, __LINE__);
    *key = made;
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::GenerateKeyPair(ProviderHandle provider, asymmetricKeyAlgId algorithm,
                                                      uint32_t flags, KeyHandle* key) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GenerateKeyPair"), [&] {
    Lock lock(m_lock);
    const uint32_t bits = cng_texts::KeyLength(algorithm);
    Check(key != nullptr, __LINE__);
    KeyHandle made = nullptr;
    ThrowIfFailed(GetCng()->BCryptGenerateKeyPair(provider, &made, bits, flags),
                  "GetCng()->BCryptGenerateKeyPair(provider, &key, keyLength, flags)", kSource, __LINE__);
    *key = made;
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::FinalizeKeyPair(KeyHandle key, uint32_t flags) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::FinalizeKeyPair"), [&] {
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptFinalizeKeyPair(key, flags), "GetCng()->BCryptFinalizeKeyPair(key, flags)", kSource,
                  __LINE__);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::DestroyKey(KeyHandle key) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::DestroyKey"), [&] {
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptDestroyKey(key), "GetCng()->BCryptDestroyKey(key)", kSource, __LINE__);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::ImportKeyPairToProvider(ProviderHandle provider, const ByteVector& blob,
                                                              KeyPairBlobType blob_type, uint32_t flags,
                                                              KeyHandle* key) {
  if (blob.size() == 0) return Refuse("data.size()", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::ImportKeyPairToProvider"), [&] {
    Lock lock(m_lock);
    const char16_t* type = cng_texts::KeyPairBlobText(blob_type);
    Check(key != nullptr, __LINE__);
    KeyHandle imported = nullptr;
    ThrowIfFailed(GetCng()->BCryptImportKeyPair(provider, nullptr, type, &imported, blob.data(), blob.size(), flags),
                  "GetCng()->BCryptImportKeyPair(provider, nullptr, blobType, &key, data.data(), data.size(), flags)",
                  kSource, __LINE__);
    *key = imported;
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::ExportKey(KeyHandle key, KeyHandle protection_key, KeyExportType export_type,
                                                uint32_t flags, ByteVector& blob) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::ExportKey"), [&] {
    const char16_t* type = cng_texts::KeyExportText(export_type);
    Lock lock(m_lock);
    ExportBlob(key, protection_key, type, flags, blob);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::ExportKeyPair(KeyHandle key, KeyHandle protection_key, KeyPairBlobType blob_type,
                                                    uint32_t flags, ByteVector& blob) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::ExportKeyPair"), [&] {
    const char16_t* type = cng_texts::KeyPairBlobText(blob_type);
    Lock lock(m_lock);
    ExportBlob(key, protection_key, type, flags, blob);
    return 0;
  });
}

// --- hashes ---

oru::result_t SafeCryptoAPIProxyImpl::CreateHash(ProviderHandle provider, uint32_t hash_object_length, uint32_t flags,
                                                 ByteVector& hash_object, HashHandle* hash) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::CreateHash"), [&] {
    hash_object.resize(hash_object_length);
    Lock lock(m_lock);
    Check(hash != nullptr, __LINE__);
    HashHandle made = nullptr;
    ThrowIfFailed(
        GetCng()->BCryptCreateHash(provider, &made, hash_object.data(), hash_object.size(), nullptr, 0, flags),
        "GetCng()->BCryptCreateHash(provider, &hash, hashObject.data(), hashObject.size(), nullptr, 0, flags)", kSource,
        __LINE__);
    *hash = made;
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::GetProviderHashParam(ProviderHandle provider, HashParamType param, uint32_t flags,
                                                           ByteVector& value) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GetProviderHashParam"), [&] {
    Lock lock(m_lock);
    ReadProperty(provider, cng_texts::HashParamText(param), flags, value);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::GetHashValue(HashHandle hash, uint32_t digest_size, ByteVector& digest) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GetHashValue"), [&] {
    digest.resize(digest_size);
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptFinishHash(hash, digest.data(), digest_size, 0),
                  "GetCng()->BCryptFinishHash(hash, digest.data(), size, 0)", kSource, __LINE__);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::HashData(HashHandle hash, const ByteVector& data, uint32_t flags) {
  if (data.size() == 0) return Refuse("data.size()", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::HashData"), [&] {
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptHashData(hash, data.data(), data.size(), flags),
                  "GetCng()->BCryptHashData(hash, data.data(), data.size(), flags)", kSource, __LINE__);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::DestroyHash(HashHandle hash) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::DestroyHash"), [&] {
    Lock lock(m_lock);
    ThrowIfFailed(GetCng()->BCryptDestroyHash(hash), "GetCng()->BCryptDestroyHash(cngHash)", kSource, __LINE__);
    return 0;
  });
}

// --- properties ---

oru::result_t SafeCryptoAPIProxyImpl::GetKeyParam(void* handle, KeyParamType param, ByteVector& value, uint32_t flags) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GetKeyParam"), [&] {
    Lock lock(m_lock);
    GetKeyParamImpl(handle, param, value, flags);
    return 0;
  });
}

oru::result_t SafeCryptoAPIProxyImpl::SetProviderParam(ProviderHandle provider, KeyParamType param,
                                                       const ByteVector& value, uint32_t flags) {
  if (IsProviderKeyParamForbiddenToSet(param))
    return Refuse("!IsProviderKeyParamForbiddenToSet(paramType)", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::SetProviderParam"), [&] {
    Lock lock(m_lock);
    return SetKeyParamImpl(tracer(), GetCng(), provider, param, value, flags);
  });
}

oru::result_t SafeCryptoAPIProxyImpl::SetKeyParam(KeyHandle key, KeyParamType param, const ByteVector& value,
                                                  uint32_t flags) {
  if (IsKeyParamForbiddenToSet(param)) return Refuse("!IsKeyParamForbiddenToSet(paramType)", kSource, __LINE__);
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::SetKeyParam"), [&] {
    Lock lock(m_lock);
    return SetKeyParamImpl(tracer(), GetCng(), key, param, value, flags);
  });
}

// --- random bytes ---

oru::result_t SafeCryptoAPIProxyImpl::GenerateRandom(ProviderHandle provider, uint32_t size, uint32_t flags,
                                                     ByteVector& random) {
  return Guarded(ZTR_CRYPTO_CONTEXT("SafeCryptoAPIProxyImpl::GenerateRandom"), [&] {
    Lock lock(m_lock);
    chunks::ChunkList buffer(1);
    if (size != 0) buffer.front().Resize(size);
    ThrowIfFailed(GetCng()->BCryptGenRandom(provider, buffer.front().data(), buffer.front().size(), flags),
                  "GetCng()->BCryptGenRandom(provider, buffer.data(), buffer.size(), flags)", kSource, __LINE__);
    chunks::JoinIntoResult(buffer, random);
    return 0;
  });
}

// --- the class ---

oru::result_t CreateSafeCryptoApiFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out) {
  return oru::MakeGenericObject2Factory<SafeCryptoAPIProxyImpl>(locator, out);
}

namespace detail {

void SetCngMakerForTesting(CngMaker maker) {
  std::lock_guard lock(TestMakers().mutex);
  TestMakers().cng = std::move(maker);
}

void SetDpapiMakerForTesting(DpapiMaker maker) {
  std::lock_guard lock(TestMakers().mutex);
  TestMakers().dpapi = std::move(maker);
}

}  // namespace detail
}  // namespace halcor_common::crypto_provider
