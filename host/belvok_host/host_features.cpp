#include "belvok_host/host_features.h"

#include "belvok_host/belvok_root.h"
#include "belvok_host/task_manager.h"

namespace belvok_host {

void InstallHostFeatures(BelvokRoot& root) {
  InstallTaskManager(root);
}

}  // namespace belvok_host
