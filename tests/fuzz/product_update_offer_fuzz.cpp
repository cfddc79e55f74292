// The product update's offer file (the version-check content the test mode
// names by %ProductUpdateTestXmlPath%): read through the product's own
// loader, the host's XML storage and structure serializer behind it.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "product_update/public/product_update_detail.h"

namespace {

struct World {
  World() {
    environment.SetVariable(u"ProductUpdateTestXmlPath", std::u16string(file.begin(), file.end()));
    host.Provide(IEnvironment::iid, &environment);
    host.Provide(IXmlStorageFactory::iid, xml.get());
    host.Provide(IStructureSerializer::iid, structures.get());
    loaded.root.SetHostLocator(&host);
    loaded.root.SetTraceOutput(0, [](uint32_t, std::string_view) {});
  }
  ~World() { loaded.root.SetHostLocator(nullptr); }

  oru::test::TempFolder folder;
  std::string file = folder.File("offer.xml");
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  oru::test::FakeServiceLocator host;
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  oru::objptr_t<oru_host::StorageSerializer> storage_serializer = oru_host::StorageSerializer::Create(nullptr);
  oru::objptr_t<IStructureSerializer> structures = oru_host::CreateStructureSerializer(storage_serializer.get());
};

}  // namespace

ZTR_FUZZ_TARGET(product_update_offer) {
  const ztr_fuzz::WorldFor<World> world;
  std::ofstream(world->file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  // Only a file no one else may write is read.
  ::chmod(world->file.c_str(), 0644);
  ipm::VerCheck content;
  bl::product_update::LoadTestXml(&content);
  world->host.ForgetRequests();
  world->environment.ForgetAsked();
  return 0;
}
