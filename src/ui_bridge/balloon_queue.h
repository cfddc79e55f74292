// BalloonQueue (class id 0x84607B0F): the producers' balloons, one queue per
// user-interface client. Producers add balloons (merged, trimmed to the
// limit, withdrawn by toast tag); clients pull them one at a time through
// the show decider, the drop check and the tray settings. Balloons are held
// back after boot and wake-up, in power-save mode and once the product is
// going to stop. A client pulls and counts only its own session's queue.
//
// Threading: producer calls return at once; adding and the removal notice
// run on the pipeline, re-evaluation of postponed balloons too. Pulls,
// counts, removal, clearing, connection and disconnection run on the
// callers' threads. The state lock guards the client map, the default queue
// and the settings check; each queue's lock guards its lists and is never
// taken with the state lock held. Signals run under the queue's lock (the
// toast removal under none); UI sinks under no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/ui_sessions.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "ui_bridge/public/notification_settings.h"
#include "win32/system/types.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kBalloonQueueClassId = 0x84607B0F;
inline constexpr const char* kBalloonQueueSource = "balloon_queue";
// The hold-back window after boot or wake-up, in 100-ns units.
inline constexpr uint64_t kBalloonHoldBack = 900000000;

extern const product_platform::LogicRegistration kBalloonQueueRegistration;

// "Ghost", "Show", "ForceShow" or "<unknown display mode> (N)".
std::string DisplayModeText(uint32_t mode);
// The balloon's name in traces: the kind's name, else {value:type}, then
// ":" and the payload's type name when it holds one.
std::string BalloonIdText(const bl_lib::BalloonInfo& balloon);
// "#seq id (toast: [tag, ]ttl=N, mode), display type: N".
std::string BalloonFullText(const bl_lib::BalloonInfo& balloon);

class BalloonQueue final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<bl_lib::IBalloonSource>,
          product_platform::Served<bl_lib::IBalloonSourceEventsSubscription>,
          product_platform::Served<bl_lib::IBalloonQueue, product_platform::listing::kExclusive>,
          product_platform::Served<bl_lib::IBalloonQueueSettings, product_platform::listing::kExclusive>,
          product_platform::Sink<IUiSessionEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IBalloonShowAggregatedDeciderEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerSaveModeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Throws oru::CheckResultFailedException when the delay event (line 305),
  // the UI session subscription (306) or the power-save subscription (313)
  // cannot be had.
  explicit BalloonQueue(product_platform::LogicContext* context);

  void AcquireDependencies() override;
  // Ends a pending hold-back wait, then stops the pipeline.
  void OnStop() override;

  // IBalloonQueue
  oru::result_t ShowBalloon(uint32_t notification_type, const oru::anydescrptr_holder_t<>& payload,
                            oru::IObject* callback, const bl_lib::ToastParams& toast) override;
  oru::result_t AddBalloon(const bl_lib::BalloonInfo& balloon, oru::IObject* callback) override;
  oru::result_t RemoveByToastTag(const oru::string8_t& tag) override;  // also IBalloonSource's
  oru::result_t ClearAll() override;
  boost::signals2::connection ConnectDropCheck(bl_lib::BalloonDropCheck check, boost::weak_ptr<void> owner) override;
  boost::signals2::connection ConnectMerge(bl_lib::BalloonMerge merge, boost::weak_ptr<void> owner) override;
  boost::signals2::connection ConnectToastRemoval(bl_lib::BalloonToastRemoval removal,
                                                  boost::weak_ptr<void> owner) override;
  boost::signals2::connection ConnectPopped(bl_lib::BalloonPopped popped, boost::weak_ptr<void> owner) override;

  // IBalloonSource
  oru::result_t PopBalloon(const bl_lib::UiState& ui, bl_lib::BalloonInfo* balloon, oru::IObject** callback) override;
  oru::result_t QueueBalloon(const bl_lib::BalloonInfo& balloon, oru::IObject* callback) override;
  oru::result_t GetBalloonCount(const bl_lib::UiState& ui, uint32_t* count) override;

  // IBalloonSourceEventsSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_uiSinks.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_uiSinks.Unsubscribe(sink); }

  // IBalloonQueueSettings
  oru::result_t SetMaxQueueSize(int32_t size) override;

  // Sinks
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  oru::result_t OnDecisionChanged() override;
  oru::result_t OnPowerSaveModeChanged(int32_t state) override;
  void OnProductStarted(bool not_restart) override;
  void OnProductGoingToStop() override;

 private:
  ~BalloonQueue() override;

  struct QueuedBalloon {
    bl_lib::BalloonInfo info;
    oru::objptr_t<oru::IObject> callback;
  };
  using BalloonPtr = std::shared_ptr<QueuedBalloon>;
  using BalloonList = std::list<BalloonPtr>;
  struct ClientQueue {
    // Written once, when the queue is bound; read under the queue's lock.
    std::atomic<uint64_t> guiId{GuiId::Any().value()};
    BalloonList ready;
    BalloonList postponed;
    std::recursive_mutex lock;
  };
  using QueuePtr = std::shared_ptr<ClientQueue>;
  struct GuiIdHash {
    size_t operator()(const GuiId& id) const noexcept { return std::hash<uint64_t>()(id.value()); }
  };
  struct Signals;

  bool SettingsCheck(int32_t settings_key, uint32_t notification_type, uint8_t* sound_enabled);
  INotificationSettings* Settings(int32_t settings_key, oru::objptr_t<INotificationSettings>& holder);
  bl_lib::IBalloonShowAggregatedDecider* Decider();
  void CopyBalloon(const bl_lib::BalloonInfo& from, bl_lib::BalloonInfo& to);
  void PostAdd(BalloonPtr balloon);
  void AddTask(const BalloonPtr& balloon);
  std::vector<QueuePtr> Snapshot();
  void BindLocked(const GuiId& id);
  void RemoveByTag(const std::vector<QueuePtr>& queues, const oru::string8_t& tag);
  bool MergesWithNewer(BalloonList& list, BalloonList::iterator older);
  void MergePass(BalloonList& list);
  void HandleOverflow(BalloonList& list);
  void NotifyClients();
  void NotifyToastsRemoved(const oru::string8_t& tag);
  void ShowBalloons();
  void DelayStep(const uint64_t* uptime);
  bool ReadUptime(bool from_wakeup, uint64_t* uptime);
  void ProcessPostponed();
  // Refuses a caller impersonating a client of another session.
  oru::result_t CheckCaller(const GuiId& client);

  std::unordered_map<GuiId, QueuePtr, GuiIdHash> m_clients;  // under state_lock()
  QueuePtr m_default;                                        // under state_lock()
  product_platform::EventSinkList m_uiSinks;
  std::unique_ptr<Signals> m_signals;
  product_platform::InterfaceSlot<product_platform::IUiSessionsProvider> m_sessions;
  product_platform::InterfaceSlot<INotificationSettingsProvider> m_settings;
  product_platform::InterfaceSlot<bl_lib::IBalloonShowAggregatedDecider> m_decider;
  std::atomic<uint32_t> m_maxQueueSize{32};
  std::atomic<bool> m_showingAllowed{false};
  std::atomic<bool> m_stopping{false};
  win32::HANDLE m_delayEvent = nullptr;
};

}  // namespace ui_bridge
