#include "device_modes/busy_user_notification_decider.h"

#include <algorithm>
#include <cstdio>

#include "core/framework/logic_declaration.h"
#include "core/public/bl_settings.h"
#include "core/public/statistics_transport.h"
#include "platform_utils/lenient_utf8.h"
#include "runtime/boundary.h"
#include "runtime/descriptor_lookup.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"
#include "win32/system/guid_text.h"

namespace device_modes {

namespace {


constexpr oru::iid_t kBalloonDecisionEvents = 0x7F63C799;
constexpr oru::iid_t kUiNotificationDecisionEvents = 0x5DD02A81;
constexpr oru::types::serid_t kIpmNewsRecordId = 0x74D7BEEC;
constexpr oru::result_t kNoForegroundProvider = static_cast<oru::result_t>(0x80000063);
constexpr oru::result_t kUnknownReason = static_cast<oru::result_t>(0x8000004C);
constexpr uint32_t kReasonLine = 88;
constexpr uint64_t kNoTime = ~uint64_t{0};
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr size_t kTextLimit = 255;
constexpr uint32_t kForcedIpmBalloons[] = {0x40020, 0x10025, 0x30025, 0x40025};
constexpr const char* kDecisionTexts[] = {"display", "postpone", "drop"};

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

const char* DecisionText(uint32_t decision) { return decision < 3 ? kDecisionTexts[decision] : "display"; }

const char* ReasonName(uint32_t type) {
  static const char* const kNames[] = {"Unknown",    "DisplayUsage", "ApplicationUsage", "Fullscreen",
                                       "QuietHours", "VideoCall",    "Presentation",     "ApplicationUsage"};
  return type < std::size(kNames) ? kNames[type] : "Unknown";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// 8-4-4-4-12 hexadecimal groups.
std::string CategoryText(const CategoryId& id) {
  return ::win32::text::GuidText(id.data(), ::win32::text::HexCase::kLower, ::win32::text::GuidBraces::kNone);
}

oru::string16_t Limited(std::u16string_view text) {
  return oru::string16_t(text.data(), static_cast<uint32_t>(std::min(text.size(), kTextLimit)));
}

std::u16string_view View(const oru::string16_t& text) { return std::u16string_view(text.c_str(), text.size()); }

BusyUserForegroundApplication ApplicationRecord(const ApplicationInfo& info) {
  BusyUserForegroundApplication record;
  std::u16string_view path = View(info.path);
  const size_t slash = path.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) path = path.substr(slash + 1);
  record.name = Limited(path);
  record.description = Limited(View(info.name));
  return record;
}

std::string ApplicationText(const BusyUserForegroundApplication& app) {
  return "fapp: " + platform_utils::LenientUtf8(View(app.name)) + " (" +
         platform_utils::LenientUtf8(View(app.description)) + ")";
}

const cDndSettings* DndOf(const cSerializable* settings) {
  if (settings == nullptr || !settings->IsBasedOn(cBLSettings::eIID)) return nullptr;
  return &static_cast<const cBLSettings*>(settings)->dnd;
}

}  // namespace

const char* BusyReasonKey(uint32_t type) {
  static const char* const kKeys[] = {"unknown",    "displayUsage", "applicationUsage", "fullscreen",
                                      "quietHours", "videoCall",    "presentation",     "applicationUsage"};
  if (type >= std::size(kKeys)) {
    throw oru::CheckResultFailedException(kBusyUserNotificationDeciderSource, kReasonLine, kUnknownReason);
  }
  return kKeys[type];
}

constinit const product_platform::LogicRegistration kBusyUserNotificationDeciderRegistration =
    product_platform::DeclareLogic<
        BusyUserNotificationDecider,
        product_platform::Requires<IUserActivities, IUserActivitySubscription,
                                   bl_lib::IBalloonShowDecisionMakerRegistry,
                                   bl_lib::IUINotificationShowDecisionMakerRegistry>,
        product_platform::MayUse<IFeatureStateProvider, IForegroundApplicationProvider, IFeatureFlags>,
        product_platform::AlsoListed<product_platform::listing::kReceived, product_platform::Id<0x7F63C799>,
                                     product_platform::Id<0x5DD02A81>, IForegroundApplicationEvents,
                                     IFeatureFlagsEvents, updates::IFeatureAvailabilityEvents,
                                     bl_lib::IProductSettingsSetEvents>>(
        {.clsid = kBusyUserNotificationDeciderClassId});

BusyUserNotificationDecider::BusyUserNotificationDecider(product_platform::LogicContext* context)
    : LogicImpl(context, "uin.BusyUserNotificationDecider"),
      m_feature_usage(std::make_shared<StructuredFeatureUsageHelper>(locator(), tracer(), u"DndMode")) {
  boost::signals2::connection connection;
  GetInterfaceLazy(m_activity_subscription)
      ->ConnectImportantActivityChanged(
          &connection, [this](const GuiId& session, bool has_any) { OnImportantActivityChanged(session, has_any); },
          GetSelfPtr());
  AddConnection(connection);

  bl_lib::IBalloonShowDecisionMakerRegistry* balloons = GetInterfaceLazy(m_balloon_makers);
  auto* balloon_maker = static_cast<bl_lib::IBalloonShowDecisionMaker*>(this);
  const auto held_balloons = oru::objptr_t<bl_lib::IBalloonShowDecisionMakerRegistry>::share(balloons);
  RegisterSubscription(
      balloons->AddDecisionMaker(balloon_maker, m_balloon_sinks.get()),
      [held_balloons, balloon_maker]() { return held_balloons->RemoveDecisionMaker(balloon_maker); },
      kBalloonDecisionEvents, nullptr, 0);

  bl_lib::IUINotificationShowDecisionMakerRegistry* uis = GetInterfaceLazy(m_ui_makers);
  auto* ui_maker = static_cast<bl_lib::IUINotificationShowDecisionMaker*>(this);
  const auto held_uis = oru::objptr_t<bl_lib::IUINotificationShowDecisionMakerRegistry>::share(uis);
  RegisterSubscription(
      uis->AddDecisionMaker(ui_maker, m_ui_sinks.get()),
      [held_uis, ui_maker]() { return held_uis->RemoveDecisionMaker(ui_maker); }, kUiNotificationDecisionEvents,
      nullptr, 0);

  void* raw = nullptr;
  GetOptionalInterface(IForegroundApplicationProvider::iid, &raw);
  if (raw != nullptr) {
    static_cast<oru::IObject*>(raw)->Release();
    SubscribeThrough<IForegroundApplicationEventsSubscription>(
        IForegroundApplicationEvents::iid, IForegroundApplicationEventsSubscription::iid,
        static_cast<IForegroundApplicationEvents*>(this));
  }
  if (GetOptionalInterfaceLazy(m_feature_flags) != nullptr) {
    SubscribeThrough<IFeatureFlagsEventsSubscription>(IFeatureFlagsEvents::iid, IFeatureFlagsEventsSubscription::iid,
                                                      static_cast<IFeatureFlagsEvents*>(this));
  }
  if (GetOptionalInterfaceLazy(m_feature_states) != nullptr) {
    SubscribeThrough<updates::IFeatureAvailabilitySubscription>(
        updates::IFeatureAvailabilityEvents::iid, updates::IFeatureAvailabilitySubscription::iid,
        static_cast<updates::IFeatureAvailabilityEvents*>(this));
  }
  // The switch as the product settings hold it at start.
  static_cast<void>(LogicBaseImpl::Subscribe<bl_lib::IProductSettingsSetEvents>(this));
}

void BusyUserNotificationDecider::AcquireDependencies() {
  Activities();
  GetInterfaceLazy(m_activity_subscription);
  GetInterfaceLazy(m_balloon_makers);
  GetInterfaceLazy(m_ui_makers);
  GetOptionalInterfaceLazy(m_feature_states);
  GetOptionalInterfaceLazy(m_feature_flags);
}

// ---- state of the user ----

bool BusyUserNotificationDecider::Enabled() {
  if (m_dnd.load() == 0) return false;
  IFeatureStateProvider* states = GetOptionalInterfaceLazy(m_feature_states);
  if (states == nullptr) return true;
  uint32_t state = 0;
  return states->GetFeatureState(oru::string8_t("Gaming"), &state) >= 0 && state == 1;
}

bool BusyUserNotificationDecider::UserBusy(const GuiId& session, ImportantActivityList* reasons) {
  if (!Enabled()) return false;
  ImportantActivityList list;
  if (Activities()->GetImportantActivities(session.low, session.high, &list) < 0) return false;
  const bool busy = !list.empty();
  if (reasons != nullptr) *reasons = std::move(list);
  return busy;
}

bool BusyUserNotificationDecider::ForceIpmFlag() {
  IFeatureFlags* flags = GetOptionalInterfaceLazy(m_feature_flags);
  return flags != nullptr && flags->IsFeatureEnabled(oru::string8_t(kDndForceIpmNotificationsFeature)) == oru::sOk;
}

void BusyUserNotificationDecider::Record(std::string id, const char* kind, uint32_t decision) {
  std::lock_guard lock(state_lock());
  m_period.decisions.push_back(DecisionRecord{std::move(id), kind, DecisionText(decision)});
}

// ---- configuration ----

oru::result_t BusyUserNotificationDecider::SetDelayedAlerts(const bl_lib::IdList& ids) {
  std::string text;
  {
    std::lock_guard lock(state_lock());
    m_delayed_alerts.assign(ids.begin(), ids.end());
    std::sort(m_delayed_alerts.begin(), m_delayed_alerts.end());
    for (uint32_t id : m_delayed_alerts) text += " " + Hex(id);
  }
  ORU_TRACE(tracer(), 700, << "Delayed alerts: " << text);
  return oru::sOk;
}

oru::result_t BusyUserNotificationDecider::SetDelayedUiNotifications(const bl_lib::IdList& ids) {
  std::string text;
  {
    std::lock_guard lock(state_lock());
    m_delayed_ui_notifications.assign(ids.begin(), ids.end());
    std::sort(m_delayed_ui_notifications.begin(), m_delayed_ui_notifications.end());
    for (uint32_t id : m_delayed_ui_notifications) text += " " + Hex(id);
  }
  ORU_TRACE(tracer(), 700, << "Delayed ui notifications: " << text);
  return oru::sOk;
}

oru::result_t BusyUserNotificationDecider::PostponeIfUserBusy(oru::IObject* callback, bool* postponed) {
  if (postponed == nullptr) return oru::eInvalidArgument;
  *postponed = callback != nullptr && UserBusy(GuiId::Any(), nullptr);
  if (*postponed) AddToWakeUp(callback);
  return oru::sOk;
}

// ---- alerts ----

oru::result_t BusyUserNotificationDecider::Decide(uint32_t* result, const TaskDescriptor*, const AlertRequestView*) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = kAlertMakerNoOpinion;
  return oru::sOk;
}

