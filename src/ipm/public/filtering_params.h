// The facts by which in-product content is filtered, as the host's
// in-product message component reads them by name, and the switch of the
// watch that tells the component when they change. Declared once, in slot
// order.
#pragma once

#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kFilteringParamsProviderClassId = 0x78FB8538;
inline constexpr oru::clsid_t kIpmComponentLoaderClassId = 0xF3145478;

using FilteringParam = std::pair<oru::string8_t, oru::variant_t>;
using FilteringParams = oru::types::vector_t<FilteringParam>;

struct IFilteringParamsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x12716F76;

  // Every parameter that has a value, replacing what *params held.
  virtual oru::result_t GetAllParams(FilteringParams* params) = 0;  // slot 3
  // 0x8000004C for an unknown name (names are case-sensitive) or no value.
  virtual oru::result_t GetParam(const oru::string8_t& name, oru::variant_t* value) = 0;  // slot 4

 protected:
  ~IFilteringParamsProvider() = default;
};

struct IFilteringParamsControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x6A92E65C;

  virtual oru::result_t SubscribeToChanges() = 0;  // slot 3
  virtual void UnsubscribeFromChanges() = 0;       // slot 4
  virtual void InvalidateAll() = 0;                // slot 5

 protected:
  ~IFilteringParamsControl() = default;
};

// What the base product's facade calls when the base product's state
// changes: every parameter is to be read again.
struct IFilteringParamsRefresh : oru::IObject {
  static constexpr oru::iid_t iid = 0x302D106F;

  virtual void InvalidateAll() = 0;  // slot 3

 protected:
  ~IFilteringParamsRefresh() = default;
};

}  // namespace ipm
