// The event-sink stub's two faces that producers and subscribers outside the
// module reach: the receiver of a producer's events and the plain sink.
#pragma once

#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

// The receiver of the producer's events.
struct IRecordEventReceiver : oru::IObject {
  static constexpr oru::iid_t iid = 0x2EF12F6E;

  // `key` is the producer's and is passed on untouched.
  virtual oru::result_t OnRecordEvent(const void* key, const oru::anyptr_holder_t& record) = 0;  // slot 3

 protected:
  ~IRecordEventReceiver() = default;
};

// What plain sinks implement: the event as it came.
struct IObservableEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9F265698;

  virtual oru::result_t OnPublish(const void* key, const oru::anyptr_holder_t& record) = 0;  // slot 3

 protected:
  ~IObservableEvents() = default;
};
