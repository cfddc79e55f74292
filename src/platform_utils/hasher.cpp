#include "platform_utils/hasher.h"

#include <new>

#include "runtime/exception.h"
#include "win32/system/hex_text.h"

namespace halcor_common::hash {
namespace {

constexpr const char* kSource = "halcor_common/libs/hasher/source/hasher_impl";
constexpr oru::result_t kNotInitialized = static_cast<oru::result_t>(0x8000006B);

// The UTF-16LE code units of the text, without a terminator.
void AppendBytes(const oru::string16_t& text, ByteVector& bytes) {
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

oru::string16_t HexText(const ByteVector& digest, ::win32::text::HexCase letters) {
  return ::win32::text::HexBytesText<oru::string16_t>(digest.data(), digest.size(), letters);
}

}  // namespace

Hasher::Hasher() : m_crypto(new (std::nothrow) CryptoApiHasher()) {
  if (m_crypto == nullptr) {
    throw oru::CheckResultFailedException(kSource, 75, kNotInitialized,
                                          oru::string16_t(u"crypto api hasher not initialized"));
  }
}

oru::string16_t Hasher::CalculateHash(const oru::string16_t& text, const oru::string16_t& salt) const {
  ByteVector bytes;
  AppendBytes(text, bytes);
  oru::string16_t md5 = HexText(m_crypto->Md5(bytes), ::win32::text::HexCase::kLower);
  for (char16_t& c : md5) {
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return UpgradeHash(md5, salt);
}

oru::string16_t Hasher::UpgradeHash(const oru::string16_t& legacy_hash, const oru::string16_t& salt) const {
  ByteVector bytes;
  AppendBytes(legacy_hash, bytes);
  AppendBytes(salt, bytes);
  return HexText(m_crypto->HashData(bytes, kSha256), ::win32::text::HexCase::kUpper);
}

std::unique_ptr<Hasher> CreateHasher() { return std::make_unique<Hasher>(); }

}  // namespace halcor_common::hash
