// LegacyEventSinkStub (class id 0xA4421476): receives the events of one
// producer (a key and a typed record) and hands them on to two kinds of
// subscriber: plain sinks take the record as it came; legacy sinks subscribe
// for one record type (serialization id) and take the record together with
// its serialization descriptor from the host's meta-information provider.
//
// Threading: deliveries run on the producer's thread over snapshots of the
// two lists, so sinks may (un)subscribe during one; the logic takes no lock
// of its own. A sink's exception ends the delivery and reaches the producer.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/record_events.h"
#include "runtime/allocator.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"

// A record as legacy sinks take it: the event's value (not owned), its
// descriptor and its allocator; all empty when the value is null or its
// descriptor cannot be had.
struct DescribedEventRecord {
  void* value = nullptr;
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::abi_v1_allocator allocator;
};

// What legacy sinks implement. They are reached only through the keyed
// subscription, never asked for by id, so the interface has none of its own.
struct ILegacyRecordEvents : oru::IObject {
  virtual oru::result_t OnDescribedEvent(const void* key, const DescribedEventRecord& record) = 0;  // slot 3

 protected:
  ~ILegacyRecordEvents() = default;
};

// Plain subscription: slot 3 subscribes, slot 4 unsubscribes one entry.
using IRecordEventsSubscription = product_platform::ISinkSubscription<0x1640A2D6>;

// Legacy subscription: a sink with the serialization id it wants.
struct ILegacyEventsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0xE5083B5D;

  // Adds the pair (duplicates allowed): 0; a null sink 0x80000046.
  virtual oru::result_t SubscribeForRecord(oru::types::serid_t serid, oru::IObject* sink) = 0;  // slot 3
  // Removes every pair of the sink: 0, or 0x8000004C when there was none.
  virtual oru::result_t UnsubscribeRecords(oru::IObject* sink) = 0;  // slot 4

 protected:
  ~ILegacyEventsSubscription() = default;
};

namespace bl_lib {

inline constexpr oru::clsid_t kLegacyEventSinkStubClassId = 0xA4421476;

extern const LogicRegistration kLegacyEventSinkStubRegistration;

class LegacyEventSinkStub final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IRecordEventReceiver>,
          product_platform::Served<ILegacyEventsSubscription>, product_platform::Served<IRecordEventsSubscription>> {
 public:
  // Throws oru::GetInterfaceException (0xFE7DA4E6) without the host's
  // meta-information provider.
  explicit LegacyEventSinkStub(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Plain sinks first, in order, then the legacy sinks of the record's
  // serialization id; the provider is asked once, and only when one wants
  // the record. Answers 0; sinks' answers are ignored.
  oru::result_t OnRecordEvent(const void* key, const oru::anyptr_holder_t& record) override;

  oru::result_t SubscribeForRecord(oru::types::serid_t serid, oru::IObject* sink) override;
  oru::result_t UnsubscribeRecords(oru::IObject* sink) override;
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

 private:
  ~LegacyEventSinkStub() override = default;

  DescribedEventRecord Describe(const oru::anyptr_holder_t& record) const;

  product_platform::KeyedSinkList m_keyed;
  product_platform::EventSinkList m_plain;
  oru::objptr_t<IMetaInfoProvider> m_provider;
};

}  // namespace bl_lib
