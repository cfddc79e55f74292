// Where the product's trace files go and how they are named, and the
// product's type and version, from the product information record, the
// product's environment values and Windows.
//
// Threading: any thread; reads the registry and the file system at every
// call and keeps no state of its own.
#pragma once

#include <cstdint>

#include "core/lifecycle/product_info.h"
#include "platform_utils/nt_service.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace platform {

struct ProductVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
  char16_t hotfix = 0;  // 0: none
};

// The code of a product-type keyword ("trq" 1, "dru" 2, ... "qel" 11,
// compared in exact case): 0 and *code, or 0x8000004C.
oru::result_t LookupProductType(const oru::string16_t& keyword, uint32_t* code) noexcept;

// Whether GetFileAttributesW finds the path; false for null.
bool PathExists(const char16_t* path) noexcept;

// The product's own service for nt_service::StartService: the second base
// name as the service name, the first executable name as its program.
nt_service::OwnService GetOwnService(const ProductInfo& info);

class ProductEnvironment {
 public:
  explicit ProductEnvironment(const ProductInfo& info);

  // ProductInfo::ExpandPath of `name`.
  oru::string16_t GetValue(const oru::string16_t& name) const;

  // "TraceRoot", else "DataRoot", expanded until it holds no "%" or stops
  // changing; true when that is not empty.
  bool GetTraceRoot(oru::string16_t* root) const;
  // The first of: the trace root when it exists; the Traces folder of the
  // product's folder under ProgramData when it exists; the process's
  // temporary folder when it exists; %SystemDrive%\Temp ("C:\Temp" when that cannot be
  // expanded), made for the process's user alone when missing. Answers
  // whether the chosen folder exists.
  bool GetTraceFolder(oru::string16_t* folder) const;

  // "ProductType": empty stays empty; the keywords of codes 1 to 6 and 8 in
  // any case give "TRQ"; anything else its upper-case form.
  oru::string16_t GetProductType() const;
  // "ProductVersion" of four numbers (else cleared) and the highest letter
  // of the data key's "ProductHotfix" as the hotfix.
  void GetProductVersion(ProductVersion* version) const;

  // <type>.<major>.<minor>.<build>.<revision><hotfix>_MM.DD_hh.mm_<pid>.<name>
  // in local time.
  oru::string16_t MakeTraceFileName(const oru::string16_t& product_type, const oru::string16_t& name) const;
  // The trace folder joined with the file name of `name` (and "." and
  // `extension` when not empty); empty when the folder does not exist.
  oru::string16_t MakeTraceFilePath(const oru::string16_t& name, const oru::string16_t& extension) const;

 private:
  const ProductInfo& m_info;
  const oru::string16_t m_product_key;
  const oru::string16_t m_environment_key;
};

}  // namespace platform
