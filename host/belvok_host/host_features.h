// The framework's services beyond the root's own tables (its scheduler, task
// manager, plug-ins, ...): each gives behaviour to slots of the root, of its
// host objects or of the framework objects' system table through the
// handlers of belvok_root.h and framework_objects.h.
#pragma once

namespace belvok_host {

class BelvokRoot;

// Installs every service on a new root; called by its constructor.
void InstallHostFeatures(BelvokRoot& root);

}  // namespace belvok_host
