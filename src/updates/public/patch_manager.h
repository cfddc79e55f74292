// The host's patch manager (0x7D208BA4): the product patches it has
// downloaded, and their installation at the next start of the computer.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace updates {

inline constexpr uint32_t kPatchInstallOnReboot = 1;
inline constexpr uint32_t kPatchNeedsServiceRestart = 3;

// One patch as the manager lists it.
struct PatchRecord {
  oru::string8_t name;
  uint32_t reboot_install = 0;  // kPatchInstallOnReboot or kPatchNeedsServiceRestart
  uint32_t reserved = 0;
  uint64_t restart_delay = 0;   // 100-ns units
  oru::string8_t hotfix_id;
};

struct InstallOnRebootRequest {
  oru::string16_t data_folder;
  oru::string8_t patch_name;
  oru::string16_t patch_folder;
  oru::string16_t settings_database;
  oru::string16_t storage_database;
};

// The items of one patch the manager reports on, each with its result.
struct PatchFileItem {
  oru::string16_t source;
  oru::string16_t target;
  oru::result_t result = 0;
};
struct PatchRegistryItem {
  oru::string8_t key;
  oru::string8_t value;
  oru::result_t result = 0;
};
struct PatchSettingsItem {
  oru::string8_t text;
  oru::result_t result = 0;
};
struct PatchItemGroup {
  std::vector<PatchFileItem> files;
  std::vector<PatchRegistryItem> registry;
  std::vector<PatchSettingsItem> settings;
};

// What the manager knows of one patch: its result and the items as
// prepared, as installed, and as rolled back.
struct PatchInformation {
  oru::string16_t text;
  oru::result_t result = 0;
  PatchItemGroup prepared;
  PatchItemGroup installed;
  PatchItemGroup rolled_back;
};

struct IPatchManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x7D208BA4;

  virtual oru::result_t EnumDownloadedPatches(std::vector<PatchRecord>* patches) = 0;  // slot 3
  virtual oru::result_t EnumInstalledPatches(std::vector<PatchRecord>* patches) = 0;   // slot 4
  virtual oru::result_t Reserved5() = 0;
  virtual oru::result_t Reserved6() = 0;
  virtual oru::result_t Reserved7() = 0;
  virtual oru::result_t Reserved8() = 0;
  virtual oru::result_t Reserved9() = 0;
  virtual oru::result_t InstallOnReboot(const InstallOnRebootRequest& request) = 0;   // slot 10
  virtual oru::result_t Reserved11() = 0;
  virtual oru::result_t Reserved12() = 0;
  virtual oru::result_t GetPatchInformation(const PatchRecord& patch, PatchInformation* out) = 0;  // slot 13

 protected:
  ~IPatchManager() = default;
};

// What the patch manager made through "updater_facade" is given.
struct PatchFolder {
  oru::string8_t product;  // the product's short identifier
  oru::string16_t folder;
};

struct PatchManagerSettings {
  std::vector<PatchFolder> patch_folders;
  oru::string16_t data_folder;
  oru::string16_t settings_database;
  oru::string16_t storage_database;
};

// The creator the module's factory of class 0x78E810F9 makes.
inline constexpr oru::clsid_t kPatchManagerFactoryClassId = 0x78E810F9;

struct IPatchManagerCreator : oru::IObject {
  static constexpr oru::iid_t iid = 0xAB8C6346;

  virtual oru::result_t CreatePatchManager(const PatchManagerSettings& settings, IPatchManager** out) = 0;  // slot 3

 protected:
  ~IPatchManagerCreator() = default;
};

}  // namespace updates
