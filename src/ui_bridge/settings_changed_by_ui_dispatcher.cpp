/*
 * Turns two kinds of change report, settings structures from the user interface and task
 * configuration records, into one asynchronous event with a profile name and an old and a new
 * cProfileConfig. Both handlers filter the report, build the pair and give it to PostNotification,
 * which copies it and fires the event from a posted task. The settings handler makes enabled and
 * level equal on both sides, while the configuration handler fills in only those two and leaves
 * the rest at defaults.
 */
#include "ui_bridge/settings_changed_by_ui_dispatcher.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/acl_builder.h"
#include "runtime/trace_stream.h"
#include "win32/security/sid.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/settings_changed_by_ui_dispatcher";
constexpr int32_t kLinePostSettings = 97;
constexpr int32_t kLineLocalSystem = 121;
constexpr int32_t kLinePostConfiguration = 170;
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char* kPostSettingsText =
    "PushSequentialTask([this, profileName, oldConfig, newConfig] { "
    "FireEvent(&ISettingsChangedByUIAsyncEvent::OnSettingsChangedByUIAsync, profileName.c_str(), oldConfig, "
    "newConfig); })";
constexpr const char* kPostConfigurationText =
    "PushSequentialTask([this, profileName = profileDescriptor.taskName, oldConfig, newConfig] { "
    "FireEvent(&ISettingsChangedByUIAsyncEvent::OnSettingsChangedByUIAsync, profileName.c_str(), oldConfig, "
    "newConfig); })";

// What one queued notification holds.
struct Notification {
  Notification(const char* name, const cProfileConfig& old_value, const cProfileConfig& new_value)
      : profile(name), old_config(old_value), new_config(new_value) {}
  std::string profile;
  cProfileConfig old_config;
  cProfileConfig new_config;
};

// The principal id as SID text, or the stand-in when it is no SID.
std::string PrincipalText(const TaskConfigurationInitiator& initiator) {
  auto* sid = const_cast<uint8_t*>(initiator.principalId);
  // Validity is tested first because GetLengthSid gives a meaningful length only for a valid SID.
  // The length test then turns away an id longer than kPrincipalIdSize before SidToString reads
  // it.
  if (!win32::IsValidSid(sid) || win32::GetLengthSid(sid) > kPrincipalIdSize) return "'Error formatting principal id'";
  return "principalID=" + win32::SidToString(sid);
}

}  // namespace

// constinit makes the compiler insist on constant initialisation, so the registration does not
// depend on the order in which static initialisers run.
constinit const product_platform::LogicRegistration kSettingsChangedByUiDispatcherRegistration =
    product_platform::DeclareLogic<SettingsChangedByUiDispatcher,
                                   product_platform::Fires<ISettingsChangedByUIAsyncEvent>>(
        {.clsid = kSettingsChangedByUiDispatcherClassId});

// The two scales order their values differently, so this is a lookup and not a cast: run mode 1
// becomes level 2, 2 becomes 3 and 3 becomes 1. An unknown mode gives 0xFFFFFFFF, the value
// OnSettingsChangedByUi takes as no level given.
uint32_t RunModeToLevel(uint32_t run_mode) noexcept {
  switch (run_mode) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 3;
    case 3:
      return 1;
    default:
      return 0xFFFFFFFF;
  }
}

SettingsChangedByUiDispatcher::SettingsChangedByUiDispatcher(product_platform::LogicContext* context)
    : LogicImpl(context, "SettingsChangedByUiDispatcher") {
  // A failure is traced by the bookkeeping; the logic lives on.
  static_cast<void>(SubscribeThrough<ITaskConfigurationSource>(ITaskConfigurationSink::iid,
                                                               ITaskConfigurationSource::iid,
                                                               static_cast<ITaskConfigurationSink*>(this)));
}

oru::result_t SettingsChangedByUiDispatcher::PostNotification(const char* profile, const cProfileConfig& old_config,
                                                              const cProfileConfig& new_config) {
  // The name and both configurations are copied because the caller's objects need not live until
  // the task runs. The shared pointer captured by the task keeps the copies alive while the
  // event's raw pointers into them are in use.
  auto held = std::make_shared<Notification>(profile, old_config, new_config);
  return PostTask([this, held] {
    product_platform::FireEvent(m_event.Get(locator(), ISettingsChangedByUIAsyncEvent::iid),
              &ISettingsChangedByUIAsyncEvent::OnSettingsChangedByUIAsync, held->profile.c_str(),
              static_cast<const cProfileConfig*>(&held->old_config),
              static_cast<const cProfileConfig*>(&held->new_config));
  });
}

