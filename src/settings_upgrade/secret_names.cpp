#include "settings_upgrade/secret_names.h"

#include <algorithm>
#include <string>

namespace bl::upgrade {

namespace {

template <typename Char>
bool ContainsSecretWord(std::basic_string_view<Char> name) {
  // Only ASCII letters fold: the words looked for are ASCII.
  std::string folded;
  folded.reserve(name.size());
  for (const Char c : name) {
    const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    folded.push_back(code < 0x80 ? static_cast<char>(code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code) : '\x7f');
  }
  for (const char* word : {"assword", "secret", "token", "credential"}) {
    if (folded.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool IsSecretName(std::string_view name) noexcept {
  try {
    return ContainsSecretWord(name);
  } catch (...) {
    // Hidden when the name cannot even be looked at.
    return true;
  }
}

bool IsSecretName(std::u16string_view name) noexcept {
  try {
    return ContainsSecretWord(name);
  } catch (...) {
    return true;
  }
}

}  // namespace bl::upgrade
