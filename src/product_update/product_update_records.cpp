#include "product_update/product_update_records.h"

#include <utility>

#include "contracts/storage/packed_storage.h"
#include "runtime/belvok_root.h"
#include "runtime/memory_io.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "win32/system/hex_text.h"

namespace bl::product_update {

namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update_event";
constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);
constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_type = oru::ser_type;
namespace ser_flags = oru::ser_flags;

#define PU_FIELD(type, name) SerField(ser_type::type, #name, 0, ORU_SER_OFFSET_SIZE(ProductUpdateEvent, name))

constinit const oru::SerFieldDescriptor kProductUpdateEventFields[] = {
    PU_FIELD(kUInt32, eventType),
    PU_FIELD(kUInt32, errorCategory),
    PU_FIELD(kString8, machineId),
    PU_FIELD(kUInt8, newProductId),
    PU_FIELD(kString8, newProductFullVersion),
    PU_FIELD(kUInt32, ppcsId),
    PU_FIELD(kString8, localization),
    PU_FIELD(kString8, localizationCustomization),
    PU_FIELD(kString8, licenseId),
    PU_FIELD(kUInt32, licenseType),
    PU_FIELD(kString16, partnerName),
    PU_FIELD(kUInt32, osType),
    PU_FIELD(kUInt32, osMajorVer),
    PU_FIELD(kUInt32, osMinorVer),
    PU_FIELD(kUInt32, osBuildNumber),
    PU_FIELD(kUInt32, osServicePackNumber),
    PU_FIELD(kUInt32, osEdition),
    PU_FIELD(kUInt32, osProductType),
    PU_FIELD(kUInt32, osBits),
    PU_FIELD(kString16, osAdditionalInfo),
    PU_FIELD(kUInt32, applicationId),
    PU_FIELD(kUInt32, pcType),
    PU_FIELD(kString8, bringAFriendId),
    PU_FIELD(kUInt32, applicationIdTo),
    PU_FIELD(kUInt32, osEditionEx),
    SerVectorField(ser_type::kUInt8, "TFUCampaignID", ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(ProductUpdateEvent, TFUCampaignID),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper),
    PU_FIELD(kUInt32, errorCode),
    SerEndField()};

#undef PU_FIELD

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

void TraceFailed(int32_t line, const char* expression, oru::result_t rc) noexcept {
  oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, line, expression, rc);
}

template <class I>
oru::result_t HostInterface(oru::IServiceLocator* locator, oru::objptr_t<I>& out) {
  if (locator == nullptr) return kUnexpected;
  const oru::result_t rc = locator->GetInterface(I::iid, 0, out.put_void());
  if (rc >= 0 && !out) return kUnexpected;
  return rc;
}

}  // namespace

ORU_PUBLISH_SER_OBJECT(ProductUpdateEvent, "ProductUpdateEvent", kProductUpdateEventFields);

oru::string16_t StatisticName(const ProductUpdateEvent&) {
  oru::string16_t name(u"0x");
  ::win32::text::AppendHexDigits(name, kProductUpdateEventSerId, 8, ::win32::text::HexCase::kLower);
  return name;
}

void TraceProductUpdateEvent(const ProductUpdateEvent& record) noexcept {
  try {
    oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
    oru::objptr_t<IXmlStorageFactory> factory;
    if (const oru::result_t rc = HostInterface(locator, factory); rc < 0) {
      return TraceFailed(__LINE__, "oru::GetInterface(bv_oru::GetSL(), xmlStorageFactory.Ref())", rc);
    }
    oru::objptr_t<IStructureSerializer> serializer;
    if (const oru::result_t rc = HostInterface(locator, serializer); rc < 0) {
      return TraceFailed(__LINE__, "oru::GetInterface(bv_oru::GetSL(), serializer.Ref())", rc);
    }
    oru::blob_t bytes;
    oru::objptr_t<oru::IIO> io;
    if (const oru::result_t rc = oru::memory_io::CreateReadWriteIo(&bytes, io.put()); rc < 0) {
      return TraceFailed(__LINE__, "CreateReadWriteIo(&xml, io.Ref())", rc);
    }
    oru::objptr_t<oru::IStorage> storage;
    if (const oru::result_t rc = factory->OpenStorage(io.get(), IXmlStorageFactory::kWrite, storage.put());
        rc < 0 || !storage) {
      return TraceFailed(__LINE__, "xmlStorageFactory->OpenStorage(io, false, storage.Ref())", rc < 0 ? rc : kUnexpected);
    }
    // The licence's nature is not settled: it is never written into traces.
    ProductUpdateEvent shown = record;
    if (!shown.licenseId.empty()) shown.licenseId = oru::string8_t("<hidden>");
    if (const oru::result_t rc = serializer->Serialize(storage.get(), &shown, ProductUpdateEvent_SerObjTraits::descriptor);
        rc < 0) {
      return TraceFailed(__LINE__, "serializer->Serialize(storage, &event, descriptor)", rc);
    }
    if (const oru::result_t rc = storage->Flush(); rc < 0) return TraceFailed(__LINE__, "storage->Flush()", rc);
    const std::string xml(bytes.begin(), bytes.end());
    ORU_TRACE(ModuleTracer(), 700, << "ProductUpdate" << xml.c_str());
  } catch (...) {
    TraceFailed(__LINE__, "TraceProductUpdateEvent", kUnexpected);
  }
}

oru::result_t SendProductUpdateEvent(statistics::StatisticsSender& sender, const ProductUpdateEvent& record) {
  return sender.Send(record, StatisticName(record));
}

UiStatisticsList::UiStatisticsList(statistics::ui::IUiStatistics* sink, oru::ITracer* tracer)
    : m_sink(oru::objptr_t<statistics::ui::IUiStatistics>::share(sink)),
      m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

void UiStatisticsList::Append(std::string name, bool first, bool second) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.push_back(Record{std::move(name), first, second});
}

oru::result_t UiStatisticsList::SendLocked() {
  if (!m_sink) {
    ORU_TRACE(ModuleTracer(), 500, << "UI stat not supported");
    return kNotSupported;
  }
  oru::result_t failed = 0;
  for (const Record& record : m_records) {
    const std::string name = "ProductUpdateUIStat:" + record.name;
    const oru::result_t rc =
        m_sink->SettingsChangeEvent(oru::string8_t(name.c_str()), oru::variant_t(record.first), oru::variant_t(record.second));
    if (rc < 0) failed = rc;
  }
  if (m_records.empty()) {
    ORU_TRACE(m_tracer.get(), 700, << "UI stat no events to send");
  } else {
    ORU_TRACE(m_tracer.get(), 700, << "Sent UI stat");
  }
  m_records.clear();
  return failed;
}

std::vector<UiStatisticsList::Record> UiStatisticsList::Records() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_records;
}

}  // namespace bl::product_update
