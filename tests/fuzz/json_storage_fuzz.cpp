// JSON documents as the product reads them (in-product message metafiles,
// feature-usage events, configuration answers): the host's JSON storage
// over the bytes, every node walked, and the storage serializer reading the
// tree into the structure its "$type" names, as the metafile reader does.
#include <cstdlib>
#include <string>

#include "doubles/counting_allocator.h"
#include "doubles/string_io.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/storage_walk.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"

namespace {

struct World {
  oru::objptr_t<oru_host::JsonStorageFactory> factory = oru_host::JsonStorageFactory::Create();
  oru::objptr_t<oru_host::MetaInfoProvider> provider = oru_host::MetaInfoProvider::Create();
  oru::objptr_t<oru_host::StorageSerializer> serializer = oru_host::StorageSerializer::Create(provider.get());
};

}  // namespace

ZTR_FUZZ_TARGET(json_storage) {
  static World* world = new World;
  oru::test::StringIO io(std::string(reinterpret_cast<const char*>(data), size));
  oru::objptr_t<oru::IStorage> storage;
  if (world->factory->OpenJsonStorage2(&io, true, nullptr, true, storage.put()) < 0) {
    if (storage) std::abort();
    return 0;
  }
  if (!storage) std::abort();
  ztr_fuzz::WalkStorage(storage.get());
  oru::anydescrptr_holder_t<> value;
  oru::objptr_t<oru::IObject> error;
  world->serializer->Deserialize(&value, storage.get(), 0, error.put());
  return 0;
}
