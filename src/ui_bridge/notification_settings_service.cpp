/*
 * Changes the user's notification settings through the host's service manager and answers queries
 * from a copy held in memory. A setter wraps its change in a lambda and passes it to Modify, which
 * hands it to the manager; the copy behind the getters is replaced only by SetSettings and
 * SetInitialSettings, so no setter writes it directly. Upgrade builds the settings of a new
 * installation from that installation's defaults plus what an earlier one stored. TakeEnableSounds
 * consumes the installer's sound preference, for the upgrade or the installation event, whichever
 * asks first.
 */
#include "ui_bridge/notification_settings_service.h"

#include <algorithm>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/public/bl_settings.h"
#include "core/public/service_manager.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

namespace {

// Location values that go with kNotificationSettingsSource into checks, exceptions and traces, so
// that a reported failure can be told from the others. They are plain constants and do not follow
// the code when it moves. One value may serve two checks, as kLinePreviousServices does in
// DoUpgrade.
constexpr int32_t kLineSetSettingsNull = 121;
constexpr int32_t kLineInitialSettingsNull = 129;
constexpr uint32_t kLinePreviousServices = 156;
constexpr uint32_t kLinePreviousProfiles = 157;
constexpr uint32_t kLineInstallationServices = 158;
constexpr uint32_t kLineInstallationName = 163;
constexpr uint32_t kLineInstallationSettings = 166;
constexpr uint32_t kLinePreviousSettings = 184;
constexpr uint32_t kLineProductProfile = 198;
constexpr uint32_t kLineProductBase = 199;
constexpr uint32_t kLineServiceManager = 249;
constexpr int32_t kLineUpdateServiceSettings = 253;
constexpr int32_t kLineGetSettings = 310;

// The profile DoUpgrade looks for when the previous installation has no settings under this
// service's name.
constexpr const char16_t* kProductProfile = u"Product";

// A modification as the service manager calls it.
class SettingsModifier final : public oru::ObjectImpl<IServiceSettingsModifier> {
 public:
  explicit SettingsModifier(std::function<oru::result_t(NotificationSettings&)> change) : m_change(std::move(change)) {}

  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    // The manager passes untyped memory, so the serid is what makes the cast below valid. Settings
    // of another type are refused before the change can touch them.
    if (settings == nullptr || serid != kNotificationSettingsSerId) return kServiceSettingsNotSupported;
    return oru::CallAtBoundary(nullptr, nullptr,
                               [&] { return m_change(*static_cast<NotificationSettings*>(settings)); });
  }

 private:
  // Private, so the object can't live on the stack or be deleted from outside; it ends through its
  // reference count, held by objptr_t in Modify.
  ~SettingsModifier() override = default;

  std::function<oru::result_t(NotificationSettings&)> m_change;
};

