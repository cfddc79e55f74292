#include "doubles/older_installation.h"

#include "belvok_host/settings_registry.h"
#include "doubles/oru_settings_document.h"
#include "settings_upgrade/public/belvok_registry.h"

namespace oru::test {

std::string OlderInstallationConfig() {
  namespace rt = belvok::reg_type;
  belvok_host::RegistryTree old;
  old.Set("Product\\settings", "SettingsVersion", rt::kText8, {'2', '1', '.', '2'});
  old.SetText("", "ProductType", u"vant");
  old.SetUInt32("Product\\profiles\\Protection", "enabled", 0);
  old.SetUInt32("Product\\profiles\\Protection", "level", 3);
  old.SetUInt32("Product\\profiles\\Updater", "enabled", 0);
  old.SetUInt32("Product\\profiles\\ProcMon", "enabled", 0);
  OruSettingsDocument document;
  document.belvok_settings = old.Save();
  document.oru_settings = "<services>" + ServiceNode("plugins.virtual_keyboard_facade", "<settings/>") +
                          ServiceNode("other.Service", "<settings/>") + "</services>";
  document.persistent_data =
      PersistentDataNode("app_ctrl.application_investigator.ApplicationInvestigator", {{"deny", "1"}}) +
      PersistentDataNode("other", {{"keep", "y"}});
  return document.Text();
}

}  // namespace oru::test