oru::result_t BusyUserNotificationDecider::DecideForAskAction(uint32_t* result, uint32_t, cSerializable*) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = kAlertMakerNoOpinion;
  return oru::sOk;
}

bool BusyUserNotificationDecider::Postpone(const TaskDescriptor*, const AlertRequestView* request,
                                           IAlertPostponeCallback* callback) {
  if (request == nullptr || request->value == nullptr) return false;
  const uint32_t id = request->serid;
  bool listed = false;
  {
    std::lock_guard lock(state_lock());
    listed = std::binary_search(m_delayed_alerts.begin(), m_delayed_alerts.end(), id);
  }
  const bool postponed = listed && callback != nullptr && UserBusy(GuiId::Any(), nullptr);
  if (postponed) {
    ORU_TRACE(tracer(), 700, << "Alert " << Hex(id) << " is postponed because user is busy");
    AddToWakeUp(callback);
  }
  Record(std::to_string(id), "alert", postponed ? bl_lib::kShowDecisionPostpone : bl_lib::kShowDecisionShow);
  return postponed;
}

void BusyUserNotificationDecider::AddToWakeUp(oru::IObject* callback) {
  {
    std::lock_guard lock(state_lock());
    m_wake_up.push_back(oru::objptr_t<oru::IObject>::share(callback));
  }
  // The user may have become free meanwhile: then nobody else wakes it.
  if (!UserBusy(GuiId::Any(), nullptr)) WakePostponed();
}