// Linear search that returns the first entry with this id, or null. The pointer leads into
// `settings`, so it is good only while that object and its list stay unchanged; for m_settings
// that means while m_settings_mutex is held.
NotificationSettingsEntry* FindEntry(NotificationSettings& settings, uint32_t id) {
  for (NotificationSettingsEntry& entry : settings.entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Traces a failed null check on the settings argument without throwing; the caller then returns
// eInvalidArgument itself. Only `line` tells SetSettings and SetInitialSettings apart in the
// trace.
void TraceNullSettings(oru::ITracer* tracer, int32_t line) {
  const oru::detail::CheckLocation location{kNotificationSettingsSource, line, "settings", "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
}

bool Contains(const ServiceNameList& names, const char16_t* name) {
  return std::any_of(names.begin(), names.end(), [name](const oru::string16_t& n) { return n == name; });
}

// Applies an older-framework record, its children first, to the entry of
// its id.
void ApplyOldRecord(const cBLNotifySettingsRecord& record, NotificationSettings& result) {
  // Children go first so that, where a parent and a child map to the same id, the parent's flags
  // are written last and win.
  for (const cBLNotifySettingsRecord& child : record.children) ApplyOldRecord(child, result);
  if (NotificationSettingsEntry* entry = FindEntry(result, NotificationId(record.group, record.number))) {
    // Old flags may hold any nonzero number and become 0 or 1 here, so a tray of 5 is stored as 1.
    // Records whose id the new settings don't have are skipped, and no entry is added for them.
    entry->tray = record.tray != 0 ? 1 : 0;
    entry->sound = record.sound != 0 ? 1 : 0;
  }
}

}  // namespace

// constinit rules out initialization at run time, so the registration is already complete when the
// static constructors of other source files run.
constinit const product_platform::LogicRegistration kNotificationSettingsServiceRegistration =
    product_platform::DeclareLogic<NotificationSettingsService, product_platform::Requires<bl::IPersistentStorage>>(
        {.clsid = kNotificationSettingsServiceClassId});

// The descriptors of the settings, for lookups by serid.
[[maybe_unused]] const oru::SerDescriptorPublication kNotificationSettingsEntryPublication(
    &NotificationSettingsEntry_SerObjTraits::descriptor);
[[maybe_unused]] const oru::SerDescriptorPublication kNotificationSettingsPublication(
    &NotificationSettings_SerObjTraits::descriptor);

// Asks for the storage early and does not look at the outcome. EnableSounds asks again through the
// same slot and checks the pointer before using it.
void NotificationSettingsService::AcquireDependencies() { GetInterfaceLazy(m_storage); }

// Creates the persistent value on first use, under a mutex so that two threads can't both create
// it. The reference stays usable after the lock is gone, because the value is a member and is
// created only once.
bl::PersistentParam<uint32_t>& NotificationSettingsService::EnableSounds() {
  std::lock_guard lock(m_enable_sounds_mutex);
  if (!m_enable_sounds_made) {
    bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
    oru::Check(storage != nullptr, kNotificationSettingsSource, 0);
    m_enable_sounds.Create(storage, kNotificationSettingsNode, kEnableSoundsValue, kEnableSoundsNotSet, tracer());
    // Set last: if the check or Create throws, the flag stays false and the next call tries again.
    m_enable_sounds_made = true;
  }
  return m_enable_sounds;
}

// Reads the preference and clears it in one step, so it is handed out once. With 1 stored, the
// first call gives 1 and true; the next gives kEnableSoundsNotSet and false. `value` is written in
// both cases, so callers must go by the return value.
bool NotificationSettingsService::TakeEnableSounds(uint32_t* value) {
  bl::PersistentParam<uint32_t>& param = EnableSounds();
  // Get and Set have to happen under one lock. Otherwise the installation event and the upgrade
  // could both read the preference before either had cleared it.
  param.value()->Lock();
  const uint32_t stored = param.Get();
  if (stored != kEnableSoundsNotSet) param.Set(kEnableSoundsNotSet);
  param.value()->Unlock();
  *value = stored;
  return stored != kEnableSoundsNotSet;
}

// ---- modifications ---------------------------------------------------------------

oru::result_t NotificationSettingsService::Modify(Modification change) {
  // The manager is looked up on each call and is not among the interfaces the registration
  // requires. Callers must not hold m_settings_mutex here: the manager answers a change through
  // SetSettings, which takes that same non-recursive mutex.
  oru::objptr_t<IServiceManager> manager;
  const oru::result_t got = locator()->GetInterface(IServiceManager::iid, 0, manager.put_void());
  // A lookup that succeeds but yields no pointer is reported as eUnexpected, since its own code
  // would read as success. This is thrown, not returned, so callers run inside CallAtBoundary or
  // the catch in Upgrade.
  if (got < 0 || !manager) {
    throw oru::CheckResultFailedException(kNotificationSettingsSource, kLineServiceManager,
                                          got < 0 ? got : oru::eUnexpected);
  }
  const oru::objptr_t<SettingsModifier> modifier(new SettingsModifier(std::move(change)));
  uint32_t revision = 0;
  const oru::result_t rc = manager->UpdateServiceSettings(kNotificationSettingsServiceClassId,
                                                          service_request_initiator::kUser, modifier.get(), &revision);
  // Unlike a missing manager, a refused update is only traced, and its code goes back to the
  // caller.
  if (rc < 0) {
    oru::detail::TraceFailedResult(
        tracer(),
        {kNotificationSettingsSource, kLineUpdateServiceSettings,
         "serviceManager->UpdateServiceSettings((static_cast<uint32_t>(NotificationSettingsService::uuid)) , "
         "app_core::facade::service_request_initiator::User , modifier , revision)",
         "ORU_SUCCEEDED(_result)"},
        rc);
  }
  return rc;
}

oru::result_t NotificationSettingsService::SetSoundEnabled(bool enabled) {
  return Modify([this, enabled](NotificationSettings& settings) -> oru::result_t {
    const uint8_t wanted = enabled ? 1 : 0;
    // The comparison decides between writing and merely tracing. The modification reports sOk
    // either way, so asking for the state already in force is no error.
    if (settings.soundsEnabled != wanted) {
      settings.soundsEnabled = wanted;
      ORU_TRACE(tracer(), 700, << "Set sound enabled: '" << (enabled ? "yes" : "no") << "'");
    } else {
      ORU_TRACE(tracer(), 700, << "Set sound enabled: state is already set");
    }
    return oru::sOk;
  });
}

// ---- INotificationSettingsControl ------------------------------------------------

oru::result_t NotificationSettingsService::SetNotificationsEnabled(bool enabled) {
  return oru::CallAtBoundary(tracer(), nullptr, [&] {
    return Modify([this, enabled](NotificationSettings& settings) -> oru::result_t {
      const uint8_t wanted = enabled ? 1 : 0;
      if (settings.notificationsEnabled != wanted) {
        settings.notificationsEnabled = wanted;
        ORU_TRACE(tracer(), 700, << "SetNotificationsEnabled: '" << (enabled ? "show" : "hide") << "' was set");
      } else {
        ORU_TRACE(tracer(), 700, << "SetNotificationsEnabled: state is already set");
      }
      return oru::sOk;
    });
  });
}

oru::result_t NotificationSettingsService::GetHiddenCount(uint32_t* count) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (count == nullptr) return oru::eInvalidArgument;
    // Counts on a private copy, so m_settings_mutex is held only while GetSettings copies. Entries
    // with tray values 1, 0 and 0 give 2; the sound flag and the global switches play no part.
    NotificationSettings settings;
    const oru::result_t rc = static_cast<INotificationServiceSettings*>(this)->GetSettings(&settings);
    if (rc < 0) {
      return oru::TraceIfFailed(
          tracer(), rc,
          {kNotificationSettingsSource, kLineGetSettings, "GetSettings(&settings)", "ORU_SUCCEEDED(_result)"});
    }
    *count = static_cast<uint32_t>(std::count_if(settings.entries.begin(), settings.entries.end(),
                                                 [](const NotificationSettingsEntry& e) { return e.tray == 0; }));
    return oru::sOk;
  });
}

