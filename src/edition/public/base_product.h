// The base security product the edition may be installed beside (logic
// "MvProductController", 0x489CC02F): whether a supported one is installed,
// its facts, its service, and the product-information library it ships.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace edition {

inline constexpr oru::clsid_t kMvProductControllerLogicId = 0x489CC02F;

struct BaseProductInfo {
  oru::string8_t productType;
  oru::string8_t localization;
  oru::string16_t installPath;
  oru::string8_t productGuid;
  oru::string16_t registryRoot;
};

struct IBaseProductControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xEA85A9E0;
  // 0 and the installation's completion with full integration; 1 and
  // `ready` untouched without it.
  virtual oru::result_t IsBaseProductReady(bool* ready) = 0;  // slot 3
  // The base product's service state: 4 running; 2, 3, 5 not running; 0
  // missing; 1 not queried.
  virtual uint32_t GetBaseProductServiceState() = 0;  // slot 4
  // 0x80000063 while its installation is not completed.
  virtual oru::result_t StartBaseProduct() = 0;  // slot 5

 protected:
  ~IBaseProductControl() = default;
};

struct IBaseProductInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0xA3FCB77F;
  // 0x8000004C, `info` untouched, without a supported base product.
  virtual oru::result_t GetBaseProductInfo(BaseProductInfo* info, bool* fullIntegration) = 0;  // slot 3

 protected:
  ~IBaseProductInfo() = default;
};

// What the base product's library "product_info" fills in through its
// export "CreateSetupProductInfo3" (CreateSetupProductInfoFunction). Texts
// are written NUL-terminated into the caller's buffer of `size` characters;
// 0 on success.
struct ISetupProductInfo {
  virtual void Reserved0() = 0;                                                                 // slot 0
  virtual void Release() = 0;                                                                   // slot 1
  virtual int32_t GetValue(uint32_t id, char16_t* buffer, uint32_t size) = 0;                   // slot 2
  virtual int32_t ExpandVariable(const char16_t* name, char16_t* buffer, uint32_t size) = 0;    // slot 3

 protected:
  ~ISetupProductInfo() = default;
};

using CreateSetupProductInfoFunction = int32_t (*)(ISetupProductInfo** out);

// The numbered values of the base product's library.
enum class BaseProductValue : uint32_t { RegistryRoot = 5, ProductType = 6, ServiceName = 7, ProductGuid = 8 };

}  // namespace edition
