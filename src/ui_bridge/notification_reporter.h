// NotificationReporter (class id 0x80F2ED81): turns reported product states
// into balloons tagged "ProductState:" + the state, once the product's
// settings are applied, through the state-to-notification converter; tells
// the balloon queue whether such a balloon is still actual and whether two
// are the same; withdraws the balloons of states that went away; and, when
// enabled, sends a product-state report record to the host's report sink.
//
// Threading: reports on the reporting logic's thread, the signal slots on
// the balloon queue's threads, the events on the firing threads. The hidden
// states are guarded by the state lock; the flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/logics/state_to_notification_converter.h"
#include "core/public/balloon_queue.h"
#include "core/public/notification_reporter.h"
#include "core/public/os_upgrade_interfaces.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_records.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kNotificationReporterClassId = 0x80F2ED81;
inline constexpr const char* kNotificationReporterSource = "notification_reporter";

extern const product_platform::LogicRegistration kNotificationReporterRegistration;

// MurmurHash2 of the name's bytes (seed 0xC70F6907).
struct StateNameHash {
  size_t operator()(const std::string& name) const noexcept;
};

class NotificationReporter final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<INotificationReporter, product_platform::listing::kExclusive>,
          product_platform::Served<INotificationReporterControl, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductStateEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Connects the drop and merge checks to the balloon queue.
  explicit NotificationReporter(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // INotificationReporter: a converter's exception passes to the caller.
  oru::result_t ReportNotification(const oru::string8_t& name) override;
  oru::result_t ReportOldNotification(const oru::string8_t& name) override;
  oru::result_t ReportMissedNotification(const oru::string8_t& name) override;

  // INotificationReporterControl
  oru::result_t HideBalloon(const oru::string8_t& name) override;
  void EnableProductStateReport() override { m_productStateReportEnabled.exchange(true); }

  // Sinks
  void OnSettingsSet(const cBLSettings* settings) override;
  void OnProductStateChanged(const bl_lib::StateList& current, const bl_lib::StateList& previous) override;

 private:
  ~NotificationReporter() override = default;

  oru::result_t Report(const oru::string8_t& name, bool missed, bool old);
  void SendProductStateReport(const std::string& name, bool old);
  // Throws oru::CheckResultFailedException for an index without a code.
  uint32_t GetProductStateCode(IStateToReportProductStateConverter* converter, const std::string& name);
  IStateToReportProductStateConverter* ReportConverter(oru::objptr_t<IStateToReportProductStateConverter>& holder);
  bool DropCheck(const bl_lib::BalloonInfo& balloon);
  // Not kept: the product state, the life cycle and the balloon queue reach
  // this logic back through the product data, so a kept reference would
  // keep all of them alive.
  template <class I>
  oru::objptr_t<I> Fetch();
  static bool SameBalloon(const bl_lib::BalloonInfo& a, const bl_lib::BalloonInfo& b);

  std::atomic<bool> m_settingsReady{false};
  std::atomic<bool> m_firstReportDone{false};
  std::atomic<bool> m_productStateReportEnabled{false};
  std::unordered_set<std::string, StateNameHash> m_hiddenStates;  // under state_lock()
  oru::objptr_t<IReportWriter> m_reportSink;
  product_platform::InterfaceSlot<IStateToNotificationConverter> m_converter;
};

}  // namespace ui_bridge
