#include "doubles/older_installation.h"

#include <filesystem>
#include <fstream>

#include "win32/registry/sqlite_registry.h"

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

namespace {

bool MakePrivate(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return !ec;
}

bool SetText(win32::SqliteRegistry& registry, win32::SqliteRegistry::KeyId key, const char16_t* name,
             const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  wide.push_back(u'\0');
  return registry.SetValue(key, name, 1, reinterpret_cast<const win32::BYTE*>(wide.data()),
                           static_cast<win32::DWORD>(wide.size() * sizeof(char16_t))) == 0;
}

bool SetWord(win32::SqliteRegistry& registry, win32::SqliteRegistry::KeyId key, const char16_t* name,
             uint32_t word) {
  return registry.SetValue(key, name, 4, reinterpret_cast<const win32::BYTE*>(&word), 4) == 0;
}

}  // namespace

std::string LayOlderInstallation(const std::string& data_dir) {
  const std::filesystem::path product_dir = std::filesystem::path(data_dir) / "product";
  if (!MakePrivate(data_dir) || !MakePrivate(product_dir)) return {};
  const std::string config = (product_dir / "install.cfg").string();
  {
    std::ofstream out(config, std::ios::binary);
    out << OlderInstallationConfig();
    if (!out) return {};
  }
  std::error_code ec;
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return {};
  auto registry = win32::SqliteRegistry::Open(data_dir);
  if (registry == nullptr) return {};
  const auto machine = win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine);
  const std::u16string product_key = u"Software\\MorvaneLab\\ZTR21.3";
  win32::SqliteRegistry::KeyId environment = 0;
  win32::SqliteRegistry::KeyId product = 0;
  const bool laid = registry->CreateKey(machine, product_key + u"\\environment", &environment) == 0 &&
                    SetText(*registry, environment, u"ProductRoot", product_dir.string()) &&
                    registry->CreateKey(machine, product_key + u"\\TaskProfiles\\Product", &product) == 0 &&
                    SetText(*registry, product, u"Type", "Product") &&
                    SetText(*registry, product, u"Children", "Protection\nUpdater\n") &&
                    SetWord(*registry, product, u"InitMode", 0x41);
  return laid ? product_dir.string() : std::string();
}

}  // namespace oru::test