void BusyUserNotificationDecider::WakePostponed() {
  if (UserBusy(GuiId::Any(), nullptr)) return;
  std::vector<oru::objptr_t<oru::IObject>> taken;
  {
    std::lock_guard lock(state_lock());
    if (m_wake_up.empty()) return;
    ORU_TRACE(tracer(), 700, << "Wake up postponed alerts");
    taken.swap(m_wake_up);
  }
  for (const oru::objptr_t<oru::IObject>& callback : taken) static_cast<IAlertPostponeCallback*>(callback.get())->Resume();
}

// ---- balloons and UI notifications ----

oru::result_t BusyUserNotificationDecider::Decide(const bl_lib::BalloonInfo& balloon, const bl_lib::UiState* ui,
                                                  bool reevaluation, uint32_t* result) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = bl_lib::kShowDecisionShow;
  const uint32_t id = balloon.notificationType;
  const bool forced = std::find(std::begin(kForcedIpmBalloons), std::end(kForcedIpmBalloons), id) !=
                          std::end(kForcedIpmBalloons) &&
                      ForceIpmFlag();
  if (balloon.displayType == kBusyUserImportant || forced) {
    ORU_TRACE(tracer(), 700, << "Balloon " << id << " is important - show");
    if (!reevaluation) Record(std::to_string(id), "balloon", bl_lib::kShowDecisionShow);
    return oru::sOk;
  }
  const GuiId session = ui != nullptr ? ui->guiId : GuiId::Any();
  ImportantActivityList reasons;
  uint32_t decision = bl_lib::kShowDecisionShow;
  if (UserBusy(session, &reasons)) {
    if (balloon.displayType == kBusyUserPostpone) decision = bl_lib::kShowDecisionPostpone;
    if (balloon.displayType == kBusyUserDrop) decision = bl_lib::kShowDecisionDrop;
  }
  if (!reevaluation) {
    const uint32_t payload = balloon.payload.descriptor() != nullptr ? balloon.payload.descriptor()->serid : 0;
    std::lock_guard lock(state_lock());
    const auto key = std::make_pair(session, balloon.sequenceNumber);
    const auto found = m_balloon_decisions.find(key);
    const bool changed = found == m_balloon_decisions.end() || found->second != decision;
    if (decision == bl_lib::kShowDecisionShow) {
      if (found != m_balloon_decisions.end()) m_balloon_decisions.erase(found);
    } else {
      m_balloon_decisions[key] = decision;
    }
    ORU_TRACE(tracer(), 700, << "Decision for balloon [id: " << balloon.sequenceNumber << ", serId: " << Hex(payload)
                             << ", notificationId: " << id << ", ui id: " << GuiIdToString(session) << "] is "
                             << decision << ", has changed: " << (changed ? "yes" : "no"));
    if (changed) {
      SendBalloonStatistics(payload, session, reasons);
      m_period.decisions.push_back(DecisionRecord{std::to_string(id), "balloon", DecisionText(decision)});
    }
  }
  ORU_TRACE(tracer(), 700, << "Decision for balloon " << id << " is " << decision);
  *result = decision;
  return oru::sOk;
}

