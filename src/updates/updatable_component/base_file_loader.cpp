#include "updates/updatable_component/base_file_loader.h"

#include <string_view>

#include "contracts/storage/packed_storage.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace product_platform::updatable_component {

namespace {

constexpr const char* kOpenTrace = "product_platform::updatable_component::BaseFileLoader::OpenFileFromStorage";

void CheckResult(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kBaseFileLoaderSource, line, rc);
}

template <class I>
oru::objptr_t<I> Obtain(oru::IServiceLocator* locator, uint32_t line) {
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  oru::objptr_t<I> held(raw);
  CheckResult(rc, line);
  if (!held) CheckResult(oru::eNoInterface, line);
  return held;
}

bool SameText(const oru::string16_t& a, const oru::string16_t& b) {
  return std::u16string_view(a.c_str(), a.size()) == std::u16string_view(b.c_str(), b.size());
}

}  // namespace

BaseFileLoader::BaseFileLoader(oru::IServiceLocator* locator, const oru::string16_t& component)
    : m_tracer(oru::GetInterfaceChecked<oru::ITracer>(locator)),
      m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_component(component) {}

oru::objptr_t<oru::IIO> BaseFileLoader::Load(const oru::string16_t& file) {
  const auto location_service = Obtain<updater::IComponentLocation>(m_locator.get(), __LINE__);
  oru::string16_t location;
  CheckResult(location_service->GetLocation(m_component, &location), __LINE__);
  const auto factory = Obtain<updater::IComponentStorageFactory>(m_locator.get(), __LINE__);
  updater::IComponentStorage* raw = nullptr;
  const oru::result_t rc = factory->OpenStorage(location, 0, &raw);
  const oru::objptr_t<updater::IComponentStorage> storage(raw);
  CheckResult(rc, __LINE__);
  if (!storage) CheckResult(oru::eUnexpected, __LINE__);
  return LoadFromStorage(storage.get(), file);
}

oru::objptr_t<oru::IIO> BaseFileLoader::LoadFromStorage(updater::IComponentStorage* storage,
                                                        const oru::string16_t& file) {
  oru::objptr_t<oru::IIO> packed = OpenFileFromStorage(storage, file);
  const auto packer = Obtain<IPackedIOFactory>(m_locator.get(), __LINE__);
  oru::IIO* raw = nullptr;
  const oru::result_t rc = packer->OpenPackedStream(packed.get(), &raw);
  oru::objptr_t<oru::IIO> unpacked(raw);
  CheckResult(rc, __LINE__);
  if (!unpacked) CheckResult(oru::eUnexpected, __LINE__);
  ORU_TRACE(m_tracer.get(), 700, << "Unpack is ended for item " << file);
  m_last = unpacked;
  return unpacked;
}

oru::objptr_t<oru::IIO> BaseFileLoader::OpenFileFromStorage(updater::IComponentStorage* storage,
                                                            const oru::string16_t& file) {
  if (storage == nullptr) CheckResult(oru::eInvalidArgument, __LINE__);
  const oru::string16_t directory;
  ORU_TRACE(m_tracer.get(), 700, << kOpenTrace << " directory = " << directory << ", filename = " << file);
  oru::vector_t<updater::ComponentStorageItem> items;
  CheckResult(storage->GetItems(directory, &items), __LINE__);
  ORU_TRACE(m_tracer.get(), 700, << kOpenTrace << " GetItems: found " << static_cast<uint32_t>(items.size()) << " items");
  oru::objptr_t<oru::IIO> stream;
  for (const updater::ComponentStorageItem& item : items) {
    ORU_TRACE(m_tracer.get(), 700, << kOpenTrace << "Item: " << item.name);
    if (!SameText(item.name, file)) continue;
    ORU_TRACE(m_tracer.get(), 700, << kOpenTrace << " Start reading for item: " << file);
    oru::string16_t path(u"/");
    path.append(file);
    oru::IIO* raw = nullptr;
    const oru::result_t rc = storage->OpenItem(path, 0, &raw);
    stream = oru::objptr_t<oru::IIO>(raw);
    CheckResult(rc, __LINE__);
    ORU_TRACE(m_tracer.get(), 700, << kOpenTrace << " Read is ended for item: " << file);
    break;
  }
  if (!stream) throw oru::CheckFailedException(kBaseFileLoaderSource, __LINE__);
  m_last = stream;
  return stream;
}

}  // namespace product_platform::updatable_component