oru::result_t NotificationSettingsService::ResetAllHidden() {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "ResetAllHidden called");
    const oru::result_t rc = Modify([](NotificationSettings& settings) -> oru::result_t {
      // Touches only the tray flag of each entry. Sounds, the mask flags and the global
      // notificationsEnabled switch keep their values.
      for (NotificationSettingsEntry& entry : settings.entries) entry.tray = 1;
      return oru::sOk;
    });
    // Subscribers hear of a reset only if the manager accepted it.
    if (rc < 0) return rc;
    ExecuteAsync([this] {
      // The snapshot is taken when the task runs, not when it is queued, so a sink that subscribes
      // in between is notified too. Walking a snapshot lets the subscription list change during
      // the callbacks.
      const product_platform::EventSinkList::Snapshot snapshot = m_reset_subscribers.TakeSnapshot();
      for (oru::IObject* sink : snapshot)
        static_cast<INotificationSettingsResetEvents*>(sink)->OnNotificationSettingsReset();
    });
    return rc;
  });
}

// ---- INotificationSettingsProvider ----------------------------------------------

INotificationSettings* NotificationSettingsService::GetNotificationSettings(uint32_t) {
  // The returned pointer carries its own reference, which the caller has to release.
  AddRef();
  return static_cast<INotificationSettings*>(this);
}