oru::result_t BusyUserNotificationDecider::Decide(const bl_lib::UINotificationItem& item, const bl_lib::UiState* ui,
                                                  uint32_t* result) {
  if (result == nullptr) return oru::eInvalidArgument;
  *result = bl_lib::kShowDecisionShow;
  if (item.notification.empty() || item.notification.descriptor() == nullptr) return oru::sOk;
  const uint32_t serid = item.notification.descriptor()->serid;
  // The in-product message record carries no postponement flag: it is shown at once.
  if (serid != kIpmNewsRecordId) {
    bool listed = false;
    {
      std::lock_guard lock(state_lock());
      listed = std::binary_search(m_delayed_ui_notifications.begin(), m_delayed_ui_notifications.end(), serid);
    }
    if (listed && UserBusy(ui != nullptr ? ui->guiId : GuiId::Any(), nullptr) && !ForceIpmFlag()) {
      ORU_TRACE(tracer(), 700, << "Postpone ui notification: " << Hex(serid));
      *result = bl_lib::kShowDecisionPostpone;
    }
  }
  Record(std::to_string(serid), "uinotification", *result);
  return oru::sOk;
}

// ---- statistics ----

template <class T>
oru::anydescrptr_holder_t<> BusyUserNotificationDecider::Details(const T& value) {
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), oru::SerObjTraits<T>::eIID, &descriptor);
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(&value, descriptor, allocator());
  return holder;
}

void BusyUserNotificationDecider::SendFeatureUsage(const char* action, oru::anydescrptr_holder_t<> details,
                                                   bool finish) {
  std::u16string wide;
  for (const char* c = action; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(*c));
  ExecuteAsync([usage = m_feature_usage, action = std::move(wide), details = std::move(details), finish]() {
    const bool sent = usage->SendSettingsStatistic(oru::string16_t(u"DndMode"), oru::string16_t(action.c_str()), details);
    if (sent && finish) usage->FinishStatistics();
  });
}

