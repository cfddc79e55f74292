// Splits a settings path into its names at ",", "/" and "\\". An empty name
// ends the sequence, so two separators in a row end it there. A name longer
// than 255 characters is not cut: the tokenizer stops and says so, since a
// cut name would stand for another key.
#pragma once

#include <string>
#include <string_view>

#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

inline constexpr size_t kMaxPathComponent = 255;

class PathTokenizer final : public ITokenSource {
 public:
  explicit PathTokenizer(std::u16string_view path) : m_path(path) {}

  // The next name, null at the end or at a name too long.
  const char16_t* Next() override;
  bool too_long() const noexcept { return m_too_long; }

  static bool IsSeparator(char16_t c) noexcept { return c == u',' || c == u'/' || c == u'\\'; }

 private:
  std::u16string m_path;
  size_t m_at = 0;
  bool m_done = false;
  bool m_too_long = false;
  std::u16string m_current;
};

}  // namespace bl::upgrade
