// The host's resource protection, to which the product hands what a new
// version's installer asks it to protect (or to leave out) while it installs,
// one group at a time; the host's drivers installation, run while setup
// waits for it and told when setup's result is taken; and the host's
// preparation of a silent setup run.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace bl::product_update {

struct ProtectionKeyItem {
  uint32_t root = 0;  // 0 HKLM, 1 any user, 2 any control set
  oru::string16_t key;
  bool recursive = true;
};

struct ProtectionKeyValueItem {
  uint32_t root = 0;
  oru::string16_t key;
  oru::string16_t valueMask;
  oru::string16_t valueDataMask;
};

struct ProtectionFolderItem {
  oru::string16_t path;
  bool parent = true;
  bool children = true;
};

struct ProtectionFileItem {
  oru::string16_t path;
};

struct ProtectionExecutableItem {
  oru::string16_t path;
  uint32_t protectionType = 0;    // 0 off, 1 full, 2 allow UI access, 3 installer
  uint32_t invisibilityType = 0;  // 0 off, 1 on, 2 system only, 3 dump writer
};

struct ProtectionComponentItem {
  uint32_t compId = 0;  // 0 system interceptors ... 17 enhanced security
};

// The items of one group.
struct ProtectionItems {
  oru::vector_t<ProtectionKeyItem> protectedKeys;
  oru::vector_t<ProtectionKeyItem> excludedKeys;
  oru::vector_t<ProtectionKeyValueItem> protectedKeyValues;
  oru::vector_t<ProtectionKeyValueItem> excludedKeyValues;
  oru::vector_t<ProtectionFolderItem> protectedFolders;
  oru::vector_t<ProtectionFileItem> protectedFiles;
  oru::vector_t<ProtectionFileItem> excludedFiles;
  oru::vector_t<ProtectionExecutableItem> protectedExecutables;
  oru::vector_t<ProtectionComponentItem> protectedComponents;
};

// Threading: called from the installation's conversation and from the
// installer pipe's thread at once.
struct IResourceProtection : oru::IObject {
  static constexpr oru::iid_t iid = 0xD2BDE123;
  virtual oru::result_t CommitGroup(uint32_t group_id, const ProtectionItems& items) = 0;  // slot 3
  // Drops what the group committed so far.
  virtual oru::result_t ClearGroup(uint32_t group_id) = 0;  // slot 4

 protected:
  ~IResourceProtection() = default;
};

struct IDriversInstallation : oru::IObject {
  static constexpr oru::iid_t iid = 0xCA7C3510;
  // Returns once the new version's drivers are in place.
  virtual oru::result_t InstallDrivers() = 0;  // slot 3
  // Setup's result was taken (or setup gave up).
  virtual oru::result_t OnSetupFinished() = 0;  // slot 4

 protected:
  ~IDriversInstallation() = default;
};

// Optional: the product update calls it right before it starts setup
// silently.
struct ISilentInstallPreparation : oru::IObject {
  static constexpr oru::iid_t iid = 0x95116D4E;
  virtual oru::result_t PrepareSilentInstall() = 0;  // slot 3

 protected:
  ~ISilentInstallPreparation() = default;
};

}  // namespace bl::product_update
