// Who the product is: one process-wide record of its identity (names,
// registry keys, executable names, GUIDs, version), filled once from the
// product-information library beside the module or left at the compiled-in
// defaults; the data and environment registry keys derived from it; and the
// expansion of %name% variables whose values live in the environment key.
//
// Threading: GetInstance is safe from any thread and the record is read-only
// afterwards; the environment functions read the registry at every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "win32/system/types.h"

namespace platform {

inline constexpr const char* kProductInfoSource = "platform/include/platform/product_info/product_info";
// The library's file name and export.
inline constexpr const char16_t* kProductInfoLibraryName = u"product_info.so";
inline constexpr const char* kProductInfoExport = "GetProductVersionInfo2";

// The record the product-information library fills, exchanged by address;
// `size` holds sizeof(ProductInfoRecord) when the library gets it.
struct ProductInfoRecord {
  uint32_t size;
  oru::string16_t display_name;
  oru::string16_t maker_registry_root;
  oru::string16_t product_key_name;
  oru::string16_t maker_registry_root_2;
  oru::string16_t product_registry_key;  // below HKEY_LOCAL_MACHINE
  oru::string16_t maker_name;
  oru::string16_t product_key_name_2;
  oru::string16_t product_key_below_software;
  oru::string16_t identifier;
  oru::string16_t short_identifier;
  oru::string16_t base_name_1;
  oru::string16_t guid_text_1;
  oru::string16_t base_name_2;
  oru::string16_t executable_name_1;
  oru::string16_t base_name_3;
  oru::string16_t executable_name_2;
  oru::string16_t product_key_name_3;
  oru::string16_t patch_installer_name;
  oru::string16_t ui_base_name;
  oru::string16_t ui_executable_name;
  oru::string16_t extra_text_1;
  oru::string16_t extra_text_2;
  oru::string16_t base_name_4;
  oru::string16_t executable_name_3;
  oru::string16_t base_name_5;
  oru::string16_t executable_name_4;
  oru::string16_t console_executable_name;
  oru::string16_t guid_text_2;
  oru::string16_t base_product_short_name;
  oru::string16_t toast_application_id;
  uint8_t guid[16];  // guid_text_2, parsed
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_build;
};

// The library's export: fills the record, answers a result code.
using GetProductVersionInfo2Function = oru::result_t (*)(ProductInfoRecord* record);

// Parses "8-4-4-4-12" hexadecimal digits, optionally in braces, into 16
// bytes in text order; only the end or a zero may follow. 16 on success, 0
// (with `out` unspecified) otherwise.
size_t ParseGuidText(const char* first, const char* last, uint8_t out[16]) noexcept;

class ProductInfo {
 public:
  // The process-wide record, built on first use. When building throws (a
  // library without the export or whose call fails), this caller gets the
  // exception and the next one tries again.
  static const ProductInfo& GetInstance();

  // Builds a record as GetInstance does (tests build their own): the
  // defaults, then product_info.so from the folder of the module holding this
  // code, loaded by its absolute path and freed again. Only that file is
  // tried: a missing one keeps the defaults. Throws
  // oru::CheckResultFailedException for a missing export (line 489) or a
  // failing call (line 490), std::runtime_error("Invalid GUID.") for a
  // default GUID text that does not parse.
  ProductInfo();
  ProductInfo(const ProductInfo&) = delete;
  ProductInfo& operator=(const ProductInfo&) = delete;

  const ProductInfoRecord& record() const noexcept { return m_record; }
  bool loadedFromLibrary() const noexcept { return m_loaded_from_library; }

  // The product registry key followed by "\data" / "\environment".
  oru::string16_t GetDataKey() const;
  oru::string16_t GetEnvironmentKey() const;
  // The value of `name` in the environment key (32-bit view of
  // HKEY_LOCAL_MACHINE) as text; empty when anything is missing.
  oru::string16_t GetEnvironmentValue(const oru::string16_t& name) const;
  // Each %name% replaced by its environment value, left to right, values
  // expanded in turn; the fifteenth variable found empties the result. The
  // flag tells whether any variable was found.
  std::pair<oru::string16_t, bool> ExpandVariables(const oru::string16_t& text) const;
  // The expansion; a text without variables is taken as a name and its value
  // returned.
  oru::string16_t ExpandPath(const oru::string16_t& text) const;
  oru::string16_t ExpandPath(std::string_view utf8_text) const;

 private:
  void LoadFromLibrary();

  ::win32::HMODULE m_module = nullptr;  // only set while the library is in use
  ProductInfoRecord m_record{};
  bool m_loaded_from_library = false;
};

// The module that contains `address`, without a reference: 0 (a null address
// gives a null handle), else the mapped Windows error.
oru::result_t GetModuleHandleFromAddress(const void* address, ::win32::HMODULE& module) noexcept;

}  // namespace platform
