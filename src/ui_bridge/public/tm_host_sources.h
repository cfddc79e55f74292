// The host's event sources that the task-manager events and the
// settings-changed dispatcher subscribe to, the sinks they hand them and the
// records the host passes. Each source takes its sink at slot 3 and lets go
// of it at slot 4.
#pragma once

#include <cstdint>

#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

// Settings changes the host notices.
struct ISettingsChangeSink : oru::IObject {
  static constexpr oru::iid_t iid = 0x838A16D3;

  virtual void OnSettingsChange(uintptr_t first, uintptr_t second, uintptr_t third) = 0;  // slot 3
  // The stored settings of a service subscribed by name (slot 6 of the
  // source) after each change; a sink that does not take them answers
  // 0x80000043.
  virtual oru::result_t OnServiceSettingsChanged(const char16_t* service_name,
                                                 const oru::anydescrptr_holder_t<>* settings) = 0;  // slot 4

 protected:
  ~ISettingsChangeSink() = default;
};

// Slot 3 takes a sink for every change the host notices; slot 6 one for the
// changes of one service's settings, and gives a handle. Slot 4 ends either:
// the sink of slot 3 or the handle of slot 6 (0x8000004C for neither).
struct ISettingsChangeSource : oru::IObject {
  static constexpr oru::iid_t iid = 0x7869F3FD;

  virtual oru::result_t Subscribe(oru::IObject* sink) = 0;                 // slot 3
  virtual oru::result_t Unsubscribe(oru::IObject* sink_or_handle) = 0;     // slot 4
  virtual oru::result_t Reserved5() = 0;                                   // slot 5
  // *handle gets a reference for the caller, who gives it back after slot 4.
  virtual oru::result_t SubscribeServiceSettings(const char16_t* service_name, oru::IObject* sink,
                                                 oru::IObject** handle) = 0;  // slot 6

 protected:
  ~ISettingsChangeSource() = default;
};

// The configuration of the product's services.
struct IServiceConfigurationSink : oru::IObject {
  static constexpr oru::iid_t iid = 0xADC9EC65;

  virtual oru::result_t OnConfigurationRead() = 0;                                       // slot 3
  virtual void OnConfigurationNotice(uintptr_t first, uintptr_t second) = 0;             // slot 4
  virtual void OnConfigurationUpdate(uintptr_t first, uintptr_t second) = 0;             // slot 5
  virtual oru::result_t OnServiceConfigured(const char16_t* service_name, uintptr_t value) = 0;  // slot 6

 protected:
  ~IServiceConfigurationSink() = default;
};
using IServiceConfigurationSource = product_platform::ISinkSubscription<0x2ED24D40>;

// A task's configuration as the host reports it.
struct TaskConfigurationRecord {
  uint8_t enabled = 0;
  uint8_t reserved[3] = {};
  uint32_t word2 = 0;
  uint32_t runMode = 0;
};

// Who asked for a task's configuration change.
inline constexpr uint32_t kInitiatorUser = 1;
inline constexpr uint32_t kPrincipalIdSize = 68;
struct TaskConfigurationInitiator {
  uint32_t kind = 0;
  uint32_t reserved[5] = {};
  uint8_t principalId[kPrincipalIdSize] = {};  // a security identifier
};

struct TaskConfigurationProfile {
  const char* taskName = nullptr;
};

// Changes of a task's on/off state and run level, with the initiator.
struct ITaskConfigurationSink : oru::IObject {
  static constexpr oru::iid_t iid = 0xDC2F7355;

  virtual oru::result_t OnTaskConfigurationChanged(uintptr_t unused1, const TaskConfigurationProfile* profile,
                                                   uintptr_t unused2, const TaskConfigurationRecord* now,
                                                   const TaskConfigurationRecord* before,
                                                   const TaskConfigurationInitiator* initiator) = 0;  // slot 3

 protected:
  ~ITaskConfigurationSink() = default;
};
using ITaskConfigurationSource = product_platform::ISinkSubscription<0x348A4CB5>;
