// The debug information watcher: tells its sinks that the host's trace
// settings have changed.
#pragma once

#include "runtime/iobject.h"

namespace product_info {

inline constexpr oru::clsid_t kDebugInfoWatcherClassId = 0x59E3BD85;

struct IDebugInfoWatcherEvents : oru::IObject {
  // Ours: no id has been given to this interface.
  static constexpr oru::iid_t iid = 0xF48F22AF;

  virtual oru::result_t OnDebugInfoChanged() = 0;  // slot 3; the result is ignored

 protected:
  ~IDebugInfoWatcherEvents() = default;
};

struct IDebugInfoWatcher : oru::IObject {
  static constexpr oru::iid_t iid = 0xF48F22AE;

  virtual oru::result_t Subscribe(IDebugInfoWatcherEvents* sink) = 0;    // slot 3
  // 1 while a notification in progress still holds the sink.
  virtual oru::result_t Unsubscribe(IDebugInfoWatcherEvents* sink) = 0;  // slot 4

 protected:
  ~IDebugInfoWatcher() = default;
};

}  // namespace product_info

namespace product_platform {

struct ITraceSettingsEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xF59137D7;

  virtual oru::result_t OnChanged() = 0;  // slot 3

 protected:
  ~ITraceSettingsEvents() = default;
};

// The host's subscription to changes of its trace settings.
struct ITraceSettingsSubscription : oru::IObject {
  static constexpr oru::iid_t iid = 0x608A58D5;

  virtual oru::result_t Subscribe(ITraceSettingsEvents* sink) = 0;    // slot 3
  virtual oru::result_t Unsubscribe(ITraceSettingsEvents* sink) = 0;  // slot 4

 protected:
  ~ITraceSettingsSubscription() = default;
};

}  // namespace product_platform
