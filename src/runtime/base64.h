// RFC 4648 Base64 with "=" padding and no line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

std::string EncodeBase64(const void* bytes, size_t size);

// Strict: the length a multiple of 4, only the alphabet, "=" only as the
// last one or two characters. False for anything else, `out` then cleared.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

}  // namespace oru
