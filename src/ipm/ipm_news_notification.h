// IpmNewsNotificationLogic: brings each connected user interface's news to
// it. A pass (on the logic's pipeline, one per trigger) counts every user's
// news for the optional notification center, then keeps one toast of unread
// news per user interface in the balloon queue, a toast per new security
// news item, and hands auto-open news to the UI notification queue, at most
// one an hour over all users. News already announced by a queued or popped
// toast is locked by its news tag, so it does not make a later toast loud.
//
// Threading: passes run one at a time on the pipeline; the silent-mode
// handler runs the balloon step on its own thread; the balloon queue calls
// its handlers on its threads, under its own lock. Locks, in order: the
// logic's state lock (one pass or balloon step at a time), then the tag
// locker's. The GUI set and the popped history have a lock of their own,
// which the queue's handlers take and nothing holds while calling out. The
// auto-open time has its own lock, left before the UI notification queue is
// called.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/ui/ui_notifications.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "core/public/ui_sessions.h"
#include "ipm/public/ipm_news.h"
#include "ipm/public/ipm_user_preferences.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace ipm {

extern const product_platform::LogicRegistration kIpmNewsNotificationRegistration;

inline constexpr uint32_t kRetryNewsBalloonsScheduleId = 0x6C39F479;
inline constexpr const char* kRetryNewsBalloonsName = "RetrySendIpmNewsBalloons";
inline constexpr size_t kPoppedNewsHistory = 1000;

// The news tags announced by a toast that is queued or was popped.
class NewsTagLocker : public std::enable_shared_from_this<NewsTagLocker> {
 public:
  class Lock {
   public:
    Lock(std::shared_ptr<NewsTagLocker> locker, std::string tag, oru::objptr_t<IIpmNewsProvider> provider);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::shared_ptr<NewsTagLocker> m_locker;
    std::string m_tag;
    oru::objptr_t<IIpmNewsProvider> m_provider;
  };

  explicit NewsTagLocker(oru::objptr_t<oru::ITracer> tracer) : m_tracer(std::move(tracer)) {}

  // Null when the tag is locked already.
  std::shared_ptr<Lock> TryLock(const std::string& tag, IIpmNewsProvider* provider);
  bool IsLocked(const std::string& tag) const;

 private:
  void Unlock(const std::string& tag);

  oru::objptr_t<oru::ITracer> m_tracer;
  mutable std::mutex m_lock;
  std::unordered_set<std::string> m_tags;  // under m_lock
};

// The balloon's callback: its life ends the tag locks of the toast. The id
// is ours; nobody asks for it.
struct INewsToastOwner : oru::IObject {
  static constexpr oru::iid_t iid = 0x0B6C9EDF;

 protected:
  ~INewsToastOwner() = default;
};

class NewsToastOwner final : public oru::ObjectImpl<INewsToastOwner> {
 public:
  explicit NewsToastOwner(std::vector<std::shared_ptr<NewsTagLocker::Lock>> locks) : m_locks(std::move(locks)) {}

 private:
  ~NewsToastOwner() override = default;
  std::vector<std::shared_ptr<NewsTagLocker::Lock>> m_locks;
};

class IpmNewsNotificationLogic;

// The UI sessions sink handed to the sessions provider: its references are
// back references of the logic.
class UiSessionsSubscriberSink final : public IUiSessionEvents {
 public:
  explicit UiSessionsSubscriberSink(IpmNewsNotificationLogic* owner) : m_owner(owner) {}

  uint32_t AddRef() override;
  uint32_t Release() override;
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override;
  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;

 private:
  IpmNewsNotificationLogic* m_owner;
};

class IpmNewsNotificationLogic final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic,
          product_platform::Served<IUiSessionEvents, product_platform::listing::kExclusive>,
          product_platform::Sink<IIpmNewsProviderEvents>,
          product_platform::Sink<bl_lib::IBalloonSilentModeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Connects the balloon queue's handlers and subscribes to the UI sessions;
  // throws when the balloon queue cannot be had.
  explicit IpmNewsNotificationLogic(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  oru::result_t OnUiConnected(const UiSessionInfo* session) override;
  oru::result_t OnUiDisconnected(const UiSessionInfo* session) override;
  oru::result_t OnNewsChanged() override;
  void OnSilentModeEnded() override;
  void OnDelayedStartup() override;
  void OnSchedule(uint32_t id) override;

  // The balloon queue's handlers.
  bool Merge(bl_lib::BalloonInfo& merged, const bl_lib::BalloonInfo& older);
  bool DropBeforePop(const bl_lib::BalloonInfo& balloon, oru::IObject* owner, const bl_lib::UiState* ui);
  void Popped(const bl_lib::BalloonInfo& balloon, oru::IObject* owner);

  // One pass, as the pipeline runs it.
  void Pass();
  // Whether some GUI has unread auto-open news.
  bool BalloonStep();

  uint32_t PoppedHistorySize() const;

 private:
  struct GuiEntry {
    std::string sid;
    GuiId gui;
    friend bool operator<(const GuiEntry& a, const GuiEntry& b) {
      if (a.sid != b.sid) return a.sid < b.sid;
      if (a.gui.high != b.gui.high) return a.gui.high < b.gui.high;
      return a.gui.low < b.gui.low;
    }
  };

  ~IpmNewsNotificationLogic() override = default;

  void PlanPass();
  void HandleSecurityNews(const IpmNewsRecord& record, const GuiEntry& entry, IIpmUserNewsPreferences* security,
                          const std::string& tag, IIpmNewsProvider* provider);
  void SendUnreadNewsBalloon(GuiId gui, const std::string& sid, const std::vector<IpmNewsRecord>& unread,
                             bool silent, oru::IObject* owner);
  void PushBalloon(GuiId gui, const oru::anydescrptr_holder_t<>& payload, uint32_t mode, const std::string& tag,
                   oru::IObject* owner);
  void SendAutoOpen(const IpmNewsRecord& record, GuiId gui);
  std::set<GuiEntry> Guis() const;
  std::string SidOf(GuiId gui) const;
  oru::objptr_t<IIpmUserNewsPreferences> SecurityPreferences();

  UiSessionsSubscriberSink m_sessions_sink{this};
  // The balloon queue calls its handlers under its own lock, while a pass
  // calls the queue under state_lock(): what the handlers read has a lock of
  // its own, never held while calling out.
  mutable std::mutex m_sets_lock;
  std::set<GuiEntry> m_guis;  // under m_sets_lock
  bool m_started = false;     // under state_lock()
  std::shared_ptr<NewsTagLocker> m_locker;
  std::deque<oru::objptr_t<oru::IObject>> m_popped;  // under m_sets_lock
  std::mutex m_auto_open_lock;
  uint64_t m_last_auto_open = ~uint64_t{0};  // under m_auto_open_lock

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<IIpmNewsProviderFactory> m_providers;
  product_platform::InterfaceSlot<bl_lib::IUINotificationQueue> m_ui_queue;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  product_platform::InterfaceSlot<IIpmUserPreferences> m_preferences;
  product_platform::InterfaceSlot<INewsNotifications> m_permission;
  product_platform::InterfaceSlot<bl_lib::IBalloonSilentMode> m_silent_mode;
  product_platform::InterfaceSlot<INotificationCenter> m_center;
};

}  // namespace ipm