// ---- service settings --------------------------------------------------------------

oru::result_t NotificationSettingsService::SetSettings(const NotificationSettings* settings) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (settings == nullptr) {
      TraceNullSettings(tracer(), kLineSetSettingsNull);
      return oru::eInvalidArgument;
    }
    ORU_TRACE(tracer(), 700, << "Notification settings updated");
    // The copy is made before the lock, so a failed allocation leaves m_settings untouched and
    // readers don't wait for it. After the swap `copy` holds the old settings; being declared
    // before the lock, it is destroyed after the mutex is released.
    NotificationSettings copy = *settings;
    std::lock_guard lock(m_settings_mutex);
    std::swap(m_settings, copy);
    return oru::sOk;
  });
}

oru::result_t NotificationSettingsService::GetSettings(NotificationSettings* settings) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (settings == nullptr) return oru::eInvalidArgument;
    std::lock_guard lock(m_settings_mutex);
    *settings = m_settings;
    return oru::sOk;
  });
}

oru::result_t NotificationSettingsService::SetInitialSettings(const NotificationSettings* settings) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (settings == nullptr) {
      TraceNullSettings(tracer(), kLineInitialSettingsNull);
      return oru::eInvalidArgument;
    }
    // The preference is read here but not cleared, so OnPostInstall or the upgrade can still take
    // it and pass it to the manager. This call changes only the copy in memory.
    const uint32_t enable_sounds = EnableSounds().Get();
    NotificationSettings copy = *settings;
    // A stored preference overrides the sound switch handed in: 0 turns it off, any other value
    // except kEnableSoundsNotSet turns it on. Without one, the given switch stays.
    if (enable_sounds != kEnableSoundsNotSet) copy.soundsEnabled = enable_sounds != 0 ? 1 : 0;
    std::lock_guard lock(m_settings_mutex);
    std::swap(m_settings, copy);
    return oru::sOk;
  });
}

// ---- INotificationSettings ---------------------------------------------------------

oru::result_t NotificationSettingsService::SetVisibility(uint32_t id, uint32_t mask, bool enabled) {
  return oru::CallAtBoundary(tracer(), nullptr, [&] {
    return Modify([this, id, mask, enabled](NotificationSettings& settings) -> oru::result_t {
      // The entry is looked up in the settings the manager passes in, not in m_settings, so the
      // change applies to what the manager holds at that moment. An unknown id changes nothing and
      // yields sFalse, which is not a failure code.
      NotificationSettingsEntry* entry = FindEntry(settings, id);
      if (entry == nullptr) {
        ORU_TRACE(tracer(), 300, << "SetVisibility: settings not found");
        return oru::sFalse;
      }
      ORU_TRACE(tracer(), 700, << "Set isEnabled = " << enabled << " for sink mask " << mask);
      const uint8_t flag = enabled ? 1 : 0;
      // The mask can carry several bits, and each one present gets the same flag. With
      // kNotificationSound | kNotificationTray and enabled false, both flags become 0 and the
      // three mask flags stay as they were.
      if ((mask & kNotificationSound) != 0) entry->sound = flag;
      if ((mask & kNotificationTray) != 0) {
        if (entry->tray != flag) {
          ORU_TRACE(tracer(),
                    700, << "SetVisibility: '" << (enabled ? "show" : "hide") << "' in tray for: " << id << " was set");
          entry->tray = flag;
        } else {
          ORU_TRACE(tracer(), 700, << "SetVisibility: state for " << id << " already set");
        }
      }
      if ((mask & kNotificationMask4) != 0) entry->mask4 = flag;
      if ((mask & kNotificationMask8) != 0) entry->mask8 = flag;
      if ((mask & kNotificationMask16) != 0) entry->mask16 = flag;
      return oru::sOk;
    });
  });
}

