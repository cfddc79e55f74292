#include "runtime/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace oru {

namespace {

// OpenSSL counts in int; whole groups keep the pieces independent.
constexpr size_t kEncodePiece = size_t{3} << 28;
constexpr size_t kDecodePiece = size_t{4} << 28;

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string EncodeBase64(const void* bytes, size_t size) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  std::string text((size + 2) / 3 * 4 + 1, '\0');
  size_t written = 0;
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min(size - done, kEncodePiece);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()) + written,
                                                   from + done, static_cast<int>(piece)));
    done += piece;
  }
  text.resize(written);
  return text;
}

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  // The block decoder skips white space and reads "=" anywhere as zero bits.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i + padding < text.size(); ++i) {
    if (!InAlphabet(text[i])) return false;
  }
  out->resize(text.size() / 4 * 3);
  size_t decoded = 0;
  for (size_t done = 0; done < text.size();) {
    const size_t piece = std::min(text.size() - done, kDecodePiece);
    const int n = EVP_DecodeBlock(out->data() + decoded, reinterpret_cast<const unsigned char*>(text.data()) + done,
                                  static_cast<int>(piece));
    if (n < 0) {
      out->clear();
      return false;
    }
    decoded += static_cast<size_t>(n);
    done += piece;
  }
  out->resize(decoded - padding);
  return true;
}

}  // namespace oru
