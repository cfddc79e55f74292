// A settings file as the upgrade reads it (install.cfg, or a file the user
// exported and imports): either the older framework's settings registry
// itself or the XML document that holds it beside the oru settings and the
// persistent data, then the old registry made into a settings tree and
// asked what the upgrade asks of it first.
#include <cstdlib>
#include <string>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/exception.h"
#include "settings_upgrade/oru_settings_operations.h"
#include "settings_upgrade/settings_dump.h"
#include "settings_upgrade/settings_utils.h"

namespace {

struct World {
  World() {
    locator.Provide(oru::IXmlStorageFactory2::iid, factory.get());
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(0, [](uint32_t, std::string_view) {});
  }
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<oru_host::XmlStorageFactory> factory = oru_host::XmlStorageFactory::Create();
};

void AskTree(bl::upgrade::ISettingsTree& tree) {
  uint8_t version = 0;
  tree.GetSettingsVersion(&version);
  bl::upgrade::ValueRecord value;
  tree.GetRootValue(&value, "ProductType");
  bl::upgrade::ChildNameList backups;
  bl::upgrade::FindBackupProfiles(&backups, &tree);
  bl::upgrade::ProfileNameSet profiles;
  tree.GetProfileNames(&profiles);
  bl::upgrade::NodePathList paths;
  tree.FindProfilesByType(u"ods", &paths);
  if (tree.SelectNode(u"settings") == 0) {
    bl::upgrade::ChildNameList children;
    tree.GetChildNames(&children);
    tree.GetNodeValue(&value, u"SettingsVersion");
  }
}

void Read(const std::vector<uint8_t>& blob) {
  std::vector<uint8_t> belvok_blob = blob;
  if (bl::upgrade::IsOruSettingsBlob(blob)) {
    belvok_blob.clear();
    if (bl::upgrade::LoadBelvokSettings(blob, &belvok_blob) != 0) return;
    oru::objptr_t<oru::IStorage> oru_settings;
    oru::objptr_t<oru::IStorage> persistent_data;
    bl::upgrade::LoadOruSettings(blob, &oru_settings, &persistent_data, true);
  }
  std::shared_ptr<bl::upgrade::ISettingsTree> tree;
  if (bl::upgrade::LoadFromBlob(belvok_blob, &tree) != 0) return;
  if (tree == nullptr) std::abort();
  AskTree(*tree);
  bl::upgrade::DumpOldSettings(belvok_blob);
}

}  // namespace

ZTR_FUZZ_TARGET(settings_file) {
  // Shorter files are refused before this by the file's reader.
  if (size < 4) return 0;
  const ztr_fuzz::WorldFor<World> world;
  // The upgrade ends on any exception of the reading, as a failed import.
  try {
    Read(std::vector<uint8_t>(data, data + size));
  } catch (...) {
  }
  world->locator.ForgetRequests();
  return 0;
}