void BusyUserNotificationDecider::SendBalloonStatistics(uint32_t payload, const GuiId& session,
                                                        const ImportantActivityList& reasons) {
  void* raw = nullptr;
  if (locator()->GetInterface(statistics::IStatisticsSendChecker::iid, 0, &raw) < 0 || raw == nullptr) return;
  const oru::objptr_t<statistics::IStatisticsSendChecker> checker(static_cast<statistics::IStatisticsSendChecker*>(raw));
  const oru::string16_t name = statistics::StructureName(oru::serids::kBusyUserNotificationStatistics);
  statistics::IStatisticsTransport* sender_raw = nullptr;
  if (checker->NeedToSend(name.c_str(), name.size(), &sender_raw) != oru::sOk || sender_raw == nullptr) return;
  const oru::objptr_t<statistics::IStatisticsTransport> sender(sender_raw);

  BusyUserNotificationStatistics record;
  record.notificationId = payload;
  record.notificationType = 0;
  for (const ImportantActivity& reason : reasons) {
    BusyUserDetectedActivity activity;
    activity.type = static_cast<uint8_t>(reason.type == kUserActivityHeavyApplicationUsage
                                             ? kUserActivityApplicationUsage
                                             : reason.type);
    activity.foregroundApp = ApplicationRecord(reason.application);
    record.userActivities.push_back(activity);
  }

  oru::result_t rc = kNoForegroundProvider;
  ApplicationInfo foreground;
  void* provider_raw = nullptr;
  GetOptionalInterface(IForegroundApplicationProvider::iid, &provider_raw);
  if (provider_raw != nullptr) {
    const oru::objptr_t<IForegroundApplicationProvider> provider(
        static_cast<IForegroundApplicationProvider*>(provider_raw));
    rc = provider->GetForegroundApplication(session.low, &foreground);
  }
  if (rc < 0) {
    std::lock_guard lock(m_statistics_lock);
    ORU_TRACE(tracer(), 500, << "Failed to get foreground application in session " << GuiIdToString(session)
                             << ", rc = " << oru::detail::HexValue32(rc));
    if (rc != kNoForegroundProvider) {
      ORU_TRACE(tracer(), 700, << "Will delay statistics");
      m_delayed_statistics.push_back(DelayedStatistics{payload, session, reasons});
      return;
    }
  } else {
    record.foregroundApp = ApplicationRecord(foreground);
  }

  std::string text = "Notification " + Hex(payload) + ", " + ApplicationText(record.foregroundApp);
  for (size_t i = 0; i < record.userActivities.size(); ++i) {
    text += " [" + std::string(ReasonName(reasons[i].type)) + ", " +
            ApplicationText(record.userActivities[i].foregroundApp) + "]";
  }
  ORU_TRACE(tracer(), 700, << "Sending busy user statistics " << text);
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::FindDescriptorBySerId(locator(), oru::serids::kBusyUserNotificationStatistics, &descriptor);
  if (sender->Send(oru::anydescrptr_holder_t<>(&record, descriptor, nullptr)) < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to send statistics for balloon " << Hex(payload));
  }
}

void BusyUserNotificationDecider::OnForegroundApplicationChanged(GuiId session) {
  std::vector<DelayedStatistics> taken;
  {
    std::lock_guard lock(m_statistics_lock);
    auto kept = m_delayed_statistics.begin();
    for (auto it = m_delayed_statistics.begin(); it != m_delayed_statistics.end(); ++it) {
      if (it->session == session || it->session == GuiId::Any()) {
        taken.push_back(std::move(*it));
      } else {
        *kept++ = std::move(*it);
      }
    }
    m_delayed_statistics.erase(kept, m_delayed_statistics.end());
  }
  for (const DelayedStatistics& entry : taken) {
    ORU_TRACE(tracer(), 700, << "Will send delayed statistics for balloon " << Hex(entry.payload) << " in ui session "
                             << GuiIdToString(entry.session));
    std::lock_guard lock(state_lock());
    SendBalloonStatistics(entry.payload, entry.session, entry.reasons);
  }
}

// ---- events and re-evaluation ----

void BusyUserNotificationDecider::OnSettingsSet(const cBLSettings* settings) {
  if (const cDndSettings* dnd = DndOf(settings)) m_dnd = dnd->doNotDisturb;
}

void BusyUserNotificationDecider::OnSettingsChanged(const cSerializable* old_settings,
                                                    const cSerializable* new_settings) {
  const cDndSettings* before = DndOf(old_settings);
  const cDndSettings* after = DndOf(new_settings);
  if (after == nullptr || (before != nullptr && before->doNotDisturb == after->doNotDisturb)) return;
  m_dnd = after->doNotDisturb;
  ORU_TRACE(tracer(), 700, << "Dnd mode changed to " << after->doNotDisturb);
  PlanReevaluation();
  SendFeatureUsage(after->doNotDisturb != 0 ? "turnedOn" : "turnedOff", oru::anydescrptr_holder_t<>(), true);
}

