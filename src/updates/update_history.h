// UpdateHistory (class id 0xFD860723): remembers across restarts whether the
// bases updater has completed a run, as one state kept as value 2 of the
// host's secure storage (4 bytes, least significant first). A completed run
// of the task "updater" sets 2; a post-install or post-migrate event while
// it is 2 sets 1; the history-reset event sets 0. Every change is announced
// (0x131B00E6) with the previous and the new state. Not in the production
// table until the host offers the secure storage it requires.
//
// Threading: sinks and interfaces on any thread. The state and its write
// change together under the logic's re-entrant lock; the event is fired
// after the lock is released.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/first_start/init_mode_resetter.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/secure_storage_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/objptr.h"
#include "updates/public/update_history.h"

namespace updates {

inline constexpr oru::clsid_t kUpdateHistoryClassId = 0xFD860723;
inline constexpr const char* kUpdateHistorySource = "zad_platform/src/bl_lib/logic/updater/update_history";
// The secure storage's value that holds the state.
inline constexpr uint32_t kUpdateHistoryValue = 2;

extern const product_platform::LogicRegistration kUpdateHistoryRegistration;

class UpdateHistory final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IUpdateHistory>,
          product_platform::Served<IUpdateHistoryFlag>,
          product_platform::Sink<IUpdateHistoryResetEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostMigrateEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileMessageEvents,
                                 product_platform::listing::kReceived | product_platform::listing::kOnCreation>> {
 public:
  // Takes the secure storage from the locator (none: the check of line 37
  // fails) and reads the stored state; an unreadable value leaves 0, traced.
  explicit UpdateHistory(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t GetUpdateHistoryState(uint32_t* state) override;
  oru::result_t WasUpdated(bool* updated) override;

  void OnUpdateHistoryReset() override;
  void OnPostInstall(uint32_t reason) override;
  void OnPostMigrate() override;
  void OnTmMessage(cSerializable* message) override;

  // Stores and announces `state` when it differs from the current one.
  void SetState(uint32_t state);

 private:
  ~UpdateHistory() override = default;

  void FromInstalledProduct();
  // SetState, done only when the current state is `*from` (any when null);
  // the test and the change are one step under the lock, the event after it.
  void ChangeState(uint32_t state, const uint32_t* from);

  oru::objptr_t<ISecureStorage> m_storage;
  mutable std::recursive_mutex m_lock;
  uint32_t m_state = kUpdateHistoryNone;  // under m_lock
  product_platform::EventDispatcherSlot m_changed;
};

}  // namespace updates
