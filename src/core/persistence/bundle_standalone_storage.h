// The bundle standalone storage (class id 0x03B5FAFC): the bundle's
// installation type, one number kept in the service storage under
// "BundleStandaloneRootNode" -> "BundleInstalationType" -> "Value".
//
// Threading: takes no lock of its own; concurrent calls rely on the storage
// node. Writes throw oru::CheckResultFailedException with the failing
// result; a missing number reads as false.
#pragma once

#include <cstdint>

#include "runtime/interface_helpers.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

struct IBundleStandaloneStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0x261FE434;

  // The deleting destructor's slot in the shared layout; objects go by
  // Release, so it does nothing.
  virtual void Reserved3() = 0;                                // slot 3
  virtual bool GetInstallationType(uint32_t* type) = 0;        // slot 4
  virtual bool SetInstallationType(uint32_t type) = 0;         // slot 5

 protected:
  ~IBundleStandaloneStorage() = default;
};

namespace bl_storage {

inline constexpr oru::clsid_t kBundleStandaloneStorageClassId = 0x03B5FAFC;
inline constexpr const char* kBundleStandaloneStorageSource =
    "tolvan/zad_platform/include/bl_storage/bl_bundle_standalone_storage";
inline constexpr const char* kBundleRootNodeName = "BundleStandaloneRootNode";
inline constexpr const char* kBundleInstallationTypeNodeName = "BundleInstalationType";

class BundleStandaloneStorage final : public oru::LocatorObjectImpl<IBundleStandaloneStorage> {
 public:
  // Opens or creates the root node in the locator's service storage
  // (failure: line 94).
  explicit BundleStandaloneStorage(oru::IServiceLocator* locator);

  void Reserved3() override {}
  bool GetInstallationType(uint32_t* type) override;
  bool SetInstallationType(uint32_t type) override;

 private:
  oru::objptr_t<oru::IStorage> m_root;
};

}  // namespace bl_storage
