// The product's environment key as an installer leaves it: the product's
// type and version, its program folder and its data folder. ztr-service
// seeds it at start-up; a value that is there already is never replaced, so
// what an installer or an administrator wrote stays.
//
// Threading: call before the module runs, on one thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/registry.h"

namespace ztr_app {

using EnvironmentValues = std::vector<std::pair<std::u16string, std::u16string>>;

// ProductType "vant", ProductVersion "21.3.10.0", ProductRoot (the folder of
// the module) and DataFolder, both as absolute paths.
EnvironmentValues InstallerEnvironment(const std::string& module_path, const std::string& data_dir);

// Writes each value the key below HKEY_LOCAL_MACHINE does not hold yet as
// REG_SZ, the key made as needed. 0, or the first failing call's Win32 error.
win32::LSTATUS SeedEnvironmentKey(win32::RegistryStore& store, const std::u16string& key,
                                  const EnvironmentValues& values);

}  // namespace ztr_app
