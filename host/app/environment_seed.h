// The product's environment key as an installer leaves it: the product's
// type and version, its program folder and its data folder. ztr-service
// seeds it at start-up: a value that is there as a non-empty text is kept,
// so that what an installer or an administrator wrote stays; a value that
// is missing, empty or not a text is written as the installer would.
//
// Threading: call before the module runs, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "win32/registry/registry.h"

namespace ztr_app {

using EnvironmentValues = std::vector<std::pair<std::u16string, std::u16string>>;

// ProductType "vant", ProductVersion "21.3.10.0", ProductRoot (the folder of
// the module) and DataFolder, both as absolute paths, Localization "en-US"
// and InstallDate, the seconds since 1970 of `now` (a Windows file time), as
// decimal text: seeded only once, so it stays the time of the first start.
// ProductFolder and Data are the module's folder and the data folder again
// under the names the custom-build and edition code read; LocalizationList
// "en-US" the locales offered. BaseFolder is the folder of the bases (the
// patches lie in its "PATCH"), PCID a new installation id as braced GUID
// text, made at the first start and kept; UseGDPR "1" (the consent rules
// of the strictest region) and PpcsID "0" (no partner). Temp is the
// data folder's "Temp", TraceRoot its "Logs" (the product's setup logs go
// there; not made here), UpdateRoot the bases' root index
// ("Bases/index/master.xml"), UpdateConfig the updatable configuration's
// file name in the data folder ("csprmz.xms"). PcType and
// WebVisitorId stay unset: their readers take that as none.
EnvironmentValues InstallerEnvironment(const std::string& module_path, const std::string& data_dir,
                                       uint64_t now);

// A value that was there but unusable, and was rewritten.
struct RepairedValue {
  std::u16string name;
  std::string was;  // "empty", "of type REG_DWORD (1 byte)", ...
};

// Writes each value the key below HKEY_LOCAL_MACHINE lacks, or holds empty or
// as anything but REG_SZ, as REG_SZ, the key made as needed; the rewritten
// ones are added to `repaired` (when given). 0, or the first failing call's
// Win32 error.
win32::LSTATUS SeedEnvironmentKey(win32::RegistryStore& store, const std::u16string& key,
                                  const EnvironmentValues& values, std::vector<RepairedValue>* repaired = nullptr);

// The Installer's upgrade-code branch below HKEY_LOCAL_MACHINE, which every
// system has even with nothing installed and which the base-product detector
// watches.
inline constexpr const char16_t* kInstallerUpgradeCodesKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";

// Makes the keys a system always has when they are missing; what is there is
// left. 0, or the first failing call's Win32 error.
win32::LSTATUS SeedSystemKeys(win32::RegistryStore& store);

}  // namespace ztr_app