oru::result_t NotificationSettingsService::IsEnabled(uint32_t id, uint32_t kind, bool* enabled) {
  if (enabled == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_settings_mutex);
  // The lock must last until the return, because `entry` points into m_settings and the global
  // switches are read after it.
  const NotificationSettingsEntry* entry = FindEntry(m_settings, id);
  if (entry == nullptr) {
    ORU_TRACE(tracer(), 300, << "Notification " << id << " is unknown");
    *enabled = false;
    return oru::eNotFound;
  }
  // `kind` is compared as one whole value, unlike the bit mask of SetVisibility. Sound and tray
  // need both the entry's flag and the global switch: an entry with sound 1 while soundsEnabled is
  // 0 gives false. The mask kinds depend on the entry alone.
  switch (kind) {
    case kNotificationSound:
      if (entry->sound == 0) {
        ORU_TRACE(tracer(), 700, << "Sound notification " << id << " is turned off");
        *enabled = false;
      } else {
        *enabled = m_settings.soundsEnabled != 0;
      }
      break;
    case kNotificationTray:
      if (entry->tray == 0) {
        ORU_TRACE(tracer(), 700, << "Tray notification " << id << " is turned off");
        *enabled = false;
      } else {
        *enabled = m_settings.notificationsEnabled != 0;
      }
      break;
    case kNotificationMask4:
      *enabled = entry->mask4 != 0;
      break;
    case kNotificationMask8:
      *enabled = entry->mask8 != 0;
      break;
    case kNotificationMask16:
      *enabled = entry->mask16 != 0;
      break;
    default:
      break;
  }
  return oru::sOk;
}

oru::result_t NotificationSettingsService::GetNotificationValue(uint32_t id, uint32_t* value) {
  if (value == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_settings_mutex);
  const NotificationSettingsEntry* entry = FindEntry(m_settings, id);
  // For an unknown id `value` is left unwritten, whereas IsEnabled sets its output to false.
  if (entry == nullptr) {
    ORU_TRACE(tracer(), 300, << "Notification " << id << " is unknown");
    return oru::eNotFound;
  }
  *value = entry->value;
  return oru::sOk;
}

// ---- events ---------------------------------------------------------------------

void NotificationSettingsService::OnPostInstall(uint32_t) {
  oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    uint32_t enable_sounds = 0;
    // Nothing is left to do if the installer stored no preference or DoUpgrade has already taken
    // it.
    if (!TakeEnableSounds(&enable_sounds)) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "Apply installation settings");
    return SetSoundEnabled(enable_sounds != 0);
  });
}

// ---- ISettingsUpgrade --------------------------------------------------------------

oru::result_t NotificationSettingsService::Upgrade(uint32_t, IUpgradeSettingsSource* previous,
                                                   IUpgradeSettingsSource* installation,
                                                   IUpgradeSettingsTarget* target) {
  // DoUpgrade reports most failures by throwing. The catch-all turns them into a result code, so
  // that no exception leaves through the interface.
  try {
    return DoUpgrade(previous, installation, target);
  } catch (...) {
    return ManageCurrentException("bl::NotificationSettingsService::Upgrade failed: ");
  }
}

