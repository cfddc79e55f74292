// A fresh folder under the system's temporary folder, removed with all it
// holds when the test's object goes. Paths come as Linux paths and as the
// 16-bit paths the library takes.
#pragma once

#include <string>

namespace oru::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // The folder joined with `name` by "/".
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::u16string Wide(const std::string& name = std::string()) const;

 private:
  std::string m_path;
};

// ASCII/UTF-8 to UTF-16, for test paths and texts.
std::u16string Widen(const std::string& text);

}  // namespace oru::test
