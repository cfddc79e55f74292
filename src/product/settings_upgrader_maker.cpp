/*
 * Reaches the framework's task manager through the host's service locator and its bridge, then
 * creates the settings upgrader on it; a lookup step that fails gives null.
 */
#include "product/settings_upgrader_maker.h"

#include "core/public/tm_interfaces.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "settings_upgrade/settings_upgrader.h"

namespace bl_lib {

std::shared_ptr<SettingsUpgrader> MakeEditionSettingsUpgrader(belvok::ObjectRef*) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return nullptr;
  void* raw = nullptr;
  if (oru::Failed(locator->GetInterface(IBelvokBridge::iid, 0, &raw)) || raw == nullptr) return nullptr;
  // Takes over the reference from GetInterface, so the early return below releases it too.
  const oru::objptr_t<IBelvokBridge> bridge(static_cast<IBelvokBridge*>(raw));
  belvok::ObjectRef* task_manager = nullptr;
  if (oru::Failed(bridge->GetTaskManagerObject(&task_manager)) || task_manager == nullptr) return nullptr;
  return bl::upgrade::CreateSettingsUpgrader(task_manager);
}

}  // namespace bl_lib
