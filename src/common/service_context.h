// What the shared logic functions need of the calling logic's context: the
// host environment and the optional lookup of an interface that gives null,
// without failing, when no component implements it. The logic base
// implements it over its creation context; tests give their own.
//
// Threading: both operations may be called from any thread at once.
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace bl {

class ServiceContext {
 public:
  // The environment the context holds (not a new reference); null when it
  // holds none.
  virtual IEnvironment* GetEnvironment() = 0;
  // *out = the interface with a reference for the caller, or null when no
  // component implements `iid`. Never throws.
  virtual void GetOptionalInterface(oru::iid_t iid, void** out) = 0;

 protected:
  ~ServiceContext() = default;
};

}  // namespace bl
