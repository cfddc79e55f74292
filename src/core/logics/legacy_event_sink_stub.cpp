/*
 * Fans each record event out to two subscriber lists, plain sinks first and then the keyed sinks
 * whose serialization id matches. The four subscription methods only edit m_plain or m_keyed,
 * while OnRecordEvent works on snapshots of them. For keyed sinks it calls Describe, which asks
 * the provider obtained once at construction.
 */
#include "core/logics/legacy_event_sink_stub.h"

#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

// Runs in the constructor's initialiser list, so a throw here leaves no logic behind with an empty
// m_provider. Describe relies on that and calls the provider without a null check.
oru::objptr_t<IMetaInfoProvider> ProviderOf(oru::IServiceLocator* locator) {
  oru::objptr_t<IMetaInfoProvider> provider = oru::GetInterfaceChecked<IMetaInfoProvider>(locator);
  // A success without an interface is none all the same.
  if (!provider) {
    throw oru::GetInterfaceException(IMetaInfoProvider::iid, oru::kObjClientSource, oru::kObjClientLine,
                                     oru::kInterfaceNotSupported);
  }
  return provider;
}

}  // namespace

constinit const LogicRegistration kLegacyEventSinkStubRegistration =
    product_platform::DeclareLogic<LegacyEventSinkStub>({.clsid = kLegacyEventSinkStubClassId});

LegacyEventSinkStub::LegacyEventSinkStub(product_platform::LogicContext* context)
    : LogicImpl(context, "LegacyEventSinkStub"),
      m_keyed(allocator()),
      m_plain(allocator()),
      m_provider(ProviderOf(locator())) {}

oru::result_t LegacyEventSinkStub::OnRecordEvent(const void* key, const oru::anyptr_holder_t& record) {
  {
    // The inner scope drops this snapshot before the keyed one is taken. A keyed subscription that
    // a plain sink makes during OnPublish therefore still gets this same event.
    const auto plain = m_plain.TakeSnapshot();
    for (oru::IObject* sink : plain) static_cast<IObservableEvents*>(sink)->OnPublish(key, record);
  }
  const auto keyed = m_keyed.TakeSnapshot();
  bool described = false;
  DescribedEventRecord description;
  for (const product_platform::KeyedSink& pair : keyed) {
    if (pair.serid != record.serid) continue;
    // Described at the first match and reused after it. With pairs for ids 5, 7, 5 and a record of
    // id 5, the first pair triggers Describe, the second is skipped and the third shares the
    // result. An empty description counts as done too, so a failed lookup is not repeated for each
    // sink.
    if (!described) {
      description = Describe(record);
      described = true;
    }
    static_cast<ILegacyRecordEvents*>(pair.sink)->OnDescribedEvent(key, description);
  }
  return oru::sOk;
}

DescribedEventRecord LegacyEventSinkStub::Describe(const oru::anyptr_holder_t& record) const {
  DescribedEventRecord description;
  if (record.value == nullptr) return description;
  const oru::SerObjDescriptor* descriptor = nullptr;
  // The fields are filled only after the lookup succeeds, so a sink gets all of them or none.
  // Matching sinks are called even with the empty description.
  if (oru::Failed(m_provider->GetMetaInfo(record.serid, &descriptor)) || descriptor == nullptr) return description;
  description.value = record.value;
  description.descriptor = descriptor;
  description.allocator = record.allocator;
  return description;
}

oru::result_t LegacyEventSinkStub::SubscribeForRecord(oru::types::serid_t serid, oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "SubscribeForRecord: ", [&] { return m_keyed.Subscribe(serid, sink); });
}

oru::result_t LegacyEventSinkStub::UnsubscribeRecords(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "UnsubscribeRecords: ", [&] { return m_keyed.Unsubscribe(sink); });
}

oru::result_t LegacyEventSinkStub::Subscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Subscribe: ", [&] { return m_plain.Subscribe(sink); });
}

oru::result_t LegacyEventSinkStub::Unsubscribe(oru::IObject* sink) {
  return oru::CallAtBoundary(tracer(), "Unsubscribe: ", [&] { return m_plain.Unsubscribe(sink); });
}

}  // namespace bl_lib
