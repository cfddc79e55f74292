// XML documents as the host's XML storage reads them for the product
// (exported settings, the hosts' and components' XML files): every node
// walked; a document that reads writes back into a text that reads again.
#include <cstdlib>
#include <string>

#include "doubles/string_io.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/storage_walk.h"
#include "oru_host/storage/xml_storage.h"

namespace {

oru_host::XmlStorageFactory& Factory() {
  static auto* factory = oru_host::XmlStorageFactory::Create().detach();
  return *factory;
}

}  // namespace

ZTR_FUZZ_TARGET(xml_storage) {
  oru::test::StringIO io(std::string(reinterpret_cast<const char*>(data), size));
  oru::objptr_t<oru::IStorage> root;
  if (Factory().OpenStorage(&io, 0, root.put()) < 0) {
    if (root) std::abort();
    return 0;
  }
  if (!root) std::abort();
  ztr_fuzz::WalkStorage(root.get());
  if (root->Flush() < 0) std::abort();
  root.reset();
  oru::test::StringIO written(io.text());
  oru::objptr_t<oru::IStorage> again;
  if (Factory().OpenStorage(&written, 0, again.put()) < 0 || !again) std::abort();
  ztr_fuzz::WalkStorage(again.get());
  return 0;
}
