/*
 * Passes a new root through ten installers, one after another and in a fixed order. It looks at no
 * result between them, so an exception from one leaves the later ones unrun.
 */
#include "belvok_host/host_features.h"

#include "belvok_host/belvok_root.h"
#include "belvok_host/custom_properties.h"
#include "belvok_host/file_io_objects.h"
#include "belvok_host/framework_scheduler.h"
#include "belvok_host/registry_objects.h"
#include "belvok_host/root_services.h"
#include "belvok_host/settings_field_records.h"
#include "belvok_host/structure_walk.h"
#include "belvok_host/structure_operations.h"
#include "belvok_host/structure_serialization.h"
#include "belvok_host/task_manager.h"

namespace belvok_host {

// Order matters where two installers set the same slot: the later one must save and call the
// earlier handler if both are to work.
void InstallHostFeatures(BelvokRoot& root) {
  (void)root;
  InstallScheduler(root);
  InstallRootServices(root);
  InstallStructureWalk(root);
  InstallStructureSerialization(root);
  InstallTaskManager(root);
  InstallStructureOperations(root);
  InstallRegistryObjects(root);
  InstallSettingsFieldRecords(root);
  InstallCustomProperties(root);
  InstallFileIoObjects(root);
}

}  // namespace belvok_host
