#include "platform_utils/scramble_object_name.h"

#include <cstring>
#include <string>

#include "platform_utils/lenient_utf8.h"
#include "win32/processes/library_loader.h"
#include "win32/security/identity_model.h"
#include "win32/system/hex_text.h"

namespace platform_utils {
namespace {

constexpr size_t kMaxKeyText = 259;
constexpr uint32_t kNameBuffer = 256;

std::string ProgramBaseName() {
  char16_t path[1024] = {};
  const win32::DWORD length = win32::GetModuleFileNameW(nullptr, path, 1024);
  std::u16string text(path, length < 1024 ? length : 0);
  const size_t slash = text.find_last_of(u"\\/");
  if (slash != std::u16string::npos) text.erase(0, slash + 1);
  const size_t dot = text.find_last_of(u'.');
  if (dot != std::u16string::npos) text.erase(dot);
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

uint8_t KeyByte(const char* salt) {
  char computer[kMaxKeyText + 1] = {};
  win32::DWORD size = sizeof(computer);
  if (!win32::GetComputerNameA(computer, &size)) return kFallbackScrambleKey;
  std::string text(computer, size);
  text += salt != nullptr ? std::string(salt) : ProgramBaseName();
  if (text.size() > kMaxKeyText) text.resize(kMaxKeyText);
  uint8_t key = 0;
  for (char c : text) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    key ^= static_cast<uint8_t>(upper);
  }
  return key;
}

}  // namespace

void ScrambleObjectName(char* name, uint32_t* capacity, const char* salt) noexcept {
  if (name == nullptr || capacity == nullptr) return;
  const size_t length = std::strlen(name);
  const uint64_t needed = 2 * static_cast<uint64_t>(length) + 1;
  if (*capacity < needed) {
    *capacity = static_cast<uint32_t>(needed);
    return;
  }
  try {
    const uint8_t key = KeyByte(salt);
    std::string out;
    // A byte below 0x10 gives one digit: the names made so far depend on it.
    for (size_t i = 0; i < length; ++i) {
      const auto b = static_cast<uint8_t>(static_cast<uint8_t>(name[i]) ^ key);
      ::win32::text::AppendHexNumber(out, b, ::win32::text::HexCase::kLower);
    }
    std::memcpy(name, out.c_str(), out.size() + 1);
    *capacity = static_cast<uint32_t>(out.size());
  } catch (...) {
    // Never fails: without memory the name stays as it is.
    *capacity = static_cast<uint32_t>(length);
  }
}

oru::string16_t MakeObjectName(const oru::string16_t& name, const oru::string16_t* salt) {
  char buffer[kNameBuffer] = {};
  const std::string utf8 = LenientUtf8(std::u16string_view(name.data(), name.size()));
  std::memcpy(buffer, utf8.data(), utf8.size() < kNameBuffer ? utf8.size() : kNameBuffer - 1);
  const bool has_salt = salt != nullptr && !salt->empty();
  const std::string salt_utf8 = has_salt ? LenientUtf8(std::u16string_view(salt->data(), salt->size())) : std::string();
  uint32_t capacity = kNameBuffer;
  ScrambleObjectName(buffer, &capacity, has_salt ? salt_utf8.c_str() : nullptr);
  oru::string16_t out;
  for (const char* p = buffer; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace platform_utils
