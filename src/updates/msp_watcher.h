// MspWatcher (class id 0x760D4E11): after every completed run of the
// "updater" task one pass over the configured patch families finds each
// family's packages, drops the excluded, the applied and the untrusted ones
// and applies the rest in sequence order through the msi logic, with reboots
// postponed and shutdown blocked. Each package is first copied into the
// product's own staging folder, and the copy is verified and applied, so the
// file checked is the file installed. Installer logs go to the product's log
// folder.
//
// Threading: task events arrive on host threads; a pass runs on the logic's
// asynchronous execution, one at a time (the pass flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_information_provider.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/reboot_manager.h"
#include "core/public/tm_events.h"
#include "device_modes/public/shutdown_blocker.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "updates/public/msi_api.h"
#include "updates/public/patch_watcher.h"

namespace updates {

inline constexpr const char* kMspWatcherSource = "zad_platform/src/bl_lib/logic/patches/msp_watcher";

extern const product_platform::LogicRegistration kMspWatcherRegistration;

struct PatchFamily {
  oru::string16_t name;
  oru::string16_t product_code;
  oru::string16_t extra;
  oru::string16_t folder;
};

// Sequences compared as lists of integers ("1.9" < "1.10", "1.2" < "1.2.0").
bool SequenceLess(const oru::string16_t& a, const oru::string16_t& b);
// The log file name of `package` (a path) at the UTC file time `now`.
oru::string16_t PatchLogFileName(const oru::string16_t& type, const oru::string16_t& version, uint64_t now,
                                 uint32_t process_id, const oru::string16_t& package);

class MspWatcher final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl,
                                         product_platform::Served<IPatchPassSubscription>> {
 public:
  explicit MspWatcher(product_platform::LogicContext* context);

  // Subscribes the task sinks; a refusal fails the creation.
  void CompleteCreation();

  void AcquireDependencies() override;

  oru::result_t Subscribe(IPatchPassSink* sink) override;
  oru::result_t Unsubscribe(IPatchPassSink* sink) override;

  void OnTaskState(cSerializable* message);
  void OnTaskFinished(cSerializable* message);

  // Plans a pass unless one runs; the pass, as the asynchronous execution
  // runs it.
  void StartPass();
  void RunPass();
  const std::vector<PatchFamily>& families() const noexcept { return m_families; }
  bool IsPassRunning() const noexcept { return m_pass_running.load() != 0; }

  // The task sinks: their references are back references of the logic.
  template <oru::iid_t Iid>
  class TaskSink final : public ITmMessageEventsOf<Iid> {
   public:
    explicit TaskSink(MspWatcher* owner) : m_owner(owner) {}
    uint32_t AddRef() override { return m_owner->AddBackRef(); }
    uint32_t Release() override { return m_owner->ReleaseRef(true); }
    oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
      if (out == nullptr) return oru::eInvalidArgument;
      *out = nullptr;
      if (iid != Iid) return oru::eNoInterface;
      m_owner->AddBackRef();
      *out = this;
      return oru::sOk;
    }
    void OnTmMessage(cSerializable* message) override {
      if constexpr (Iid == ITmProfileMessageEvents::iid) {
        m_owner->OnTaskState(message);
      } else {
        m_owner->OnTaskFinished(message);
      }
    }

   private:
    MspWatcher* const m_owner;
  };
  TaskSink<ITmProfileMessageEvents::iid> m_state_sink{this};
  TaskSink<ITmProfileStoppedEvents::iid> m_finished_sink{this};

 private:
  ~MspWatcher() override;

  void LoadFamilies(bl::IPersistentStorage* storage);
  void PassBody();
  void FamilyStep(const PatchFamily& family);
  std::vector<MspPackage> Discover(const PatchFamily& family);
  MspPackage Import(const PatchFamily& family, const oru::string16_t& path);
  void Exclude(std::vector<MspPackage>& packages);
  bool Verify(IFileSignatureVerifier* verifier, const MspPackage& package);
  void StopCheck();
  oru::string16_t Expand(const char16_t* text);
  // The product's folder below the data folder, made for the service alone.
  oru::string16_t PrivateFolder(const char16_t* name);
  bool Stage(MspPackage& package, const oru::string16_t& folder);
  void FireFinished();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<IShutdownBlocker> m_blocker;
  product_platform::InterfaceSlot<IProductHotfix> m_hotfix;
  product_platform::InterfaceSlot<IRebootManager> m_reboots;
  product_platform::EventDispatcherSlot m_install_events;

  product_platform::EventSinkList m_pass_sinks;
  std::atomic<uint32_t> m_pass_running{0};
  bl::PersistentParam<oru::string16_t> m_exclude;
  oru::objptr_t<IMsiApi> m_msi;
  std::vector<PatchFamily> m_families;
  oru::string16_t m_last_applied;
  oru::objptr_t<IInstallerLock> m_installer_lock;
  bool m_updater_postponed = false;
};

}  // namespace updates
