// The facade's enumerations as CNG's texts and back. Values outside a table
// raise oru::CheckFailedException, except the hash parameters and the
// blob-type table, which give the empty text. The reverse maps raise
// std::out_of_range ("invalid map<K, T> key") for a text they lack. Pure
// functions; the maps are built once, thread-safely, on first use.
#pragma once

#include <cstdint>
#include <string_view>

#include "security/public/safe_crypto_api.h"

namespace halcor_common::crypto_provider::cng_texts {

const char16_t* AlgorithmText(AlgorithmType algorithm);
// The bits of a new key pair: only RSA3072 has a length.
uint32_t KeyLength(asymmetricKeyAlgId algorithm);
const char16_t* KeyParamText(KeyParamType param);
// None is the empty text.
const char16_t* ChainingModeText(ChainingModeType mode);
const char16_t* HashParamText(HashParamType param) noexcept;
// 0 "RSAPUBLICBLOB", 1 "RSAPRIVATEBLOB", 2 "KeyDataBlob", 3 "OpaqueKeyBlob".
const char16_t* BlobTypeText(uint32_t index) noexcept;
const char16_t* KeyPairBlobText(KeyPairBlobType type);
const char16_t* KeyExportText(KeyExportType type);

AlgorithmType AlgorithmFromText(std::u16string_view text);
ChainingModeType ChainingModeFromText(std::u16string_view text);

struct Padding {
  uint32_t flag;      // added to the caller's flags
  uint32_t overhead;  // bytes of a block the padding takes
  bool oaep;          // OAEP padding information goes with each call
};
Padding PaddingOf(PaddingType padding);

}  // namespace halcor_common::crypto_provider::cng_texts
