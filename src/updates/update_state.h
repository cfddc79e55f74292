// UpdateState (class id 0x5E7B58BD): records the outcome of every run of the
// bases updater task (time, failure, the categories a successful run
// covered), marks the updater as running in the product synchronisation
// data while it runs, and afterwards, or some time after a profile was
// enabled, compares the categories the enabled profiles use with the
// up-to-date ones: a missed category starts the updater when its profile is
// scheduled automatically, or raises "SomeBasesNeedUpdate". A category the
// server never delivers starts the updater once per set of missed
// categories; after that the flag is raised instead. Not in the production
// table until the components updater it requires is registered there.
//
// Threading: task-state handling runs as an asynchronous execution of the
// logic; the timer callbacks on the host's timer thread; IUpdateState on any
// thread. The recorded state changes under the synchronisation data's writer
// lock; the in-memory categories are guarded by the state lock too.
#pragma once

#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"
#include "updates/public/components_updater.h"
#include "updates/public/update_controller.h"
#include "updates/public/update_history.h"
#include "updates/public/update_state.h"

namespace updates {

inline constexpr oru::clsid_t kUpdateStateClassId = 0x5E7B58BD;
inline constexpr const char* kUpdateStateSource = "zad_platform/src/bl_lib/logic/update_state";
inline constexpr uint32_t kStartUpdaterDelayMs = 20'000;
inline constexpr uint32_t kCheckCategoriesDelayMs = 5'000;

// Fired after every recorded run.
struct IUpdateStateEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x37678630;
  virtual void OnUpdateStateChanged() = 0;  // slot 3

 protected:
  ~IUpdateStateEvents() = default;
};

// The host's migration notification; the subscription is the host's
// 0xBFDE7C1C, asked only where the migration notifier exists.
struct IMigrationEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1FCEACBD;
  virtual oru::result_t OnMigrationStarted() = 0;   // slot 3
  virtual oru::result_t OnMigrationFinished() = 0;  // slot 4

 protected:
  ~IMigrationEvents() = default;
};
using IMigrationEventsSubscription = product_platform::ISinkSubscription<0xBFDE7C1C>;

extern const product_platform::LogicRegistration kUpdateStateRegistration;

// Split at ";", empty pieces dropped; and joined by ";".
std::vector<oru::string16_t> TextToCategories(const oru::string16_t& text);
oru::string16_t CategoriesToText(const std::vector<oru::string16_t>& categories);

class UpdateState final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Served<IUpdateState, product_platform::listing::kExclusive>,
          product_platform::Sink<ISettingsChangedByUIAsyncEvent,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileMessageEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IMigrationEvents, product_platform::listing::kReceived>> {
 public:
  // The persistent values and the timer (none: the failed check of line
  // 188), then the up-to-date categories from their stored text; where the
  // host has a migration notifier, its events (a refusal: line 198).
  explicit UpdateState(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  bool IsLastUpdateFailed() override;
  uint64_t* GetLastUpdate(uint64_t* time) override;

  void OnTmMessage(cSerializable* message) override;
  void OnSettingsChangedByUIAsync(const char* profile, const cProfileConfig* old_config,
                                  const cProfileConfig* new_config) override;
  void OnProductGoingToStop() override;
  oru::result_t OnMigrationStarted() override { return oru::sOk; }
  oru::result_t OnMigrationFinished() override;

  void OnTaskState(uint32_t state);
  void CheckCategories();
  void StartUpdater();
  std::vector<oru::string16_t> UpToDateCategories() const;

 private:
  class Callback;
  ~UpdateState() override;

  void UpdaterFinished(uint32_t state);
  bool IsUpdaterScheduleAutomatic();
  // What to do with missed categories: arm the start (once per missed set)
  // or raise the flag.
  void OnMissed(const std::vector<oru::string16_t>& missed, bool may_start, const char* start_trace);
  void SetNeedUpdate();
  std::vector<oru::string16_t> UsedCategories();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<IUpdateCategoriesExtension> m_last_categories;
  product_platform::InterfaceSlot<IUpdateCategoriesProvider> m_categories;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_states;
  product_platform::InterfaceSlot<IUpdateController> m_controller;
  product_platform::InterfaceSlot<bl_lib::IProductSyncData> m_sync;
  product_platform::InterfaceSlot<IMigrationNotifier> m_migration;
  product_platform::EventDispatcherSlot m_changed_event;

  bl::PersistentParam<bool> m_last_failed;
  bl::PersistentParam<uint64_t> m_last_update;
  bl::PersistentParam<oru::string16_t> m_up_to_date_text;

  oru::objptr_t<ITimer> m_timer;  // under the state lock; released at going to stop
  oru::objptr_t<oru::IRunnable> m_start_callback;
  oru::objptr_t<oru::IRunnable> m_check_callback;

  // Under the state lock.
  std::vector<oru::string16_t> m_up_to_date;
  std::vector<oru::string16_t> m_started_for;  // the missed set an automatic start was armed for
};

}  // namespace updates
