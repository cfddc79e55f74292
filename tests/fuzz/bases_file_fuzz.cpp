// The updatable configuration file of the bases ("csprmz.xms") as the
// update code opens it: unpacked by the host's unpacker, read by its XML
// storage, then the bases health monitor's limits and the Wi-Fi threshold.
// An input whose first byte is odd is packed by the target first, so that
// the document behind the packing is reached as often as the packing.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "contracts/storage/packed_storage.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/temp_folder.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/input_traces.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/exception.h"
#include "updates/base_file_loader.h"
#include "updates/updatable_settings_reader.h"

namespace {

struct Setting {
  Setting() {
    locator.Provide(IPackedIOFactory::iid, packer.get());
    locator.Provide(IUnpacker::iid, unpacker.get());
    locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
    locator.Provide(oru::ITracer::iid, &tracer);
  }
  oru::test::TempFolder folder;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<oru_host::Unpacker> unpacker = oru_host::Unpacker::Create();
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
};

}  // namespace

ZTR_FUZZ_TARGET(bases_file) {
  static Setting setting;
  const ztr_fuzz::InputTraces traces(setting.tracer);
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes = (data[0] & 1) != 0 ? oru_host::PackContent(rest) : std::string(rest);
  std::ofstream(setting.folder.File("csprmz.xms"), std::ios::binary | std::ios::trunc) << bytes;

  const std::u16string wide = setting.folder.Wide();
  try {
    updates::UpdatableSettingsReader reader(oru::string16_t(wide.data(), static_cast<uint32_t>(wide.size())),
                                            &setting.tracer, &setting.locator);
    updates::BasesHealthMonitorParams params;
    (void)reader.ReadBasesHealthMonitorParams(params);
    oru::objptr_t<oru::IStorage> root;
    if (reader.GetSettingsStorage(root.put()) >= 0 && root) {
      StorageReader threshold(&setting.tracer, root.get());
      uint32_t value = 0;
      (void)threshold.GetNodeAttributeValue(&value);
    }
  } catch (const oru::Exception&) {
  }
  return 0;
}