void BusyUserNotificationDecider::OnImportantActivityChanged(const GuiId& session, bool has_any) {
  ORU_TRACE(tracer(), 700, << "Important activity for ui " << GuiIdToString(session) << " changed to "
                           << (has_any ? "yes" : "no"));
  PlanReevaluation();
}

void BusyUserNotificationDecider::OnFeaturesChanged(const updates::FeatureAvailability* features, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::string_view(features[i].name.c_str(), features[i].name.size()) != "Gaming") continue;
    ORU_TRACE(tracer(), 700, << "Feature state changed");
    PlanReevaluation();
    return;
  }
}

void BusyUserNotificationDecider::OnFeatureFlagsChanged() {
  ORU_TRACE(tracer(), 700, << "Feature flags changed");
  ExecuteAsync([sinks = m_ui_sinks]() { sinks->Notify<bl_lib::IUINotificationShowDecisionMakerEvents>(); });
}

void BusyUserNotificationDecider::PlanReevaluation() { ExecuteAsync([this]() { Reevaluate(); }); }

void BusyUserNotificationDecider::Reevaluate() {
  ImportantActivityList reasons;
  const bool busy = UserBusy(GuiId::Any(), &reasons);
  {
    std::lock_guard lock(state_lock());
    const uint64_t now = NowUtc();
    const bool open = m_period.start != kNoTime;
    if (busy && !open) {
      m_period = BusyPeriod{};
      m_period.start = now;
      for (const ImportantActivity& reason : reasons) {
        m_period.activities.push_back(ActivityEntry{now, reason.type, reason.category, 0});
      }
      m_period.reason = BusyReasonKey(reasons.front().type);
      m_period.category = reasons.front().category;
      BusyPeriodStartedDetails details;
      details.reason = oru::string8_t(m_period.reason.c_str());
      details.categoryId = oru::string8_t(CategoryText(m_period.category).c_str());
      SendFeatureUsage("activated", Details(details), false);
    } else if (busy) {
      const auto matches = [](const ActivityEntry& entry, const ImportantActivity& reason) {
        return entry.type == reason.type && entry.category == reason.category;
      };
      for (ActivityEntry& entry : m_period.activities) {
        const bool still = std::any_of(reasons.begin(), reasons.end(),
                                       [&](const ImportantActivity& r) { return matches(entry, r); });
        if (entry.start != kNoTime && !still) {
          entry.seconds += (now - entry.start) / kUnitsPerSecond;
          entry.start = kNoTime;
        } else if (entry.start == kNoTime && still) {
          entry.start = now;
        }
      }
      for (const ImportantActivity& reason : reasons) {
        const bool known = std::any_of(m_period.activities.begin(), m_period.activities.end(),
                                       [&](const ActivityEntry& e) { return matches(e, reason); });
        if (!known) m_period.activities.push_back(ActivityEntry{now, reason.type, reason.category, 0});
      }
    } else if (open) {
      BusyPeriodEndedDetails details;
      details.duration = (now - m_period.start) / kUnitsPerSecond;
      details.categoryId = oru::string8_t(CategoryText(m_period.category).c_str());
      for (const DecisionRecord& d : m_period.decisions) {
        (d.decision == "display" ? details.displayed : details.postponedOrDropped) += 1;
        details.decisions.push_back(BusyPeriodDecisionDetails{oru::string8_t(d.id.c_str()),
                                                              oru::string8_t(d.kind.c_str()),
                                                              oru::string8_t(d.decision.c_str())});
      }
      for (ActivityEntry& entry : m_period.activities) {
        if (entry.start != kNoTime) entry.seconds += (now - entry.start) / kUnitsPerSecond;
        details.activities.push_back(BusyPeriodActivityDetails{oru::string8_t(BusyReasonKey(entry.type)),
                                                               oru::string8_t(CategoryText(entry.category).c_str()),
                                                               entry.seconds});
      }
      SendFeatureUsage("deactivated", Details(details), true);
      m_period = BusyPeriod{};
    }
  }
  if (!busy) WakePostponed();
  m_balloon_sinks->Notify<bl_lib::IBalloonShowDecisionMakerEvents>();
  m_ui_sinks->Notify<bl_lib::IUINotificationShowDecisionMakerEvents>();
}

}  // namespace device_modes
