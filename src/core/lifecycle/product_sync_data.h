// ProductSyncData: the product-wide data that several logics change and the
// user-interface processes watch (the product settings, the product state
// flags, the updater-running flag), behind one counted, re-entrant lock that
// tells readers from writers. A write batch runs from the first writer lock
// to the last unlock of all holders; when it ends the logic turns what
// changed into notifications (PRODUCT_STATE_CHANGED and SETTINGS_CHANGED to
// the older framework, the product-state event, per-state reports to the
// notification reporter) and sends them after the lock is left, one batch at
// a time, in the order the batches ended.
//
// Threading: any thread may lock. GetData's record may be read or written
// only while the caller holds the lock (writing: as writer). Callers must not
// expect their own batch's notifications to be out while they hold the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/bl_settings.h"
#include "core/public/notification_reporter.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/vector.h"

namespace bl_lib {

// Names of product states, in the order they were set.
using StateList = oru::vector_t<oru::string8_t>;

struct StateNameHash {
  size_t operator()(const oru::string8_t& name) const noexcept;
};

// State name -> old flag: the states to report when the batch ends.
using StateReports = std::unordered_map<oru::string8_t, bool, StateNameHash>;

// The product's one copy of its settings, and the flag a writer sets after
// changing a field of it in place.
struct SettingsHolder {
  cBLSettings* settings;
  bool* settingsChanged;
};

struct ProductStates {
  oru::objptr_t<oru::ITracer> tracer;  // "bl\t[States]"
  StateList current;
  StateList previous;  // current as it was when the write batch began
  StateReports changes;
};

// What GetData returns.
struct ProductSharedData {
  SettingsHolder* settingsHolder;
  bool updaterRunning;  // set by the update-state logic while the updater task runs
  ProductStates states;
};

struct IProductSyncData : oru::IObject {
  static constexpr oru::iid_t iid = 0xE0ECE4ED;

  // Enters the lock; a writer opens a write batch unless one is open.
  // Throws (holding nothing) when the batch's snapshot cannot be taken.
  virtual void Lock(bool writer) = 0;  // slot 3
  // Leaves it; the last unlock of a write batch sends its notifications.
  virtual void Unlock() = 0;  // slot 4
  // PRODUCT_STATE_CHANGED goes out for this batch even with the list unchanged.
  virtual void NeedSendStateChanged() = 0;  // slot 5
  virtual void Reserved6() = 0;             // slot 6
  virtual ProductSharedData* GetData() = 0;  // slot 7

 protected:
  ~IProductSyncData() = default;
};

// Fired when a batch changed the product states: the states set now, then
// those set when the batch began.
struct IProductStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xA38EC48C;

  virtual void OnProductStateChanged(const StateList& current, const StateList& previous) = 0;  // slot 3

 protected:
  ~IProductStateEvents() = default;
};

// The older framework's system messages of the product data.
inline constexpr uint32_t kProductMessageClass = 0x2937151D;
inline constexpr uint32_t kProductStateChangedId = 0xC1D5EFA5;
inline constexpr uint32_t kSettingsChangedClass = 0x214EBCA6;
inline constexpr uint32_t kSettingsChangedId = 0;

inline constexpr oru::clsid_t kProductSyncDataClassId = 0xA95147E1;
inline constexpr const char* kProductSyncDataSource = "tolvan/zad_platform/src/bl_lib/product_sync_data";

// The logic's registration record.
extern const LogicRegistration kProductSyncDataRegistration;

class ProductSyncData final : public product_platform::LogicImpl<
                                  product_platform::LogicBaseImpl,
                                  product_platform::Served<IProductSyncData, product_platform::listing::kExclusive>> {
 public:
  // Creates the settings through the framework's root object; a failure
  // throws oru::CheckResultFailedException (line 30).
  explicit ProductSyncData(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  void Lock(bool writer) override;
  void Unlock() override;
  void NeedSendStateChanged() override;
  void Reserved6() override {}
  ProductSharedData* GetData() override { return &m_data; }

 private:
  struct Notification {
    bool settingsChanged;
    StateReports changes;
    bool stateChanged;
    StateList current;
    StateList previous;
  };

  ~ProductSyncData() override;

  INotificationReporter* Reporter();
  void DrainQueue() noexcept;
  void Send(const Notification& notification) noexcept;

  product_platform::InterfaceSlot<INotificationReporter> m_notification_reporter;
  std::recursive_mutex m_lock;
  uint32_t m_lock_count = 0;
  bool m_write_batch = false;
  bool m_state_change_requested = false;
  bool m_settings_changed = false;
  SettingsHolder m_settings_holder{nullptr, &m_settings_changed};
  ProductSharedData m_data;
  std::mutex m_queue_lock;
  std::deque<Notification> m_queue;
  bool m_draining = false;
  product_platform::EventDispatcherSlot m_state_events;
};

}  // namespace bl_lib
