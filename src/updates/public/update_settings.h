// What the edition's configurators set on the update logics.
#pragma once

#include "core/public/configuration.h"
#include "runtime/iobject.h"

// What the configuration pass sets on the components updater. Each setter
// replaces its list by a copy: 0, or 0x80000041 with the old list kept when
// the copy finds no memory. Called at start-up only, before any reader.
struct IComponentsUpdaterConfig : oru::IObject {
  static constexpr oru::iid_t iid = 0x160D15CF;
  // Categories every update takes besides those of the profiles (the
  // edition sets the product's two identifiers).
  virtual oru::result_t SetExtraCategories(const bl_lib::Text16List& categories) = 0;  // slot 3
  // The profiles whose categories always count ("Product" and "Protection"
  // until set); the names are copied, the caller may free them afterwards.
  virtual oru::result_t SetBaseProfiles(const oru::vector_t<const char*>& names) = 0;  // slot 4

 protected:
  ~IComponentsUpdaterConfig() = default;
};
