// A packed file (one zlib stream, as the updatable bases and the product
// update's configuration come) unpacked by the host's packer and read as
// the XML storage the readers open over it.
#include <cstdlib>
#include <string>

#include "contracts/storage/packed_storage.h"
#include "doubles/string_io.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/storage_walk.h"
#include "oru_host/storage/packed_storage.h"

namespace {

struct World {
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
};

}  // namespace

ZTR_FUZZ_TARGET(packed_storage) {
  static World* world = new World;
  oru::test::StringIO packed(std::string(reinterpret_cast<const char*>(data), size));
  oru::objptr_t<oru::IIO> unpacked;
  if (world->packer->OpenPackedStream(&packed, unpacked.put()) < 0) {
    if (unpacked) std::abort();
    return 0;
  }
  if (!unpacked) std::abort();
  uint64_t length = 0;
  if (unpacked->GetSize(&length) < 0) std::abort();
  char chunk[4096];
  uint64_t total = 0;
  for (;;) {
    uint32_t read = 0;
    if (unpacked->Read(chunk, sizeof chunk, &read) < 0) std::abort();
    if (read == 0) break;
    total += read;
  }
  if (total != length) std::abort();
  uint64_t start = 0;
  if (unpacked->Seek(0, 0, &start) < 0) std::abort();
  oru::objptr_t<oru::IStorage> root;
  if (world->xml->OpenStorage(unpacked.get(), IXmlStorageFactory::kReadOnly, root.put()) >= 0) {
    ztr_fuzz::WalkStorage(root.get());
  }
  return 0;
}
