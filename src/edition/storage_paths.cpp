/*
 * Builds both storage paths through one helper, which asks the environment for the data folder and
 * product type and joins them with the caller's prefix.
 */
#include "edition/storage_paths.h"

#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"

namespace edition {
namespace {

oru::string16_t StorageFilePath(IEnvironment* environment, const char16_t* prefix) {
  oru::Check(environment != nullptr, kStoragePathsSource, __LINE__);
  oru::string16_t folder;
  oru::CheckResult(environment->ExpandEnvironmentVars(u"%Data%", &folder), kStoragePathsSource, __LINE__);
  oru::string16_t product_type;
  oru::CheckResult(environment->ExpandEnvironmentVars(u"%ProductType%", &product_type), kStoragePathsSource,
                   __LINE__);
  // With product type "abc" and prefix "settings_" the name becomes "settings_abc.kvdb"; changing
  // any part makes the product look for a different file.
  oru::string16_t name(prefix);
  name.append(product_type);
  name.append(u".kvdb");
  oru::filesystem::PathAppend(folder, name.c_str());
  return folder;
}

}  // namespace

oru::string16_t GetSettingsStorageFilePath(IEnvironment* environment) {
  return StorageFilePath(environment, u"settings_");
}

oru::string16_t GetStorageFilePath(IEnvironment* environment) { return StorageFilePath(environment, u"storage_"); }

}  // namespace edition
