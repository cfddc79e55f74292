#include "doubles/older_installation.h"

#include "belvok_host/settings_registry.h"
#include "doubles/oru_settings_document.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/public/oru_settings_holder.h"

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
  // The old framework's holder of the services' settings: each record's
  // XML names no type, so a host that knows none of the services skips
  // them all.
  const std::string holder = "Product\\profiles\\OruServicesSettings\\settings";
  old.SetUInt32(holder, belvok::kSerIdValueName, OruSettingsHolder::eIID);
  int index = 0;
  for (const char16_t* service : {u"plugins.virtual_keyboard_facade", u"other.Service"}) {
    const std::string record = holder + "\\services\\000" + std::to_string(index++);
    old.SetText(record, "serviceName", service);
    old.SetText(record, "settingsXml", u"<settings/>");
  }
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
