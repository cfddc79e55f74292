#include "core/first_start/init_mode_resetter.h"

#include <functional>
#include <memory>
#include <utility>

#include "common/environment_variables.h"
#include "core/first_start/product_settings_upgrader.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_context.h"
#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "core/public/system_info_provider.h"
#include "platform_utils/path_helpers.h"
#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/file_trust.h"
#include "win32/files/move_file.h"
#include "win32/processes/events.h"

namespace bl_lib {

namespace {

constexpr const char16_t* kInstallConfig = u"%ProductRoot%\\install.cfg";
constexpr const char16_t* kMigrationConfig = u"%DataFolder%\\product_migration.cfg";
constexpr uint32_t kInstallBaseMode = 0;
constexpr uint32_t kMigrationBaseMode = 4;
constexpr uint32_t kModeMinorUpgrade = 1;
constexpr uint32_t kModeNoUpgrade = 2;
constexpr uint32_t kModeSilentUpgrade = 8;
constexpr oru::result_t kPathNotFound = static_cast<oru::result_t>(0x80010103);

using CompleteInitOp = oru::result_t (*)(belvok::ObjectRef* self, uint32_t what);
using FlushOp = oru::result_t (*)(belvok::ObjectRef* self);

int Bit(uint32_t bits, uint32_t bit) noexcept { return (bits & bit) != 0 ? 1 : 0; }

// The writer lock of the synchronisation data for one scope.
class WriterLock {
 public:
  explicit WriterLock(IProductSyncData* data) : m_data(data) { m_data->Lock(true); }
  ~WriterLock() { m_data->Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  IProductSyncData* m_data;
};

// Sets the reset event when the scope ends, however it ends.
class SetOnExit {
 public:
  explicit SetOnExit(std::function<void()> set) : m_set(std::move(set)) {}
  ~SetOnExit() { m_set(); }
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;