oru::result_t SettingsChangedByUiDispatcher::OnSettingsChangedByUi(const char* profile, cSerializable* old_settings,
                                                                   cSerializable* new_settings, uint32_t new_level) {
  try {
    if (profile == nullptr || old_settings == nullptr || new_settings == nullptr) return oru::sOk;
    // The new configuration starts from the old settings because new_settings may carry only a
    // part, such as the schedule; the branches below lay that part over it.
    cProfileConfig new_config(cProfileConfig::kRevision);
    // Strict: settings of another type leave the defaults.
    static_cast<void>(new_config.Assign(old_settings, true, false));
    // The level goes in before the branches, so in the first one CopyFields has the last word on
    // the fields it copies.
    if (new_level != 0xFFFFFFFF) new_config.level = new_level;

    if (new_settings->IsBasedOn(cProfileConfig::eIID)) {
      static_cast<void>(new_config.CopyFields(*static_cast<const cProfileConfig*>(new_settings)));
    } else if (new_settings->IsBasedOn(cProfileInfo::eIID)) {
      const auto& schedule = *static_cast<const cProfileInfo*>(new_settings);
      // Read before CopyFields overwrites it. Nothing is posted when the old and new modes are
      // both automatic; a switch into or out of automatic still goes on.
      const uint32_t old_mode = new_config.schedule.scheduleMode;
      static_cast<void>(new_config.schedule.CopyFields(schedule));
      if (old_mode == schedule.scheduleMode && old_mode == cProfileInfo::kScheduleModeAutomatic) {
        ORU_TRACE(tracer(), 700,
                  << "Schedule change in auto mode will not be persisted for profile " << profile
                  << ". Skip notification");
        return oru::sOk;
      }
    } else if (new_settings->IsBasedOn(cTaskSettings::eIID)) {
      static_cast<void>(new_config.settings.Assign(new_settings, false));
    } else {
      ORU_TRACE(tracer(), 700,
                << "Serializable objects for profile " << profile << " are based on unknown types "
                << oru::detail::HexValue32(old_settings->GetSerId()) << " and "
                << oru::detail::HexValue32(new_settings->GetSerId()));
      return oru::sOk;
    }

    // Built afresh from the old settings, since new_config has been changed by now. If enabled was
    // 0 and is now 1, both sides end up with 1, so comparing the pair does not reveal that change.
    cProfileConfig old_config(cProfileConfig::kRevision);
    static_cast<void>(old_config.Assign(old_settings, true, false));
    // The pair differs only in what the user interface changed.
    old_config.enabled = new_config.enabled;
    old_config.level = new_config.level;

    ORU_TRACE(tracer(), 800, << "OnSettingsChangedByUi: fire OnSettingsChangedByUIAsync for profile " << profile);
    const oru::result_t posted = PostNotification(profile, old_config, new_config);
    // A failed post is traced but the caller still gets sOk, unlike in OnTaskConfigurationChanged,
    // which returns the failure.
    if (oru::Failed(posted)) {
      oru::detail::TraceFailedResult(tracer(), {kSource, kLinePostSettings, kPostSettingsText, kSucceeded}, posted);
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t SettingsChangedByUiDispatcher::OnTaskConfigurationChanged(uintptr_t, const TaskConfigurationProfile* profile,
                                                                        uintptr_t, const TaskConfigurationRecord* now,
                                                                        const TaskConfigurationRecord* before,
                                                                        const TaskConfigurationInitiator* initiator) {
  try {
    if (profile == nullptr || now == nullptr || before == nullptr || initiator == nullptr) return oru::sOk;
    // Only enabled and run mode count here; a record that changed elsewhere ends without an event.
    if (now->enabled == before->enabled && now->runMode == before->runMode) return oru::sOk;
    // A null name becomes an empty string because std::strcmp and the std::string copy below need
    // a real one.
    const char* name = profile->taskName != nullptr ? profile->taskName : "";
    ORU_TRACE(tracer(), 800,
              << "OnTaskConfigurationChanged: profile " << name << ", initiator " << initiator->kind
              << ", initiatorSecurityId " << PrincipalText(*initiator));

    // A change counts as the user's when the kind says so or when the principal is not
    // LocalSystem. If the LocalSystem SID cannot be obtained, by_user stays false and only the
    // name test below can let the change through.
    bool by_user = initiator->kind == kInitiatorUser;
    if (!by_user) {
      acl_builder::SidBuffer local_system;
      const oru::result_t rc =
          acl_builder::GetWellKnownPrincipalId(acl_builder::wellknown_principals::LocalSystem, local_system);
      if (oru::Failed(rc)) {
        oru::detail::TraceFailedResult(
            tracer(),
            {kSource, kLineLocalSystem, "GetWellKnownPrincipalId(wellknown_principals::LocalSystem, localSystemPrincipalId)",
             kSucceeded},
            rc);
      } else {
        by_user = !win32::EqualSid(const_cast<uint8_t*>(initiator->principalId), local_system.data());
      }
    }
    // The two named profiles are announced whoever made the change: a LocalSystem change to ParCtl
    // passes, while one to another profile stops here.
    if (!by_user && std::strcmp(name, "Anti_Spam") != 0 && std::strcmp(name, "ParCtl") != 0) return oru::sOk;

    cProfileConfig old_config(cProfileConfig::kRevision);
    old_config.enabled = before->enabled != 0 ? 1 : 0;
    // Run mode 1 before and 3 now, for example, give the pair levels 2 and 1.
    old_config.level = RunModeToLevel(before->runMode);
    cProfileConfig new_config(cProfileConfig::kRevision);
    new_config.enabled = now->enabled != 0 ? 1 : 0;
    new_config.level = RunModeToLevel(now->runMode);

    ORU_TRACE(tracer(), 800, << "OnTaskConfigurationChanged: fire OnSettingsChangedByUIAsync for profile " << name);
    const oru::result_t posted = PostNotification(name, old_config, new_config);
    if (oru::Failed(posted)) {
      oru::detail::TraceFailedResult(tracer(), {kSource, kLinePostConfiguration, kPostConfigurationText, kSucceeded},
                                     posted);
      return posted;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace ui_bridge
