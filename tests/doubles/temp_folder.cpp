#include "doubles/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace oru::test {

namespace {

// Each test process gets a runtime folder of its own (named objects, pipes,
// the installer's store lie there), so that tests running at once, of this
// tree or another, never meet in a shared one. Children inherit it.
class OwnRuntimeFolder {
 public:
  OwnRuntimeFolder() : m_owner(::getpid()) {
    static constexpr char kPrefix[] = "/tmp/ztr-test-runtime-";
    // A test's child keeps the folder of the test.
    if (const char* inherited = std::getenv("XDG_RUNTIME_DIR");
        inherited != nullptr && std::string(inherited).rfind(kPrefix, 0) == 0) {
      return;
    }
    std::string pattern = std::string(kPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_path = pattern;
    ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
  }
  ~OwnRuntimeFolder() {
    // Not from a forked child that exits: the folder is its parent's.
    if (m_path.empty() || ::getpid() != m_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

 private:
  const pid_t m_owner;
  std::string m_path;
};

const OwnRuntimeFolder g_own_runtime_folder;

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ztr-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::u16string TempFolder::Wide(const std::string& name) const { return Widen(name.empty() ? m_path : File(name)); }

std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return wide;
}

}  // namespace oru::test
