// The interfaces through which the module reaches its host and its host
// reaches the module: the service locator, class factories and the product
// environment. Declared once, in slot order, each with its id.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace oru {

struct IServiceLocator : IObject {
  static constexpr iid_t iid = 0x84B5BC07;

  // On success *out holds the interface with one reference for the caller.
  // Class id 0 asks for any implementation.
  virtual result_t GetInterface(iid_t iid, clsid_t clsid, void** out) = 0;  // slot 3

 protected:
  ~IServiceLocator() = default;
};

struct IObjectFactory : IObject {
  static constexpr iid_t iid = 0x80077A33;

  virtual result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) = 0;  // slot 3

 protected:
  ~IObjectFactory() = default;
};

}  // namespace oru

// The product environment as the module uses it.
struct IEnvironment : oru::IObject {
  static constexpr oru::iid_t iid = 0x6DD4BCBB;

  // Replaces variables such as "%DataFolder%" by their values.
  virtual oru::result_t ExpandEnvironmentVars(const char16_t* text, oru::string16_t* out) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                                                          // slot 4
  virtual oru::result_t Reserved5() = 0;                                                          // slot 5
  virtual oru::result_t Reserved6() = 0;                                                          // slot 6
  virtual oru::result_t Reserved7() = 0;                                                          // slot 7
  virtual oru::result_t Reserved8() = 0;                                                          // slot 8
  virtual oru::result_t GetLocale(oru::string8_t* out) = 0;                                      // slot 9

 protected:
  ~IEnvironment() = default;
};