 private:
  std::function<void()> m_set;
};

}  // namespace

constinit const LogicRegistration kInitModeResetterRegistration = product_platform::DeclareLogic<
    InitModeResetter, product_platform::MayUse<IMigrationNotifier>,
    product_platform::Fires<IInitModeResetEvents, IInitModeBeginEvents, IPostInstallEvents, IPostMigrateEvents,
                            IPostOsUpgradeEvents>>({.clsid = kInitModeResetterClassId});

InitModeResetter::InitModeResetter(product_platform::LogicContext* context)
    : LogicImpl(context, "InitModeResetter") {
  oru::CheckResult(m_init_mode_reset_event.Create(false), kInitModeResetterSource, 67);
}

InitModeResetter::~InitModeResetter() = default;

void InitModeResetter::AcquireDependencies() { MigrationNotifier(); }

IMigrationNotifier* InitModeResetter::MigrationNotifier() { return GetOptionalInterfaceLazy(m_migration_notifier); }

IProductSyncData* InitModeResetter::SyncData() {
  IProductSyncData* data = GetInterfaceLazy(m_sync_data);
  oru::Check(data != nullptr, kInitModeResetterSource, 0);
  return data;
}

template <class E, class... Params, class... Args>
void InitModeResetter::Fire(product_platform::EventDispatcherSlot& slot, void (E::*operation)(Params...),
                            Args&&... args) {
  product_platform::FireEvent(slot.Get(locator(), E::iid), operation, std::forward<Args>(args)...);
}

void InitModeResetter::SetResetEvent() noexcept { ::win32::SetEvent(m_init_mode_reset_event.get()); }

// ---- IInitModeState ----------------------------------------------------------

oru::result_t InitModeResetter::IsInitMode(bool* init_mode) {
  if (init_mode == nullptr) return oru::eInvalidArgument;
  *init_mode = (m_init_mode.load() & BL_INITMODE_INIT) != 0;
  return oru::sOk;
}

oru::result_t InitModeResetter::WasInInitModeAtStart(bool* was_init) {
  if (was_init == nullptr) return oru::eInvalidArgument;
  *was_init = m_started_in_init_mode.load();
  return oru::sOk;
}

oru::result_t InitModeResetter::WaitForInitModeEnd() {
  return oru::CallAtBoundary(tracer(), "WaitForInitModeEnd: ", [&]() -> oru::result_t {
    if ((m_init_mode.load() & BL_INITMODE_INIT) == 0) {
      ORU_TRACE(tracer(), 700, << "Not init mode");
      return oru::sOk;
    }
    if (IMigrationNotifier* notifier = MigrationNotifier()) {
      bool not_restarted = false;
      if (oru::Succeeded(notifier->IsServiceNotRestartedAfterMigration(&not_restarted)) && not_restarted) {
        ORU_TRACE(tracer(), 700, << "Service not restarted after migration");
        return oru::sOk;
      }
    }
    ORU_TRACE(tracer(), 700, << "Init mode, waiting for init mode end");
    const oru::result_t rc = m_init_mode_reset_event.Wait();
    if (oru::Failed(rc)) {
      return oru::TraceIfFailed(
          tracer(), rc, {kInitModeResetterSource, 106, "m_initModeResetEvent.Wait()", "ORU_SUCCEEDED(_result)"});
    }
    return oru::sOk;
  });
}

// ---- IInitModeProcessing -------------------------------------------------------

bool InitModeResetter::IsInitMode() { return (m_init_mode.load() & BL_INITMODE_INIT) != 0; }

bool InitModeResetter::ProcessInitMode() {
  const uint32_t bits = m_init_mode.load();
  if ((bits & BL_INITMODE_INIT) != 0) {
    ORU_TRACE(tracer(), 700,
              << "Init mode values:" << "\n\tBL_INITMODE_INIT: " << Bit(bits, BL_INITMODE_INIT)
              << "\n\tBL_INITMODE_UPGRADE: " << Bit(bits, BL_INITMODE_UPGRADE)
              << "\n\tBL_INITMODE_OSUPGRADE: " << Bit(bits, BL_INITMODE_OSUPGRADE)
              << "\n\tBL_INITMODE_MINOR_UPGRADE: " << Bit(bits, BL_INITMODE_MINOR_UPGRADE)
              << "\n\tBL_INITMODE_MIGRATION: " << Bit(bits, BL_INITMODE_MIGRATION));
    Fire(m_init_mode_begin, &IInitModeBeginEvents::OnInitModeBegin);
    if ((bits & BL_INITMODE_OSUPGRADE) == 0) {
      if ((bits & BL_INITMODE_MIGRATION) == 0) {
        ImportConfigFile(bits, kInstallConfig, kInstallBaseMode);
        const uint32_t silent = environment::GetVariableAsUInt(*this, u"IsInstalledBySilentUpdate", 0);
        uint32_t reason = kPostInstallFresh;
        if ((bits & BL_INITMODE_MINOR_UPGRADE) != 0) {
          reason = kPostInstallMinorUpgrade;
        } else if ((bits & BL_INITMODE_UPGRADE) != 0) {
          reason = silent != 0 ? kPostInstallSilentUpgrade : kPostInstallUpgrade;
        }
        ORU_TRACE(tracer(), 700, << "Notifying OnPostInstall, reason is " << reason);
        Fire(m_post_install, &IPostInstallEvents::OnPostInstall, reason);
      } else {
        MigrationStep(bits);
      }
    } else {
      ORU_TRACE(tracer(), 700, << "Notifying OnPostOsUpgrade");
      Fire(m_post_os_upgrade, &IPostOsUpgradeEvents::OnPostOsUpgrade);
      if ((bits & BL_INITMODE_MIGRATION) != 0) MigrationStep(bits);
    }
    FlushSettings(false);
  }

  if ((m_init_mode.load() & BL_INITMODE_INIT) != 0) {
    ExecuteAsync([this] { ResetInitMode(); });
    ORU_TRACE(tracer(), 700, << "startup interrupted (install mode)");
    return true;
  }

  void* raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(ISystemInfoProvider::iid, 0, &raw)) && raw != nullptr) {
    const oru::objptr_t<ISystemInfoProvider> provider(static_cast<ISystemInfoProvider*>(raw));
    bool changed = false;
    if (oru::Succeeded(provider->IsOsChanged(&changed)) && changed) {
      ORU_TRACE(tracer(), 700, << "startup interrupted (OS changed)");
      return true;
    }
  }
  return false;
}

