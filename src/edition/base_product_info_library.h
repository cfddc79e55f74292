// The base product's own product-information library, loaded from its
// installation folder: numbered values and expanded variables. Shared by
// reference: a wrapper replaced meanwhile stays valid for its holders; the
// last one releases the library's interface, then frees the module.
//
// Only a library no other account can have planted or changed is loaded
// (platform_utils::LoadTrustedLibrary): the service runs it.
//
// Threading: a loaded wrapper may be read from any thread.
#pragma once

#include <memory>

#include "edition/public/base_product.h"
#include "runtime/basic_string.h"
#include "win32/system/types.h"

namespace edition {

inline constexpr const char* kBaseProductInfoLibrarySource = "mv_integration/source/product_info_wrapper";

class BaseProductInfoLibrary {
 public:
  // Loads "product_info" from `install_location`. Throws
  // oru::CheckResultFailedException with the Win32 error (5 for a library
  // that is not to be trusted) when it cannot be loaded or lacks its export,
  // and with the export's answer when that fails.
  static std::shared_ptr<BaseProductInfoLibrary> Load(const oru::string16_t& install_location);
  // The library's file in `install_location`.
  static oru::string16_t LibraryPath(const oru::string16_t& install_location);

  ~BaseProductInfoLibrary();
  BaseProductInfoLibrary(const BaseProductInfoLibrary&) = delete;
  BaseProductInfoLibrary& operator=(const BaseProductInfoLibrary&) = delete;

  // A numbered value; a refused one throws oru::CheckFailedException.
  oru::string16_t GetValue(BaseProductValue id) const;
  // "%Name%" expanded; empty when the library cannot expand it.
  oru::string16_t ExpandVariable(const char16_t* name) const;

 private:
  BaseProductInfoLibrary() = default;

  win32::HMODULE m_module = nullptr;
  ISetupProductInfo* m_info = nullptr;
};

}  // namespace edition
