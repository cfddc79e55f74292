// "last_settings.xml" as the restore after a Windows refresh reads it from
// the old installation's folder: the host's XML storage over the file and
// the structure serializer filling the restorable settings from it.
#include <cstdlib>
#include <fstream>
#include <string>

#include "agreements/restore_after_windows_refresh.h"
#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_world.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"

namespace {

struct World {
  oru::test::TempFolder folder;
  std::string file = folder.File("last_settings.xml");
  std::u16string path{file.begin(), file.end()};
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  oru::objptr_t<oru_host::StorageSerializer> storage_serializer = oru_host::StorageSerializer::Create(nullptr);
  oru::objptr_t<IStructureSerializer> structures = oru_host::CreateStructureSerializer(storage_serializer.get());
};

}  // namespace

ZTR_FUZZ_TARGET(last_settings_xml) {
  const ztr_fuzz::WorldFor<World> world;
  std::ofstream(world->file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
  oru::objptr_t<oru::IStorage> storage;
  if (world->xml->CreateXmlStorageFromFile(world->path.c_str(), IXmlStorageFactory::kReadOnly, storage.put()) < 0) {
    if (storage) std::abort();
    return 0;
  }
  if (!storage) std::abort();
  agreements::RestorableSettings settings;
  const oru::anydescrptr_holder_t<> target(
      &settings, oru::SerObjDescriptorImpl<agreements::RestorableSettings>::GetDescriptor(), nullptr);
  world->structures->Deserialize(&target, storage.get());
  return 0;
}
