/*
 * Translates the facade's enumerations into the text constants CNG expects through switches, and
 * two of them back through maps. The texts are string literals, so the returned pointers stay
 * valid for the whole run and nobody frees them. Both blob-type functions take their text from one
 * indexed table. A value that no switch case handles ends in a shared throwing helper, except
 * where the function is noexcept.
 */
#include "security/cng_texts.h"

#include <map>
#include <stdexcept>
#include <string>

#include "runtime/exception.h"

namespace halcor_common::crypto_provider::cng_texts {
namespace {

constexpr const char* kSource = "security/cng_texts.cpp";

// Callers pass their own __LINE__, so the exception names the switch that failed rather than this
// helper. [[noreturn]] lets them end without a return statement.
[[noreturn]] void OutsideTable(uint32_t line) { throw oru::CheckFailedException(kSource, line); }

template <class Value>
Value Lookup(const std::map<std::u16string, Value, std::less<>>& map, std::u16string_view text) {
  // std::less<> makes the comparison transparent, so find takes the view directly and no temporary
  // std::u16string is built.
  const auto it = map.find(text);
  if (it == map.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

}  // namespace

const char16_t* AlgorithmText(AlgorithmType algorithm) {
  switch (algorithm) {
    case AlgorithmType::Rsa:
      return u"RSA";
    case AlgorithmType::Aes:
      return u"AES";
    case AlgorithmType::Sha1:
      return u"SHA1";
    case AlgorithmType::Sha256:
      return u"SHA256";
    case AlgorithmType::Rng:
      return u"RNG";
  }
  // The switch has no default case, so a compiler can warn about an enumerator left out; a number
  // cast to the enumeration from elsewhere lands here.
  OutsideTable(__LINE__);
}

uint32_t KeyLength(asymmetricKeyAlgId algorithm) {
  if (algorithm == asymmetricKeyAlgId::RSA3072) return 3072;
  OutsideTable(__LINE__);
}

const char16_t* KeyParamText(KeyParamType param) {
  switch (param) {
    case KeyParamType::BlockLength:
      return u"BlockLength";
    case KeyParamType::AlgorithmName:
      return u"AlgorithmName";
    case KeyParamType::Iv:
      return u"IV";
    case KeyParamType::ChainingMode:
      return u"ChainingMode";
    case KeyParamType::ObjectLength:
      return u"ObjectLength";
  }
  OutsideTable(__LINE__);
}

const char16_t* ChainingModeText(ChainingModeType mode) {
  switch (mode) {
    case ChainingModeType::None:
      // Empty is a valid answer here, and ChainingModeFromText maps it back to None; an unknown
      // mode throws instead.
      return u"";
    case ChainingModeType::Ecb:
      return u"ChainingModeECB";
    case ChainingModeType::Cbc:
      return u"ChainingModeCBC";
  }
  OutsideTable(__LINE__);
}

const char16_t* HashParamText(HashParamType param) noexcept {
  switch (param) {
    case HashParamType::HashDigestLength:
      return u"HashDigestLength";
    case HashParamType::HashBlockLength:
      return u"HashBlockLength";
    case HashParamType::ObjectLength:
      return u"ObjectLength";
  }
  // Being noexcept, this function cannot throw for an unknown value: an exception leaving it would
  // end the process.
  return u"";
}

const char16_t* BlobTypeText(uint32_t index) noexcept {
  // The order matters to the functions below, which pick by index: key pairs use 0, 1 and 3, key
  // exports 3 and 2.
  static constexpr const char16_t* kBlobTypes[] = {u"RSAPUBLICBLOB", u"RSAPRIVATEBLOB", u"KeyDataBlob",
                                                   u"OpaqueKeyBlob"};
  return index < std::size(kBlobTypes) ? kBlobTypes[index] : u"";
}

const char16_t* KeyPairBlobText(KeyPairBlobType type) {
  switch (type) {
    case KeyPairBlobType::Public:
      return BlobTypeText(0);
    case KeyPairBlobType::Private:
      return BlobTypeText(1);
    case KeyPairBlobType::Opaque:
      return BlobTypeText(3);
  }
  OutsideTable(__LINE__);
}

const char16_t* KeyExportText(KeyExportType type) {
  switch (type) {
    case KeyExportType::Opaque:
      return BlobTypeText(3);
    case KeyExportType::KeyData:
      return BlobTypeText(2);
  }
  OutsideTable(__LINE__);
}

AlgorithmType AlgorithmFromText(std::u16string_view text) {
  // There is no entry for "RNG", so that text from AlgorithmText does not convert back but throws.
  static const std::map<std::u16string, AlgorithmType, std::less<>> kAlgorithms = {
      {u"RSA", AlgorithmType::Rsa},
      {u"AES", AlgorithmType::Aes},
      {u"SHA1", AlgorithmType::Sha1},
      {u"SHA256", AlgorithmType::Sha256},
  };
  return Lookup(kAlgorithms, text);
}

ChainingModeType ChainingModeFromText(std::u16string_view text) {
  static const std::map<std::u16string, ChainingModeType, std::less<>> kModes = {
      {u"ChainingModeECB", ChainingModeType::Ecb},
      {u"ChainingModeCBC", ChainingModeType::Cbc},
      {u"", ChainingModeType::None},
  };
  return Lookup(kModes, text);
}

Padding PaddingOf(PaddingType padding) {
  switch (padding) {
    case PaddingType::None:
      return {0x1, 0, false};
    case PaddingType::Pkcs1:
      // With a 384-byte block (3072 bits) this leaves 384 - 11 = 373 bytes for data; Oaep leaves
      // 384 - 66 = 318.
      return {0x2, 11, false};
    case PaddingType::Oaep:
      return {0x4, 66, true};
  }
  OutsideTable(__LINE__);
}

}  // namespace halcor_common::crypto_provider::cng_texts
