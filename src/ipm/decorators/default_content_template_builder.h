// Makes a missing message-box page and its data file from the templates of
// the default content folder: the page key comes from the page's path, the
// data file (template\<key>.json) from the templates document, the page
// (loc\<L>\html\<key>.htm) is a copy of template.htm. Existing files are
// never replaced. Keys found complete are remembered for the object's life.
//
// No lock of its own: the owner calls it under its lock.
#pragma once

#include <set>
#include <string>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace ipm {

class DefaultContentTemplateBuilder {
 public:
  struct PageKey {
    oru::string16_t key;
    oru::string16_t locale;     // L: the folder above "html"
    oru::string16_t subfolder;  // S: the one folder between "html" and the page
  };

  // Throws oru::CheckResultFailedException without an environment or when
  // "%DataFolder%" does not expand.
  explicit DefaultContentTemplateBuilder(oru::IServiceLocator* locator);

  // 0 when the page's data file and page exist (made now, found, or made
  // earlier); 1 without a key or when a file could not be made; a caught
  // exception's code.
  oru::result_t CreateTemplates(const oru::string16_t& pagePath);

  // Empty unless the path holds "ipm/default" (either case).
  static PageKey GetKey(const oru::string16_t& path);

  const oru::string16_t& DefaultFolder() const noexcept { return m_defaultFolder; }
  const oru::string16_t& TemplateFolder() const noexcept { return m_templateFolder; }

 private:
  void CreateFolders(const oru::string16_t& locale, const oru::string16_t& subfolder);
  bool CreateJson(const oru::string16_t& key);
  oru::result_t CreatePage(const oru::string16_t& key);

  oru::string16_t m_pageFolder;
  oru::string16_t m_defaultFolder;
  oru::string16_t m_templateFolder;
  std::set<std::u16string> m_createdKeys;
};

}  // namespace ipm
