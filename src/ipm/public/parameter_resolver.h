// Named parameters of the product ("ApplicationVersion", "HardwareId", ...)
// turned into the texts of their current values, and placeholders of such
// names filled into texts. The resolver logic is reached through the service
// locator by interface id; a template resolver is every caller's own
// short-lived object over a locator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace ipm {

inline constexpr oru::clsid_t kVantParamResolverClassId = 0xAB01A407;

// A failure other than 0x8000004C ("Not found") empties the value; on
// 0x8000004C the value is left as the caller passed it.
struct IParameterResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x571E794D;

  virtual oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) = 0;  // slot 3

 protected:
  ~IParameterResolver() = default;
};

// The bare resolution: the value source's own result and output.
struct IRawParameterResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x2A626859;

  virtual oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) = 0;  // slot 3

 protected:
  ~IRawParameterResolver() = default;
};

// The value to use instead of a resolved one.
using ParameterValueFilter = std::function<oru::string16_t(const oru::string16_t& value)>;
// A caller's own parameter: its value, given its name.
using CustomParameter = std::function<oru::string16_t(const oru::string16_t& name)>;

// Placeholders are a name of letters, digits and '-' between '<' (or
// "&lt;") and '>' (or "&gt;"). Names of custom parameters and value filters
// ignore the case of ASCII letters; the first registration of a name wins.
struct ITemplateParamResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x42E1A39E;

  // A custom parameter's value, else the parameter resolver's, passed
  // through the name's value filter when that resolution succeeded.
  virtual oru::result_t Resolve(const oru::string16_t& name, oru::string16_t& value) = 0;  // slot 3
  // Every placeholder replaced by its value (value filters not applied), an
  // unresolvable one by the empty text; values are inserted literally.
  // Always 0.
  virtual oru::result_t Expand(const oru::string16_t& text, oru::string16_t& result) = 0;       // slot 4
  virtual oru::result_t AddValueFilter(const oru::string16_t& name, ParameterValueFilter filter) = 0;  // slot 5
  virtual oru::result_t AddParameter(const oru::string16_t& name, CustomParameter parameter) = 0;      // slot 6

 protected:
  ~ITemplateParamResolver() = default;
};

// Makes a template resolver over the parameter resolver `locator` answers;
// throws oru::GetInterfaceException when it answers none. Set by the
// product's composition, for callers outside this subsystem.
using TemplateParamResolverMaker = oru::objptr_t<ITemplateParamResolver> (*)(oru::IServiceLocator* locator);

namespace detail {
inline std::atomic<TemplateParamResolverMaker>& TemplateParamResolverMakerSlot() noexcept {
  static std::atomic<TemplateParamResolverMaker> maker{nullptr};
  return maker;
}
}  // namespace detail

// Null removes the maker.
inline void SetTemplateParamResolverMaker(TemplateParamResolverMaker maker) noexcept {
  detail::TemplateParamResolverMakerSlot().store(maker);
}
inline TemplateParamResolverMaker GetTemplateParamResolverMaker() noexcept {
  return detail::TemplateParamResolverMakerSlot().load();
}

}  // namespace ipm
