// MsiApi, the msi logic (class id 0x04EB5997): the installer's functions
// behind IMsiApi, with "msi.dll" loaded on the first operation that needs it
// (under a lock, so concurrent first calls load it once). A load that keeps
// failing three reboots after its first failure is reported once per
// start-up through the diagnostic text notification.
//
// Threading: operations run on the caller's thread; the last error is the
// latest call's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "runtime/service_locator.h"
#include "updates/public/msi_api.h"
#include "win32/files/msi.h"
#include "win32/system/types.h"

namespace updates {

inline constexpr const char* kMsiApiSource = "zad_platform/src/bl_lib/logic/patches/msi_api";

extern const product_platform::LogicRegistration kMsiApiRegistration;

// The installer's functions as the loaded module exports them.
struct MsiFunctions {
  decltype(&win32::MsiEnableLogW) EnableLog = nullptr;
  decltype(&win32::MsiEnumPatchesW) EnumPatches = nullptr;
  decltype(&win32::MsiGetPatchInfoW) GetPatchInfo = nullptr;
  decltype(&win32::MsiSetInternalUI) SetInternalUI = nullptr;
  decltype(&win32::MsiApplyPatchW) ApplyPatch = nullptr;
  decltype(&win32::MsiOpenDatabaseW) OpenDatabase = nullptr;
  decltype(&win32::MsiCreateRecord) CreateRecord = nullptr;
  decltype(&win32::MsiGetLastErrorRecord) GetLastErrorRecord = nullptr;
  decltype(&win32::MsiFormatRecordW) FormatRecord = nullptr;
  decltype(&win32::MsiGetSummaryInformationW) GetSummaryInformation = nullptr;
  decltype(&win32::MsiSummaryInfoGetPropertyW) SummaryInfoGetProperty = nullptr;
  decltype(&win32::MsiDatabaseOpenViewW) DatabaseOpenView = nullptr;
  decltype(&win32::MsiViewExecute) ViewExecute = nullptr;
  decltype(&win32::MsiViewFetch) ViewFetch = nullptr;
  decltype(&win32::MsiRecordGetInteger) RecordGetInteger = nullptr;
  decltype(&win32::MsiRecordGetStringW) RecordGetString = nullptr;
  decltype(&win32::MsiRecordSetInteger) RecordSetInteger = nullptr;
  decltype(&win32::MsiRecordSetStringW) RecordSetString = nullptr;
  decltype(&win32::MsiCloseHandle) CloseHandle = nullptr;
};

class MsiApi final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IMsiApi, product_platform::listing::kExclusive>,
          product_platform::Sink<bl_lib::IProductStartedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit MsiApi(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  uint32_t GetLastError() override;
  oru::result_t SetLastError(uint32_t error) override;
  oru::result_t EnableLog(uint32_t mode, const oru::string16_t& path, uint32_t attributes) override;
  oru::result_t EnumPatches(const oru::string16_t& product, uint32_t index, oru::string16_t& patch) override;
  oru::string16_t GetPatchInfo(const oru::string16_t& patch, const oru::string16_t& property) override;
  oru::result_t ApplyPatch(const oru::string16_t& package, const oru::string16_t& product,
                           const oru::string16_t& command_line) override;
  void OpenDatabase(IMsiDatabase** out, const oru::string16_t& path, uintptr_t persist) override;
  void CreateRecord(IMsiRecord** out, uint32_t fields) override;

  void OnProductStarted(bool armed) override;

  // The loaded functions (after a successful load only).
  const MsiFunctions& functions() const noexcept { return m_functions; }
  oru::IServiceLocator* local_locator() noexcept { return &m_local_locator; }

 private:
  class LocalLocator final : public oru::IServiceLocator {
   public:
    explicit LocalLocator(MsiApi* owner) : m_owner(owner) {}
    uint32_t AddRef() override { return m_owner->AddRef(); }
    uint32_t Release() override { return m_owner->Release(); }
    oru::result_t QueryInterface(oru::iid_t iid, void** out) override { return m_owner->QueryInterface(iid, out); }
    oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override;

   private:
    MsiApi* const m_owner;
  };

  ~MsiApi() override;

  // Loads the installer once; throws the mapped load error.
  void EnsureLoaded();
  oru::result_t TryLoad();

  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage_slot;
  product_platform::InterfaceSlot<IRebootCounters> m_reboots;
  bl::PersistentParam<uint32_t> m_reboots_before_failure;

  std::atomic<uint32_t> m_last_error{0};
  std::mutex m_load_mutex;
  std::atomic<win32::HMODULE> m_module{nullptr};
  MsiFunctions m_functions;
  std::atomic<bool> m_report_armed{false};
  LocalLocator m_local_locator{this};
};

}  // namespace updates
