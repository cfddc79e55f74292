#include "settings_upgrade/oru_settings_operations.h"

#include <cstring>

#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "runtime/xml_storage.h"
#include "settings_upgrade/memory_io.h"
#include "settings_upgrade/oru_settings_holder_helpers.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kSource = "settings_upgrade/oru_settings_operations";
constexpr char kBelvokSignature[4] = {'M', 'V', 's', 'w'};

oru::ITracer* HostTracer() {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return nullptr;
  void* raw = nullptr;
  if (oru::Failed(locator->GetInterface(oru::ITracer::iid, 0, &raw)) || raw == nullptr) return nullptr;
  // The host keeps its tracer for its life; no reference is held here.
  auto* tracer = static_cast<oru::ITracer*>(raw);
  tracer->Release();
  return tracer;
}

result_t Checked(result_t rc, int32_t line, const char* expression) {
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedResult(HostTracer(), oru::detail::CheckLocation{kSource, line, expression,
                                                                            "ORU_SUCCEEDED(_result)"},
                                   rc);
  }
  return rc;
}

// Steps shared by both loaders: the stream, the factory and the document.
result_t OpenRoot(const std::vector<uint8_t>& blob, oru::objptr_t<oru::IStorage>* root) {
  oru::objptr_t<oru::IIO> io;
  const result_t made = CreateMemoryIo(blob, &io);
  if (oru::Failed(made)) throw oru::CheckResultFailedException(__FILE__, __LINE__, made);
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  void* raw = nullptr;
  const result_t asked =
      locator == nullptr ? oru::eUnexpected : locator->GetInterface(oru::IXmlStorageFactory2::iid, 0, &raw);
  if (oru::Failed(asked) || raw == nullptr) {
    throw oru::CheckResultFailedException(__FILE__, __LINE__, oru::Failed(asked) ? asked : oru::eNoInterface);
  }
  const oru::objptr_t<oru::IXmlStorageFactory2> factory(static_cast<oru::IXmlStorageFactory2*>(raw));
  return Checked(factory->OpenStorage(io.get(), 0, root->put()), __LINE__,
                 "xmlStorageFactory->OpenXmlStorage(memoryIo, false, rootStorage.Ref())");
}

}  // namespace

bool IsOruSettingsBlob(const std::vector<uint8_t>& blob) {
  if (blob.size() < sizeof kBelvokSignature) {
    throw oru::CheckFailedException(__FILE__, __LINE__, oru::string16_t(u"settings blob shorter than four bytes"));
  }
  return std::memcmp(blob.data(), kBelvokSignature, sizeof kBelvokSignature) != 0;
}

result_t LoadBelvokSettings(const std::vector<uint8_t>& blob, std::vector<uint8_t>* belvok_settings) {
  if (belvok_settings == nullptr) return oru::eInvalidArgument;
  oru::objptr_t<oru::IStorage> root;
  result_t rc = OpenRoot(blob, &root);
  if (oru::Failed(rc)) return rc;
  oru::objptr_t<oru::IStorage> node;
  rc = Checked(root->OpenChild("belvokSettings", node.put()), __LINE__,
               "rootStorage->GetNode(BelvokSettingsNodeName, belvokSettingsStorage.Ref())");
  if (oru::Failed(rc)) return rc;
  oru::variant_t value;
  rc = Checked(node->GetValue("data", &value, 0), __LINE__,
               "belvokSettingsStorage->GetValue(BelvokSettingsValueName, belvokSettings, 0)");
  if (oru::Failed(rc)) return rc;
  if (value.tag() != oru::variant_t::kBlob) return oru::eInvalidType;
  const oru::blob_t& bytes = value.get<oru::blob_t>();
  belvok_settings->assign(bytes.begin(), bytes.end());
  return oru::sOk;
}

result_t LoadOruSettings(const std::vector<uint8_t>& blob, oru::objptr_t<oru::IStorage>* oru_settings,
                         oru::objptr_t<oru::IStorage>* persistent_data, bool remove_portal_data) {
  if (oru_settings == nullptr) {
    oru::detail::TraceFailedResult(
        HostTracer(), oru::detail::CheckLocation{kSource, __LINE__, "", "oruSettingsStorage != 0"}, oru::eInvalidArgument);
    return oru::eInvalidArgument;
  }
  oru::objptr_t<oru::IStorage> root;
  result_t rc = OpenRoot(blob, &root);
  if (oru::Failed(rc)) return rc;
  rc = Checked(root->OpenChild("oruSettings", oru_settings->put()), __LINE__,
               "rootStorage->GetNode(OruSettingsNodeName, oruSettingsStorage)");
  if (oru::Failed(rc)) return rc;
  oru::objptr_t<oru::IStorage> persistent;
  rc = root->OpenChild("persistentData", persistent.put());
  if (oru::Failed(rc)) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tLoadOruSettings: failed to load node %s, err: %x",
                                   "persistentData", static_cast<unsigned>(rc));
    return oru::sOk;
  }
  if (remove_portal_data) {
    bv_oru::CallBelvokRootFunction(nullptr, 700, "bl\tHBX creds found, try removing HBX persistent data");
    rc = Checked(RemovePersistentStorageNode(persistent.get(), u"HBX-agent"), __LINE__,
                 "RemovePersistentStorageNode(*persistentSettingsStorage, HbxPersistentDataNodeName)");
    if (oru::Failed(rc)) return rc;
  }
  if (persistent_data != nullptr) *persistent_data = std::move(persistent);
  return oru::sOk;
}

}  // namespace bl::upgrade