oru::result_t NotificationSettingsService::DoUpgrade(IUpgradeSettingsSource* previous,
                                                     IUpgradeSettingsSource* installation,
                                                     IUpgradeSettingsTarget* target) {
  oru::Check(previous != nullptr && installation != nullptr && target != nullptr, kNotificationSettingsSource,
             kLinePreviousServices);
  ServiceNameList previous_services;
  oru::CheckResult(previous->GetServiceNames(&previous_services), kNotificationSettingsSource, kLinePreviousServices);
  void* raw_profiles = nullptr;
  if (previous->QueryInterface(IUpgradeProfilesSource::iid, &raw_profiles) < 0 || raw_profiles == nullptr) {
    throw oru::BadQueryInterfaceException(kNotificationSettingsSource, kLinePreviousProfiles,
                                          IUpgradeProfilesSource::iid);
  }
  const oru::objptr_t<IUpgradeProfilesSource> profiles(static_cast<IUpgradeProfilesSource*>(raw_profiles));
  ServiceNameList previous_profiles;
  oru::CheckResult(profiles->GetProfileNames(&previous_profiles), kNotificationSettingsSource, kLinePreviousProfiles);
  ServiceNameList installation_services;
  oru::CheckResult(installation->GetServiceNames(&installation_services), kNotificationSettingsSource,
                   kLineInstallationServices);

  const oru::string16_t name(kNotificationSettingsServiceName);
  // The new installation must know this service, because its settings are the base of both
  // carry-over branches below.
  oru::Check(Contains(installation_services, kNotificationSettingsServiceName), kNotificationSettingsSource,
             kLineInstallationName);
  oru::anydescrptr_holder_t<> installed;
  oru::CheckResult(installation->GetServiceSettings(name, &installed), kNotificationSettingsSource,
                   kLineInstallationSettings);
  // `defaults` points into what `installed` holds, so the holder has to stay alive until the last
  // branch has copied from it.
  const NotificationSettings* defaults = installed.get<NotificationSettings>();
  oru::Check(defaults != nullptr, kNotificationSettingsSource, kLineInstallationSettings);

  uint32_t enable_sounds = 0;
  // Taken only after the installation's settings have passed their checks, so a failure up to here
  // leaves the preference for the installation event. It is consumed on every branch but applied
  // only in the last one: settings carried over from an earlier installation outrank it.
  const bool enable_sounds_set = TakeEnableSounds(&enable_sounds);

  // Clones the finished settings into a holder made with this logic's allocator, then gives that
  // to the target under the service's name.
  const auto write = [&](const NotificationSettings& result) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(result, allocator());
    return target->SetServiceSettings(name, holder);
  };

  // This source is tried first, so if the old product profile exists as well, it is ignored.
  if (Contains(previous_services, kNotificationSettingsServiceName)) {
    ORU_TRACE(tracer(), 700, << "Upgrade from previous ORU version");
    oru::anydescrptr_holder_t<> held;
    oru::CheckResult(previous->GetServiceSettings(name, &held), kNotificationSettingsSource, kLinePreviousSettings);
    const NotificationSettings* old = held.get<NotificationSettings>();
    oru::Check(old != nullptr, kNotificationSettingsSource, kLinePreviousSettings);
    // Starting from the defaults fixes the list of ids to that of the new installation. With
    // defaults for ids 1 and 2 and old entries 2 and 3, entry 1 keeps its defaults, 2 takes the
    // old tray and sound, and 3 is dropped. Entry values and mask flags come from the defaults
    // throughout.
    NotificationSettings result = *defaults;
    result.notificationsEnabled = old->notificationsEnabled;
    result.soundsEnabled = old->soundsEnabled;
    for (const NotificationSettingsEntry& entry : old->entries) {
      if (NotificationSettingsEntry* into = FindEntry(result, entry.id)) {
        into->tray = entry.tray;
        into->sound = entry.sound;
      }
    }
    return write(result);
  }

  if (Contains(previous_profiles, kProductProfile)) {
    ORU_TRACE(tracer(), 700, << "Upgrade from Belvok to ORU");
    bv_oru::SerializablePtr product;
    oru::CheckResult(profiles->GetProfileSettings(oru::string16_t(kProductProfile), &product),
                     kNotificationSettingsSource, kLineProductProfile);
    // IsBasedOn is what makes the static_cast below valid; an absent or unrelated object stops the
    // upgrade.
    oru::Check(product && product->IsBasedOn(cBLBaseSettings::eIID), kNotificationSettingsSource, kLineProductBase);
    const auto& base = static_cast<const cBLBaseSettings&>(*product.get());
    NotificationSettings result = *defaults;
    // Two old switches fold into one, and both must be on: word4 = 1 with word26 = 0 gives 0.
    result.notificationsEnabled = base.notify.word4 != 0 && base.word26 != 0 ? 1 : 0;
    result.soundsEnabled = base.notify.word6 != 0 ? 1 : 0;
    for (const cBLNotifySettingsRecord& record : base.notify.ids) ApplyOldRecord(record, result);
    return write(result);
  }

  // No earlier settings were found, so nothing is written to the target. A sound preference, if
  // there was one, goes through the service manager like a change made by the user.
  ORU_TRACE(tracer(), 700, << "Apply installation settings");
  if (enable_sounds_set) SetSoundEnabled(enable_sounds != 0);
  return oru::sOk;
}

}  // namespace ui_bridge
