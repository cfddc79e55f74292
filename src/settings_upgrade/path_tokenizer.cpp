#include "settings_upgrade/path_tokenizer.h"

namespace bl::upgrade {

const char16_t* PathTokenizer::Next() {
  if (m_done) return nullptr;
  size_t end = m_at;
  while (end < m_path.size() && !IsSeparator(m_path[end])) ++end;
  if (end == m_at) {
    m_done = true;
    return nullptr;
  }
  if (end - m_at > kMaxPathComponent) {
    m_done = true;
    m_too_long = true;
    return nullptr;
  }
  m_current.assign(m_path, m_at, end - m_at);
  m_at = end < m_path.size() ? end + 1 : end;
  return m_current.c_str();
}

}  // namespace bl::upgrade