void InitModeResetter::MigrationStep(uint32_t init_mode) {
  ImportConfigFile(init_mode, kMigrationConfig, kMigrationBaseMode);
  ORU_TRACE(tracer(), 700, << "Notifying OnPostMigrate");
  Fire(m_post_migrate, &IPostMigrateEvents::OnPostMigrate);
}

void InitModeResetter::ImportConfigFile(uint32_t init_mode, const char16_t* path_template, uint32_t base_mode) {
  oru::string16_t path;
  oru::result_t rc;
  try {
    // A variable left unexpanded would name a file relative to the working
    // folder: such a path counts as missing.
    environment::ExpandString(*this, &path, path_template, u"");
    if (path.empty()) {
      path = oru::string16_t(path_template);
      rc = kPathNotFound;
    } else {
      uint32_t attributes = 0;
      rc = oru::filesystem::GetFileAttributes(path, attributes);
    }
  } catch (...) {
    ManageCurrentException("Upgrade failed with exception");
    return;
  }
  if (rc == oru::eFileNotFound || rc == kPathNotFound) rc = oru::sFalse;
  if (rc != oru::sOk) {
    ORU_TRACE(tracer(), 700, << "Product config file " << path << " not exists, err = " << oru::detail::HexValue32(rc));
    ORU_TRACE(tracer(), 700, << "Config file " << path << " not found, skip upgrade/migration");
    return;
  }
  // The file changes the product's settings: no other account may have
  // written it.
  if (const ::win32::DWORD untrusted = ::win32::CheckTrustedFile(path.c_str()); untrusted != 0) {
    ORU_TRACE(tracer(), 300,
              << "Config file " << path << " is not trusted (error " << untrusted << "), skip upgrade/migration");
    return;
  }

  try {
    const std::shared_ptr<SettingsUpgrader> upgrader =
        MakeSettingsUpgrader(context()->core()->GetConfigurationObject());
    if (upgrader == nullptr) {
      throw oru::CheckFailedException(kInitModeResetterSource, 228, u"Failed to create Upgrader component locally");
    }
    uint32_t mode = base_mode;
    if ((init_mode & BL_INITMODE_MINOR_UPGRADE) != 0) {
      mode += kModeMinorUpgrade;
    } else if ((init_mode & BL_INITMODE_UPGRADE) == 0) {
      mode += kModeNoUpgrade;
    }
    oru::string16_t product_type;
    environment::ExpandVariable(*this, &product_type, u"ProductType", u"");
    if (product_type != oru::string16_t(u"vant") && (init_mode & BL_INITMODE_UPGRADE) != 0) {
      oru::string16_t silent;
      environment::ExpandVariable(*this, &silent, u"IsInstalledBySilentUpdate", u"");
      if (silent.empty()) environment::ExpandVariable(*this, &silent, u"KeptVolInfoAfterUpgrade", u"");
      if (silent == oru::string16_t(u"1")) mode += kModeSilentUpgrade;
    }
    const oru::result_t upgraded = bv_oru::BelvokErrorToOruResult(upgrader->Upgrade(path, 0, mode));
    oru::CheckResult(upgraded, kInitModeResetterSource, 249);
    oru::string16_t imported = path;
    imported.append(u".imported");
    ORU_TRACE(tracer(), 700, << "Upgrade completed, rename config file " << path << " to " << imported);
    ::win32::MoveFileW(path.c_str(), imported.c_str());
  } catch (...) {
    ManageCurrentException("Upgrade failed with exception");
  }
}

// ---- the reset -------------------------------------------------------------------

