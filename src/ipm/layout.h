// Where in-product message content lives: one folder below the product's
// data folder ("%DataFolder%\ipm") and three fixed names below it. The
// accessors touch no file.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/service_locator.h"

namespace ipm {

class Layout {
 public:
  // Throws oru::CheckResultFailedException with the code when the locator
  // has no environment or "%DataFolder%" does not expand.
  explicit Layout(oru::IServiceLocator* locator);

  const oru::string16_t& GetRoot() const noexcept { return m_root; }
  oru::string16_t GetCabPath() const;        // root\ipm.cab
  oru::string16_t GetDefaultFolder() const;  // root\default
  oru::string16_t GetCustomFolder() const;   // root\custom

  // One backslash between a non-empty path that ends in no separator and
  // the name; an empty name leaves the path as it is.
  static oru::string16_t Join(const oru::string16_t& path, const char16_t* name);

 private:
  oru::string16_t m_root;
};

}  // namespace ipm