void InitModeResetter::ResetInitMode() {
  // Every way out ends the wait: done, skipped, abandoned or failed.
  const SetOnExit release_waiters([this] { SetResetEvent(); });
  if (context()->core()->IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Init mode is not reset, product is stopping");
    return;
  }
  if ((m_init_mode.load() & BL_INITMODE_INIT) == 0) {
    ORU_TRACE(tracer(), 700, << "Already reset");
    return;
  }
  bool service_mode = false;
  {
    void* raw = nullptr;
    if (oru::Succeeded(locator()->GetInterface(IHostServiceControl::iid, 0, &raw)) && raw != nullptr) {
      const oru::objptr_t<IHostServiceControl> control(static_cast<IHostServiceControl*>(raw));
      service_mode = control->IsServiceMode() == oru::sOk;
    }
  }
  if (!service_mode) {
    ORU_TRACE(tracer(), 700, << "Skip reset: not service mode");
    return;
  }

  ORU_TRACE(tracer(), 700, << "Init mode reset begin");
  {
    IProductSyncData* data = SyncData();
    WriterLock lock(data);
    SettingsHolder* holder = data->GetData()->settingsHolder;
    if (holder != nullptr && holder->settings != nullptr && holder->settings->InitMode != 0) {
      holder->settings->InitMode = 0;
      *holder->settingsChanged = true;
    }
  }
  m_init_mode.exchange(0);

  belvok::ObjectRef* configuration = context()->core()->GetConfigurationObject();
  oru::result_t rc = oru::eUnexpected;
  if (configuration != nullptr) {
    rc = bv_oru::BelvokErrorToOruResult(belvok::ObjectOperation<CompleteInitOp>(
        configuration, kOpCompleteTaskManagerInit)(configuration, kTaskManagerInitCompletion));
  }
  SetResetEvent();
  ORU_TRACE(tracer(), 700, << "TM init completed, rc = " << oru::detail::HexValue32(rc));
  ORU_TRACE(tracer(), 700, << "OnInitModeReset");
  Fire(m_init_mode_reset, &IInitModeResetEvents::OnInitModeReset);
  FlushSettings(true);
}

void InitModeResetter::FlushSettings(bool trace) {
  if (trace) ORU_TRACE(tracer(), 700, << "Flush settings");
  void* raw = nullptr;
  if (oru::Succeeded(locator()->GetInterface(IServiceManager::iid, 0, &raw)) && raw != nullptr) {
    const oru::objptr_t<IServiceManager> manager(static_cast<IServiceManager*>(raw));
    manager->FlushServiceSettings();
  }
  if (belvok::ObjectRef* configuration = context()->core()->GetConfigurationObject()) {
    belvok::ObjectOperation<FlushOp>(configuration, kOpFlushProductSettings)(configuration);
  }
}

// ---- sinks -------------------------------------------------------------------------

void InitModeResetter::OnProductStarted(bool) {
  ORU_TRACE(tracer(), 700, << "OnStartup");
  SetResetEvent();
}

void InitModeResetter::OnProductGoingToStop() { SetResetEvent(); }

void InitModeResetter::OnSettingsSet(const cBLSettings* settings) {
  if (settings == nullptr) return;
  ORU_TRACE(tracer(), 700, << "OnSetSettings: InitMode=" << settings->InitMode);
  m_init_mode.exchange(settings->InitMode);
  m_started_in_init_mode = (settings->InitMode & BL_INITMODE_INIT) != 0;
}

void InitModeResetter::OnSettingsChanged(const cSerializable*, const cSerializable* new_settings) {
  // Only a structure of the settings' own family has the field.
  if (new_settings == nullptr || !new_settings->IsBasedOn(cBLBaseSettings::eIID)) return;
  m_init_mode.exchange(static_cast<const cBLBaseSettings*>(new_settings)->InitMode);
}

void InitModeResetter::OnTaskSettingsChanged(const char*, cSerializable* settings, uint32_t, uint32_t kind,
                                             uint32_t) {
  if (settings == nullptr || kind != kStaleSettingsKind || !settings->IsBasedOn(cBLBaseSettings::eIID)) return;
  auto* base = static_cast<cBLBaseSettings*>(settings);
  if (base->InitMode != 0 && m_init_mode.load() == 0) base->InitMode = 0;
}

}  // namespace bl_lib
